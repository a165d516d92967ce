// Dates the reception rule takes as right however this version's date
// moves on: for fake PC clocks and receivers in the tests, which must not
// expire when the version's date passes a year written into them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "GpsReception.h"
#include "platform/Clock.h"

// `hour`:`minute`:`second`.`ms` UTC, a year after this version's first day.
inline SYSTEMTIME AfterTheVersion(int hour, int minute, int second, int ms) {
  const std::int64_t seconds =
      (GpsReception::kVersionDay + 365) * 86'400 + hour * 3'600 + minute * 60 + second;
  return platform::UnixMsToSystemTime(seconds * 1'000 + ms).value_or(SYSTEMTIME{});
}

// The first leap year after this version's year: it and the year after lie
// within the years the rule believes, and its February has a 29th.
inline WORD LeapYearAfterTheVersion() {
  const std::optional<SYSTEMTIME> first =
      platform::UnixMsToSystemTime(GpsReception::kVersionDay * 86'400'000);
  int year = (first ? first->wYear : 2026) + 1;
  while (year % 4 != 0 || (year % 100 == 0 && year % 400 != 0)) {
    ++year;
  }
  return static_cast<WORD>(year);
}

// A date as RMC's date field gives it: ddmmyy.
inline std::string DateField(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", day, month, year % 100);
  return text;
}
