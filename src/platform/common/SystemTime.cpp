/*
 * Converts between SYSTEMTIME and Unix milliseconds, and builds the shared parts of Clock on that.
 * Times are checked before the calendar arithmetic, and one outside Windows' years gives an empty
 * result.
 */
#include <chrono>

#include "platform/Clock.h"

namespace platform {

namespace {

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(unsigned year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool IsValidSystemTime(const SYSTEMTIME& time) {
  if (time.wYear < 1601 || time.wYear > 30827 || time.wMonth < 1 || time.wMonth > 12) {
    return false;
  }
  // The month was checked above, so DaysInMonth can be called. wDayOfWeek is not looked at.
  return time.wDay >= 1 && time.wDay <= DaysInMonth(time.wYear, time.wMonth) && time.wHour < 24 &&
         time.wMinute < 60 && time.wSecond < 60 && time.wMilliseconds < 1000;
}

std::int64_t Clock::NowUs() {
  // A clock that cannot be read would have nothing to give but 1970.
  return SystemTimeToUnixMs(GetSystemTime()).value_or(0) * 1000;
}

BOOL Clock::SetSystemTimeRelative(std::int64_t offsetUs) {
  const std::int64_t us = NowUs() + offsetUs;
  // Towards the past: the millisecond the instant falls in.
  const std::int64_t ms = us / 1000 - (us % 1000 < 0 ? 1 : 0);
  // Division truncates towards zero, hence the correction above: -1500 us gives -1, then -2 ms. An
  // instant outside Windows' years is not set and gives FALSE.
  const auto instant = UnixMsToSystemTime(ms);
  return instant ? SetSystemTime(*instant) : FALSE;
}

// The empty function means there is no slow way to set this clock; test it before calling.
std::function<BOOL()> Clock::SlowSettingRelative(std::int64_t /*offsetUs*/) { return {}; }

std::optional<std::int64_t> SystemTimeToUnixMs(const SYSTEMTIME& utc) {
  if (!IsValidSystemTime(utc)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const sys_days date{year{utc.wYear} / month{utc.wMonth} / day{utc.wDay}};
  const auto instant = date + hours{utc.wHour} + minutes{utc.wMinute} + seconds{utc.wSecond} +
                       milliseconds{utc.wMilliseconds};
  return instant.time_since_epoch().count();
}

std::optional<SYSTEMTIME> UnixMsToSystemTime(std::int64_t ms) {
  using namespace std::chrono;
  // Windows' years, checked before the calendar sees the number.
  constexpr milliseconds kFirst = sys_days{year{1601} / 1 / 1}.time_since_epoch();
  // The end is exclusive, so the last millisecond of 30827 still converts.
  constexpr milliseconds kEnd = sys_days{year{30828} / 1 / 1}.time_since_epoch();
  if (ms < kFirst.count() || ms >= kEnd.count()) {
    return std::nullopt;
  }
  const sys_time<milliseconds> instant{milliseconds{ms}};
  // floor, not truncation, keeps the time of day positive before 1970: -1 ms becomes 23:59:59.999
  // on 31 December 1969.
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{instant - day};
  SYSTEMTIME utc{};
  utc.wYear = static_cast<WORD>(static_cast<int>(date.year()));
  utc.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
  // c_encoding counts from Sunday as 0, as wDayOfWeek does.
  utc.wDayOfWeek = static_cast<WORD>(weekday{day}.c_encoding());
  utc.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
  utc.wHour = static_cast<WORD>(time.hours().count());
  utc.wMinute = static_cast<WORD>(time.minutes().count());
  utc.wSecond = static_cast<WORD>(time.seconds().count());
  utc.wMilliseconds = static_cast<WORD>(time.subseconds().count());
  return utc;
}

SYSTEMTIME Clock::GetLocalTime() {
  const SYSTEMTIME utc = GetSystemTime();
  // A clock that reads a time no zone can place is shown as it reads.
  return UtcToLocalTime(utc).value_or(utc);
}

}  // namespace platform
