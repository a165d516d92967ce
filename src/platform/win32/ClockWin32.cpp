#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace platform {

namespace {

class SystemClock final : public Clock {
 public:
  SYSTEMTIME GetSystemTime() override {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    return now;
  }

  // SetSystemTime, not SetLocalTime: SetLocalTime converts with the summer
  // time rule in force now, not at the time being set, so a setting across
  // a change would be an hour off. Fails without the right to change the
  // system time (not run as administrator).
  BOOL SetSystemTime(const SYSTEMTIME& utc) override {
    if (::SetSystemTime(&utc) != 0) {
      return TRUE;
    }
    const DWORD error = ::GetLastError();
    std::cerr << "Tolvane: cannot set the clock: SetSystemTime failed with error " << error
              << (error == ERROR_PRIVILEGE_NOT_HELD ? " (run as administrator)" : "") << std::endl;
    return FALSE;
  }
};

// The system's zone with the rules of each year, as the taskbar's clock.
std::optional<DYNAMIC_TIME_ZONE_INFORMATION> Zone() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
    return std::nullopt;
  }
  return zone;
}

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<SystemClock>(); }

std::optional<SYSTEMTIME> UtcToLocalTime(const SYSTEMTIME& utc) {
  if (!IsValidSystemTime(utc)) {
    return std::nullopt;
  }
  SYSTEMTIME local{};
  const auto zone = Zone();
  if (!zone) {
    return utc;  // no zone: UTC, as the program says at start
  }
  if (::SystemTimeToTzSpecificLocalTimeEx(&*zone, &utc, &local) == 0) {
    return std::nullopt;
  }
  return local;
}

std::optional<SYSTEMTIME> LocalTimeToUtc(const SYSTEMTIME& local) {
  if (!IsValidSystemTime(local)) {
    return std::nullopt;
  }
  SYSTEMTIME utc{};
  const auto zone = Zone();
  if (!zone) {
    return local;
  }
  if (::TzSpecificLocalTimeToSystemTimeEx(&*zone, &local, &utc) == 0) {
    return std::nullopt;
  }
  return utc;
}

std::string TimeZoneProblem() {
  if (Zone()) {
    return {};
  }
  return "the system's time zone cannot be read (error " + std::to_string(::GetLastError()) +
         "); local time is UTC";
}

}  // namespace platform
