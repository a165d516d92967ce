// This version's first day, from the build's TOLVANE_VERSION_DATE: a
// constant, so that whatever is initialised from it, in any file, sees it.
#pragma once

#include <chrono>
#include <cstdint>

constexpr std::int64_t VersionDay() {
  using namespace std::chrono;
  constexpr year_month_day date{year{TOLVANE_VERSION_YEAR}, month{TOLVANE_VERSION_MONTH},
                                day{TOLVANE_VERSION_DAY}};
  static_assert(date.ok(), "TOLVANE_VERSION_DATE is no calendar date");
  return sys_days{date}.time_since_epoch().count();
}
