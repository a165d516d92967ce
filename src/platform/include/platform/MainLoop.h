// The main thread's message handling, as the serial component needs it:
// hidden notification windows that worker threads reach by a blocking send
// (the handler runs on the main thread, the sender waits for it), posted
// messages, and ProcessMessages for waits that must keep the program alive.
//
// MainLoop keeps the queue; a subclass decides how the main thread is woken
// when something arrives: StdMainLoop for tests and tools, a Qt one in the
// window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32.h"

namespace platform {

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

using WndMethod = std::function<void(TMessage&)>;

class NotifyWindow;
using HWnd = NotifyWindow*;  // a hidden notification window; nullptr for none

class MainLoop {
 public:
  // The thread that constructs the loop is its main thread.
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  virtual ~MainLoop();

  HWnd AllocateHWnd(WndMethod method);
  // Senders still waiting on the window are released (result 0) without a call.
  void DeallocateHWnd(HWnd window);

  // From the main thread a direct call; from any other thread the message is
  // queued for the main thread and the caller blocks until it was handled.
  // Virtual for tests that hold a sender on its way.
  virtual LRESULT SendMessageW(HWnd window, UINT msg, WPARAM wParam, LPARAM lParam);
  // Queues the message and returns at once.
  void PostMessageW(HWnd window, UINT msg, WPARAM wParam, LPARAM lParam);

  // Main thread only: handle now the messages queued for this one window.
  void DispatchSent(HWnd window);

  // Main thread only: handle what is pending. The default handles this
  // loop's queue; a toolkit's loop handles its own events too.
  virtual void ProcessMessages();

  [[nodiscard]] bool IsMainThread() const;

 protected:
  // Called (on any thread, outside the lock) after a message was queued.
  virtual void Wake() = 0;
  // Main thread: handle every message queued so far, oldest first. Messages
  // queued by the handlers themselves wait for the next call.
  void DispatchQueued();
  [[nodiscard]] bool HasQueued() const;

 private:
  struct Item;
  void Run(const std::shared_ptr<Item>& item);
  void Complete(const std::shared_ptr<Item>& item, LRESULT result);

  std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Item>> queue_;
};

// A loop with no toolkit: the main thread waits in WaitAndDispatch or RunUntil.
class StdMainLoop final : public MainLoop {
 public:
  // Waits until a message is queued or the time is up, then handles what is
  // queued. True when anything was queued.
  bool WaitAndDispatch(std::chrono::milliseconds timeout);
  // Handles messages until `done` holds or the time is up; the result of the
  // last test of `done`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 protected:
  void Wake() override;

 private:
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::uint64_t wakes_ = 0;
};

// The loop that components use unless they are given another. The program
// installs its own; without one, a StdMainLoop bound to the first caller's
// thread is made.
MainLoop& DefaultMainLoop();
void SetDefaultMainLoop(MainLoop* loop);

}  // namespace platform
