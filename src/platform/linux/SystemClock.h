// The Linux clock's parts, apart for their tests: the time service on the
// system bus, the setter behind it, and the zone check.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace platform::linux_os {

// What systemd-timedated made of a SetTime call.
struct TimeServiceAnswer {
  enum class Outcome {
    kSet,          // the clock was set
    kRefused,      // the service answered no (polkit, NTP, bad value, ...)
    kUnreachable,  // no system bus, or no timedated on it
    kNoAnswer,     // no answer in time: polkit may still be asking
    kNtpOn,        // refused: automatic time synchronisation is on
  };
  Outcome outcome = Outcome::kRefused;
  std::string reason;  // for kRefused and kUnreachable: the bus's own words
};

inline constexpr std::uint64_t kAnswerPatienceUsec = 120ULL * 1000 * 1000;

// What to set: an instant (UTC microseconds since 1970), or an offset in
// microseconds from the clock as it stands when the service sets it.
struct TimeServiceRequest {
  std::int64_t usec = 0;
  bool relative = false;
  // How long to wait for the answer: polkit may be waiting for a person to
  // type a password.
  std::uint64_t patienceUsec = kAnswerPatienceUsec;
};

// Whose run asks: a person's, where NTP in charge is the system's answer,
// or one at start-up ahead of NTP, which sets the clock itself there (with
// CAP_SYS_TIME, as root) and leaves the rest to NTP once it has a server.
enum class NtpOn { kRefuse, kSetAhead };

// Sets the clock through org.freedesktop.timedate1.SetTime(offset,
// relative = true, interactive = true) on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS, if set); an instant becomes an offset from
// CLOCK_REALTIME just before the call, so that the time polkit spends
// asking the user is not lost. Blocks until the service answers.
TimeServiceAnswer SetTimeThroughTimedated(TimeServiceRequest request);

// Sets CLOCK_REALTIME; 0 or an errno value.
using RealtimeSetter = std::function<int(const timespec&)>;

// The machine's clock, with the setter used where there is no time service
// and the stream that takes the one-line report of a failure. The stream
// must outlive every slow setting the clock hands out.
std::unique_ptr<Clock> MakeTimeServiceClock(RealtimeSetter fallback, std::ostream& err,
                                            std::uint64_t patienceUsec = kAnswerPatienceUsec,
                                            NtpOn ntpOn = NtpOn::kRefuse);

// Why local time falls back to UTC for want of zone information, or empty:
// `tz` is TZ (empty optional: unset), `zoneDir` where zone files live,
// `localtime` the system's zone file.
std::string ZoneProblem(const std::optional<std::string>& tz, const std::string& zoneDir,
                        const std::string& localtime);

}  // namespace platform::linux_os
