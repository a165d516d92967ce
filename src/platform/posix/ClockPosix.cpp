#include <ctime>
#include <memory>
#include <optional>

#include "platform/Clock.h"

namespace platform {

std::optional<timespec> LocalTimeToTimespec(const SYSTEMTIME& time) {
  if (!IsValidSystemTime(time)) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = time.wYear - 1900;
  local.tm_mon = time.wMonth - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  // The zone's rules decide whether summer time applies, as on Windows.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // Before 1970 UTC is out of clock_settime's reach (and -1 is mktime's error).
  if (seconds < 0) {
    return std::nullopt;
  }
  timespec instant{};
  instant.tv_sec = seconds;
  instant.tv_nsec = static_cast<long>(time.wMilliseconds) * 1'000'000L;
  return instant;
}

SYSTEMTIME TimespecToLocalTime(const timespec& instant) {
  // localtime_r may keep a zone read earlier; mktime always looks again, so
  // both directions follow the same TZ.
  ::tzset();
  std::tm local{};
  ::localtime_r(&instant.tv_sec, &local);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(local.tm_year + 1900);
  time.wMonth = static_cast<WORD>(local.tm_mon + 1);
  time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time.wDay = static_cast<WORD>(local.tm_mday);
  time.wHour = static_cast<WORD>(local.tm_hour);
  time.wMinute = static_cast<WORD>(local.tm_min);
  time.wSecond = static_cast<WORD>(local.tm_sec);
  time.wMilliseconds = static_cast<WORD>(instant.tv_nsec / 1'000'000L);
  return time;
}

namespace {

class SystemClock final : public Clock {
 public:
  SYSTEMTIME GetLocalTime() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return TimespecToLocalTime(now);
  }

  // Needs CAP_SYS_TIME; without it clock_settime fails with EPERM and the
  // caller sees FALSE, as Windows answers a user without the privilege.
  BOOL SetLocalTime(const SYSTEMTIME& time) override {
    const auto instant = LocalTimeToTimespec(time);
    if (!instant) {
      return FALSE;
    }
    return ::clock_settime(CLOCK_REALTIME, &*instant) == 0 ? TRUE : FALSE;
  }
};

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace platform
