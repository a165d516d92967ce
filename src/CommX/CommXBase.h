// The little of the window framework's run-time that the serial component
// stands on: objects, components with an owner, and worker threads with a
// message queue of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32.h"

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  TObject(TObject&&) = delete;
  TObject& operator=(TObject&&) = delete;
  virtual ~TObject() = default;
};

// A component with an owner. The owner destroys the components it still
// owns when it goes, the last created first; owned components must come
// from new. A component takes its design mode from its owner.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  [[nodiscard]] TComponent* Owner() const { return FOwner; }
  [[nodiscard]] bool Designing() const { return FDesigning; }
  // A designer marks its root; components created under it follow.
  void SetDesigning(bool Value) { FDesigning = Value; }

 private:
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
  bool FDesigning;
};

// A message in a thread's own queue (no window).
struct TThreadMsg {
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
};

class TThreadQueue;

// A worker thread, always created suspended. Its message queue exists from
// construction, so nothing posted to ThreadID before the run starts is lost.
// When FreeOnTerminate is set by the time Execute returns, the object
// deletes itself.
class TThread {
 public:
  TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  TThread(TThread&&) = delete;
  TThread& operator=(TThread&&) = delete;
  virtual ~TThread();

  // Starts the run; throws std::system_error when no thread can be had.
  void Resume();
  void Terminate() { FTerminated.store(true); }
  [[nodiscard]] bool Terminated() const { return FTerminated.load(); }
  [[nodiscard]] DWORD ThreadID() const { return FThreadID; }

  // Runs started and not yet ended, in this process.
  static std::size_t RunningCount();

 protected:
  virtual void Execute() = 0;

  // Blocks until a message arrived that no look at the queue has seen yet.
  void WaitThreadMessage();
  // Takes the oldest message; false when the queue is empty.
  bool PeekThreadMessage(TThreadMsg& Msg);
  // Refuses further posts and hands back what is still queued.
  std::vector<TThreadMsg> CloseMessageQueue();

  // Written by the run itself, read when it ends.
  bool FreeOnTerminate = false;

 private:
  static void Run(TThread* Self);

  std::atomic<bool> FTerminated{false};  // set by any thread, read by the run
  DWORD FThreadID;
  std::shared_ptr<TThreadQueue> FQueue;
  bool FStarted = false;  // the creating thread's
};

// Queues a message for the thread with this ID. FALSE when there is no such
// thread or its queue no longer takes messages; the caller keeps whatever
// lParam points to.
BOOL PostThreadMsg(DWORD ThreadID, UINT Msg, WPARAM wParam, LPARAM lParam);
