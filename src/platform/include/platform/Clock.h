// The PC's clock: read the local date and time, set it. The real setter is
// used only when a person runs the program for real; tests use a fake and
// demonstrations the dry-run clock.
#pragma once

#include <iosfwd>
#include <memory>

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
// "SetLocalTime YYYY-MM-DD hh:mm:ss.mmm" on `out` and reports success.
std::unique_ptr<Clock> MakeDryRunClock(std::ostream& out);

}  // namespace platform
