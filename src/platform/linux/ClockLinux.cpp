#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "linux/SystemClock.h"
#include "platform/Clock.h"

namespace platform {

namespace {

// Milliseconds since 1970 as whole seconds and the milliseconds left, both
// rounded towards the past.
std::pair<std::time_t, int> SplitMs(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    --seconds;
    rest += 1000;
  }
  return {static_cast<std::time_t>(seconds), static_cast<int>(rest)};
}

}  // namespace

bool ClockCanHold(const SYSTEMTIME& utc) {
  // The kernel's time is nanoseconds in a signed 64-bit number.
  constexpr std::int64_t kLastMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  const auto ms = SystemTimeToUnixMs(utc);
  return ms && *ms >= 0 && *ms <= kLastMs;
}

std::optional<SYSTEMTIME> UtcToLocalTime(const SYSTEMTIME& utc) {
  const auto ms = SystemTimeToUnixMs(utc);
  if (!ms) {
    return std::nullopt;
  }
  const auto [seconds, rest] = SplitMs(*ms);
  // localtime_r may keep a zone read earlier; tzset looks at TZ again.
  ::tzset();
  std::tm tm{};
  if (::localtime_r(&seconds, &tm) == nullptr) {
    return std::nullopt;
  }
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(tm.tm_year + 1900);
  local.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  local.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  local.wDay = static_cast<WORD>(tm.tm_mday);
  local.wHour = static_cast<WORD>(tm.tm_hour);
  local.wMinute = static_cast<WORD>(tm.tm_min);
  // A zone file's leap second would read :60, which no SYSTEMTIME holds.
  local.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  local.wMilliseconds = static_cast<WORD>(rest);
  if (tm.tm_year + 1900 < 1601 || tm.tm_year + 1900 > 30827) {
    return std::nullopt;
  }
  return local;
}

std::optional<SYSTEMTIME> LocalTimeToUtc(const SYSTEMTIME& local) {
  if (!IsValidSystemTime(local)) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  // The zone's rules decide whether summer time applies.
  tm.tm_isdst = -1;
  // -1 is also the second before 1970; only errno tells a failure.
  errno = 0;
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == -1 && errno != 0) {
    return std::nullopt;
  }
  return UnixMsToSystemTime(static_cast<std::int64_t>(seconds) * 1000 + local.wMilliseconds);
}

std::string TimeZoneProblem() {
  const char* tz = std::getenv("TZ");
  const char* zoneDir = std::getenv("TZDIR");
  return linux_os::ZoneProblem(
      tz != nullptr ? std::optional<std::string>(tz) : std::nullopt,
      zoneDir != nullptr && *zoneDir != '\0' ? zoneDir : "/usr/share/zoneinfo", "/etc/localtime");
}

