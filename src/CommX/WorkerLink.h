// What a worker thread and the component share for the hand-back at close.
// It outlives both the thread object and the component's reference to it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win32.h"

struct TWorkerLink {
  std::mutex Lock;
  std::condition_variable Changed;
  // All under Lock.
  bool Closing = false;         // set by PortClose: report nothing more, end
  bool InSend = false;          // the receive thread waits in a report to the main thread
  bool Released = false;        // PortClose made the thread's last call on the port itself
  bool Done = false;            // the thread no longer touches the port or the component
  HANDLE ExitHandle = nullptr;  // the receive thread's wake-up event while it may be set

  void MarkDone() {
    {
      std::lock_guard lock(Lock);
      Done = true;
    }
    Changed.notify_all();
  }

  void WaitDone() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return Done; });
  }
};
