// A clock setting that may wait long for its answer (the time service asking
// a person for a password) runs on a thread of its own, so that the window
// goes on reading the receiver, ticking and closing meanwhile. The answer
// comes back on the window's thread; one that comes after the window is gone
// is dropped, and the thread ends with the process if it is still waiting.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/win32.h"

class ClockCall {
 public:
  ClockCall();
  ClockCall(const ClockCall&) = delete;
  ClockCall& operator=(const ClockCall&) = delete;
  ~ClockCall();

  [[nodiscard]] bool Pending() const { return pending_; }
  // Runs `setting` on a thread of its own; `answered` then runs on the
  // caller's thread with whether the clock was set. One at a time.
  void Start(std::function<BOOL()> setting, std::function<void(bool set)> answered);

 private:
  // What the thread may still reach once the window is gone.
  struct Link {
    std::mutex mutex;
    QObject* receiver = nullptr;  // null once the answer has nowhere to go
  };
  std::shared_ptr<Link> link_;
  std::unique_ptr<QObject> receiver_;
  bool pending_ = false;
};