namespace linux_os {

namespace {

bool IsZoneFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  return file.read(magic, sizeof magic) && std::memcmp(magic, "TZif", 4) == 0;
}

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A rule written out in TZ itself ("JST-9", "<+0545>-5:45",
// "CET-1CEST,M3.5.0,M10.5.0/3") needs no zone file: a name and an offset.
bool IsZoneRule(const std::string& rule) {
  std::size_t i = 0;
  if (i < rule.size() && rule[i] == '<') {
    const std::size_t close = rule.find('>', i);
    if (close == std::string::npos || close - i - 1 < 3) {
      return false;
    }
    i = close + 1;
  } else {
    while (i < rule.size() && IsAlpha(rule[i])) {
      ++i;
    }
    if (i < 3) {
      return false;
    }
  }
  if (i < rule.size() && (rule[i] == '+' || rule[i] == '-')) {
    ++i;
  }
  return i < rule.size() && IsDigit(rule[i]);
}

}  // namespace

std::string ZoneProblem(const std::optional<std::string>& tz, const std::string& zoneDir,
                        const std::string& localtime) {
  std::string name = tz.value_or(std::string());
  // An empty TZ asks for UTC itself.
  if (tz && name.empty()) {
    return {};
  }
  if (!name.empty() && name.front() == ':') {
    name.erase(0, 1);
  }
  if (name.empty()) {
    if (IsZoneFile(localtime)) {
      return {};
    }
    return "no time zone information (" + localtime +
           " is missing or no zone file); local time is UTC";
  }
  const std::string file = name.front() == '/' ? name : zoneDir + "/" + name;
  if (IsZoneFile(file) || IsZoneRule(name) || name == "UTC" || name == "GMT") {
    return {};
  }
  return "no time zone information for TZ=\"" + *tz + "\" (no zone file " + file +
         "); local time is UTC";
}

namespace {

void Report(std::ostream& err, const std::string& why) {
  err << "Tolvane: the clock was not set: " << why << std::endl;
}

// `instant`: what the request names now, empty when no SYSTEMTIME holds it.
// Blocks until the service answers; touches nothing but its arguments.
BOOL SetThroughService(std::optional<std::int64_t> instant, TimeServiceRequest request,
                       const RealtimeSetter& fallback, std::ostream& err, NtpOn ntpOn) {
  // The epoch is where both the service and clock_settime begin.
  if (!instant || *instant <= 0) {
    Report(err, "not a time this clock can be set to");
    return FALSE;
  }
  const TimeServiceAnswer answer = SetTimeThroughTimedated(request);
  switch (answer.outcome) {
    case TimeServiceAnswer::Outcome::kSet:
      return TRUE;
    case TimeServiceAnswer::Outcome::kRefused:
      Report(err, "the time service refused: " + answer.reason);
      return FALSE;
    case TimeServiceAnswer::Outcome::kNtpOn:
      if (ntpOn == NtpOn::kRefuse) {
        Report(err, "the time service refused: " + answer.reason);
        return FALSE;
      }
      break;
    case TimeServiceAnswer::Outcome::kNoAnswer:
      // polkit may still be asking: a person who then says yes sets the
      // clock after all, and by the offset asked, so still rightly.
      Report(err, "the time service did not answer in time (" + answer.reason +
                      "); the request may still be granted and set the clock later");
      return FALSE;
    case TimeServiceAnswer::Outcome::kUnreachable:
      break;
  }
  // A machine without systemd: only root may set the clock there.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowUs = static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  const std::int64_t us = request.relative ? nowUs + request.usec : request.usec;
  const auto [seconds, rest] = SplitMs(us / 1000);
  const timespec at{seconds, static_cast<long>(rest) * 1'000'000L + us % 1000 * 1000};
  const int error = fallback(at);
  if (error == 0) {
    return TRUE;
  }
  Report(err, answer.reason + "; clock_settime: " + std::strerror(error));
  return FALSE;
}

class TimeServiceClock final : public Clock {
 public:
  TimeServiceClock(RealtimeSetter fallback, std::ostream& err, std::uint64_t patienceUsec,
                   NtpOn ntpOn)
      : fallback_(std::move(fallback)), err_(err), patienceUsec_(patienceUsec), ntpOn_(ntpOn) {}

  SYSTEMTIME GetSystemTime() override {
    return UnixMsToSystemTime(NowUs() / 1000).value_or(SYSTEMTIME{});
  }

  std::int64_t NowUs() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  }

  BOOL SetSystemTime(const SYSTEMTIME& utc) override {
    const auto ms = SystemTimeToUnixMs(utc);
    return SetThroughService(
        ms && ClockCanHold(utc) ? std::optional<std::int64_t>(*ms * 1000) : std::nullopt,
        {ms.value_or(0) * 1000, false, patienceUsec_}, fallback_, err_, ntpOn_);
  }

  BOOL SetSystemTimeRelative(std::int64_t offsetUs) override {
    return SlowSettingRelative(offsetUs)();
  }

  std::function<BOOL()> SlowSettingRelative(std::int64_t offsetUs) override {
    // Checked against the clock now; the service adds the offset to its own.
    const std::int64_t at = NowUs() + offsetUs;
    const auto instant = UnixMsToSystemTime(at / 1000);
    const std::optional<std::int64_t> checked =
        instant && ClockCanHold(*instant) ? std::optional<std::int64_t>(at) : std::nullopt;
    return [checked, request = TimeServiceRequest{offsetUs, true, patienceUsec_},
            fallback = fallback_, err = &err_,
            ntpOn = ntpOn_] { return SetThroughService(checked, request, fallback, *err, ntpOn); };
  }

 private:
  RealtimeSetter fallback_;
  std::ostream& err_;
  std::uint64_t patienceUsec_;
  NtpOn ntpOn_;
};

}  // namespace

std::unique_ptr<Clock> MakeTimeServiceClock(RealtimeSetter fallback, std::ostream& err,
                                            std::uint64_t patienceUsec, NtpOn ntpOn) {
  return std::make_unique<TimeServiceClock>(std::move(fallback), err, patienceUsec, ntpOn);
}

}  // namespace linux_os

std::unique_ptr<Clock> MakeSystemClock(bool unattended) {
  return linux_os::MakeTimeServiceClock(
      [](const timespec& instant) {
        return ::clock_settime(CLOCK_REALTIME, &instant) == 0 ? 0 : errno;
      },
      std::cerr, linux_os::kAnswerPatienceUsec,
      unattended ? linux_os::NtpOn::kSetAhead : linux_os::NtpOn::kRefuse);
}

}  // namespace platform
