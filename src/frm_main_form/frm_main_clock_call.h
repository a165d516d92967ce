// A clock setting that may wait long for its answer (the time service asking
// a person for a password) runs on a thread of its own, so that the window
// goes on reading the receiver, ticking and closing meanwhile. The window's
// thread looks for the answer on a short timer: the two threads share only
// a locked slot of their own, nothing of Qt's, and an answer that comes
// after the window is gone is dropped (the thread ends with the process if
// it is still waiting).
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/win32.h"

class ClockCall {
 public:
  ClockCall();
  ClockCall(const ClockCall&) = delete;
  ClockCall& operator=(const ClockCall&) = delete;
  ~ClockCall() = default;

  [[nodiscard]] bool Pending() const { return pending_; }
  // Runs `setting` on a thread of its own; `answered` then runs on this
  // thread with whether the clock was set. One at a time.
  void Start(std::function<BOOL()> setting, std::function<void(bool set)> answered);

 private:
  // The one call's answer, which its thread fills in.
  struct Slot {
    std::mutex mutex;
    std::optional<bool> set;
  };
  void Look();

  QTimer look_;
  std::shared_ptr<Slot> slot_;
  std::function<void(bool set)> answered_;
  bool pending_ = false;
};
