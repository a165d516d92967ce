// A main loop that a test runs by hand on its own thread, for the serial
// component's tests on the fake and on pseudo-terminals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/MainLoop.h"

namespace commx_test {

// Generous: a loaded two-core machine must never make a test fail.
inline constexpr std::chrono::milliseconds kWait{10000};

// A main loop that tells the test when a worker queued something.
class TestLoop final : public platform::MainLoop {
 public:
  // Handles messages until `done` holds; false when the time ran out.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::size_t const seen = Queued();
      ProcessMessages();
      if (done()) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      // Anything queued since the look above ends the pause at once.
      std::unique_lock lock(mutex_);
      woken_.wait_for(lock, std::chrono::milliseconds(1), [&] { return wakes_ != seen; });
    }
  }

  // Waits, without handling anything, until `count` messages were queued
  // since the loop was made.
  bool WaitForQueued(std::size_t count, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, timeout, [&] { return wakes_ >= count; });
  }

  std::size_t Queued() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

  // While held, a worker's blocking send stops on its way, before its
  // message is queued: the moment a close may come in between.
  void HoldSends(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holdSends_ = hold;
    }
    woken_.notify_all();
  }
  bool WaitForHeldSend(std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, timeout, [&] { return heldSenders_ > 0; });
  }

  LRESULT SendMessageW(platform::HWnd window, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (!IsMainThread()) {
      std::unique_lock lock(mutex_);
      ++heldSenders_;
      woken_.notify_all();
      woken_.wait(lock, [&] { return !holdSends_; });
      --heldSenders_;
    }
    return MainLoop::SendMessageW(window, msg, wParam, lParam);
  }

 protected:
  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::size_t wakes_ = 0;
  bool holdSends_ = false;
  int heldSenders_ = 0;  // workers stopped in SendMessageW right now
};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace commx_test
