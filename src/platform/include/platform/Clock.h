// The PC's clock: read the time, set one instant, and the zone rules that
// turn an instant into the PC's local time. Instants are SYSTEMTIMEs in UTC,
// as Windows' GetSystemTime and SetSystemTime take them. The real setter is
// used only when a person runs the program for real; tests use a fake, the
// dry-run clock, or a stand-in time service.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32.h"

namespace platform {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // Now, in UTC, to the millisecond (wDayOfWeek filled in).
  virtual SYSTEMTIME GetSystemTime() = 0;
  // Sets the clock to the instant `utc` names. Nonzero when it was set, as
  // Windows' SetSystemTime.
  virtual BOOL SetSystemTime(const SYSTEMTIME& utc) = 0;

  // Now, in microseconds since 1970 UTC. By default GetSystemTime's reading.
  virtual std::int64_t NowUs();
  // Moves the clock by `offsetUs` from wherever it stands when the setting
  // is made, so that time spent before that (waiting for the end of a
  // burst, or for a person to authorise the call) is not lost. Nonzero when
  // it was set. By default SetSystemTime of the clock read just before plus
  // the offset, to the millisecond.
  virtual BOOL SetSystemTimeRelative(std::int64_t offsetUs);

  // Where a setting may wait long for its answer (Linux: the time service
  // asks polkit, which may ask a person for a password), SetSystemTimeRelative
  // as a call of its own, to be run away from the window's thread: it holds
  // everything it needs and may outlive this clock. Empty where settings
  // answer at once.
  virtual std::function<BOOL()> SlowSettingRelative(std::int64_t offsetUs);

  // Now, as the PC's local time.
  SYSTEMTIME GetLocalTime();
};

// The machine's clock. Windows: SetSystemTime, which needs the process to
// run as administrator. Linux: systemd-timedated's SetTime on the system bus,
// which polkit authorises (it may ask for an administrator's password), and
// clock_settime where there is no system bus or no timedated. A setting that
// fails says why in one line on standard error. An `unattended` run (at
// start-up, as root) also sets it with clock_settime where timedated leaves
// the clock to NTP: NTP takes over once it reaches a server, and meanwhile
// the clock is the receiver's rather than a dead battery's.
std::unique_ptr<Clock> MakeSystemClock(bool unattended = false);

// Reads the machine's clock but never sets it: each setting prints
// "SetLocalTime YYYY-MM-DD hh:mm:ss.mmm" (the PC's local time of the
// instant) on `out` and answers what the real setter would for that value:
// failure for one Windows would refuse.
std::unique_ptr<Clock> MakeDryRunClock(std::ostream& out);

// Whether Windows takes this value as a SYSTEMTIME: a real calendar date in
// the years 1601 to 30827 and a time of day in range; wDayOfWeek is ignored.
bool IsValidSystemTime(const SYSTEMTIME& time);

// Whether this system's clock can be set to the UTC instant `utc`. Windows:
// a valid SYSTEMTIME. Linux: from 1970 to 2262-04-11 23:47:16, the clock
// counting nanoseconds in 64 bits.
bool ClockCanHold(const SYSTEMTIME& utc);

// Milliseconds since 1970-01-01 00:00 UTC of a UTC SYSTEMTIME, and back
// (wDayOfWeek filled in). Empty for a value Windows would not take.
std::optional<std::int64_t> SystemTimeToUnixMs(const SYSTEMTIME& utc);
std::optional<SYSTEMTIME> UnixMsToSystemTime(std::int64_t ms);

// The PC's local time of an instant, and the instant of a local time, by the
// operating system's zone rules as they are when called (Linux: TZ and the
// zone database; Windows: the system's time zone). A local time that a
// change to summer time skips, or that its end repeats, gets the zone's own
// reading. Empty for a value no clock takes.
std::optional<SYSTEMTIME> UtcToLocalTime(const SYSTEMTIME& utc);
std::optional<SYSTEMTIME> LocalTimeToUtc(const SYSTEMTIME& local);

// Why local time is UTC for want of zone information, for one line on
// standard error; empty when the PC's zone is known.
std::string TimeZoneProblem();

// Whether something keeps the PC's clock right (a time service that has
// synchronised it). Linux: systemd-timedated's NTPSynchronized property on
// the system bus. Windows: the Windows Time service (W32Time) is running.
// `known` false when it cannot be told, with `why` saying so in a few words
// ("no system bus: ...", "timedated does not answer: ...").
struct ClockSync {
  bool known = false;
  bool synchronised = false;
  std::string why;
};
ClockSync ClockSynchronisation();

}  // namespace platform
