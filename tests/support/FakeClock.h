// A clock for tests of the layers above the platform: the current local time
// is whatever the test sets, every SetLocalTime is recorded, and its answer
// is chosen by the test. A successful set moves the current time, as the
// real clock would.
#pragma once

#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace platform {

class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(const SYSTEMTIME& now) : now_(now) {}

  SYSTEMTIME GetLocalTime() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  BOOL SetLocalTime(const SYSTEMTIME& time) override {
    std::lock_guard lock(mutex_);
    sets_.push_back(time);
    if (result_ != FALSE) {
      now_ = time;
    }
    return result_;
  }

  void SetNow(const SYSTEMTIME& now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }

  // What later SetLocalTime calls answer (TRUE until changed).
  void SetResult(BOOL result) {
    std::lock_guard lock(mutex_);
    result_ = result;
  }

  // Every value passed to SetLocalTime, oldest first.
  std::vector<SYSTEMTIME> Sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }

 private:
  // Tests may read and set from any thread; all three under `mutex_`.
  mutable std::mutex mutex_;
  SYSTEMTIME now_{2024, 1, 1, 1, 12, 0, 0, 0};
  BOOL result_ = TRUE;
  std::vector<SYSTEMTIME> sets_;
};

}  // namespace platform
