#include <cstdint>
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

  // GetSystemTime stops at the millisecond; the receiver's timing is taken
  // against this.
  std::int64_t NowUs() override {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    // 100 ns ticks since 1601-01-01.
    constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000LL;
    return (ticks - kTicksTo1970) / 10;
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

// The system's zone with the summer time rules of `year`, as the taskbar's
// clock reads it (the *Ex conversions do the same, but Wine lacks them).
std::optional<TIME_ZONE_INFORMATION> Zone(WORD year) {
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  if (::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) {
    return std::nullopt;
  }
  TIME_ZONE_INFORMATION zone{};
  if (::GetTimeZoneInformationForYear(year, &dynamic, &zone) == 0) {
    return std::nullopt;
  }
  return zone;
}

}  // namespace

std::unique_ptr<Clock> MakeSystemClock(bool /*unattended*/) {
  return std::make_unique<SystemClock>();
}

bool ClockCanHold(const SYSTEMTIME& utc) { return IsValidSystemTime(utc); }

std::optional<SYSTEMTIME> UtcToLocalTime(const SYSTEMTIME& utc) {
  if (!IsValidSystemTime(utc)) {
    return std::nullopt;
  }
  SYSTEMTIME local{};
  const auto zone = Zone(utc.wYear);
  if (!zone) {
    return utc;  // no zone: UTC, as the program says at start
  }
  if (::SystemTimeToTzSpecificLocalTime(&*zone, &utc, &local) == 0) {
    return std::nullopt;
  }
  return local;
}

std::optional<SYSTEMTIME> LocalTimeToUtc(const SYSTEMTIME& local) {
  if (!IsValidSystemTime(local)) {
    return std::nullopt;
  }
  SYSTEMTIME utc{};
  const auto zone = Zone(local.wYear);
  if (!zone) {
    return local;
  }
  if (::TzSpecificLocalTimeToSystemTime(&*zone, &local, &utc) == 0) {
    return std::nullopt;
  }
  return utc;
}

std::string TimeZoneProblem() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  if (Zone(now.wYear)) {
    return {};
  }
  return "the system's time zone cannot be read (error " + std::to_string(::GetLastError()) +
         "); local time is UTC";
}

}  // namespace platform
