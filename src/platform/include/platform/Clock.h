// The PC's clock: read the local date and time, set it. The real setter is
// used only when a person runs the program for real; tests use a fake and
// demonstrations the dry-run clock.
#pragma once

#include <iosfwd>
#include <memory>

#ifndef _WIN32
#include <ctime>
#include <optional>
#endif

#include "platform/win32.h"

namespace platform {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // The local date and time to the millisecond (wDayOfWeek filled in).
  virtual SYSTEMTIME GetLocalTime() = 0;
  // Nonzero when the local clock was set, as Windows' SetLocalTime.
  virtual BOOL SetLocalTime(const SYSTEMTIME& time) = 0;
};

// The machine's clock: Windows' SetLocalTime; on Linux the local time through
// the time zone and clock_settime, which needs CAP_SYS_TIME.
std::unique_ptr<Clock> MakeSystemClock();

// Reads the machine's clock but never sets it: each call prints
// "SetLocalTime YYYY-MM-DD hh:mm:ss.mmm" on `out` and answers what the real
// setter would for that value: success for a valid date and time, failure
// for one Windows would refuse.
std::unique_ptr<Clock> MakeDryRunClock(std::ostream& out);

// Whether Windows' SetLocalTime takes this value: a real calendar date in the
// years 1601 to 30827 and a time of day in range; wDayOfWeek is ignored.
bool IsValidSystemTime(const SYSTEMTIME& time);

#ifndef _WIN32
// The instant a local date and time names in the current time zone (TZ),
// as clock_settime takes it; empty for an invalid value or one before 1970.
std::optional<timespec> LocalTimeToTimespec(const SYSTEMTIME& time);

// The local date and time of an instant, wDayOfWeek filled in.
SYSTEMTIME TimespecToLocalTime(const timespec& instant);
#endif

}  // namespace platform
