// A clock for tests of the layers above the platform: the current time is
// whatever the test sets, every setting is recorded, and its answer is
// chosen by the test. A successful setting moves the current time, as the
// real clock would. Local times go through the PC's real zone rules (TZ),
// so a test that speaks local time picks its zone.
#pragma once

#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace platform {

class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(const SYSTEMTIME& nowUtc) : now_(nowUtc) {}

  SYSTEMTIME GetSystemTime() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  BOOL SetSystemTime(const SYSTEMTIME& utc) override {
    std::lock_guard lock(mutex_);
    sets_.push_back(utc);
    if (result_ != FALSE) {
      now_ = utc;
    }
    return result_;
  }

  void SetNow(const SYSTEMTIME& utc) {
    std::lock_guard lock(mutex_);
    now_ = utc;
  }

  // Now is the instant that the current zone gives this local time.
  void SetLocalNow(const SYSTEMTIME& local) {
    SetNow(LocalTimeToUtc(local).value_or(SYSTEMTIME{}));
  }

  // What later settings answer (TRUE until changed).
  void SetResult(BOOL result) {
    std::lock_guard lock(mutex_);
    result_ = result;
  }

  // Every instant set, in UTC, oldest first.
  std::vector<SYSTEMTIME> Sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }

  // The same, each as the current zone's local time.
  std::vector<SYSTEMTIME> LocalSets() const {
    std::vector<SYSTEMTIME> local;
    for (const SYSTEMTIME& utc : Sets()) {
      local.push_back(UtcToLocalTime(utc).value_or(SYSTEMTIME{}));
    }
    return local;
  }

 private:
  // Tests may read and set from any thread; all three under `mutex_`.
  mutable std::mutex mutex_;
  SYSTEMTIME now_{2028, 1, 1, 6, 3, 0, 0, 0};
  BOOL result_ = TRUE;
  std::vector<SYSTEMTIME> sets_;
};

}  // namespace platform
