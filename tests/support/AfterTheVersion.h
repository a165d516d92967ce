// A time of day on a date the reception rule takes as right however this
// version's date moves on: for fake PC clocks outside the rule's own tests.
#pragma once

#include <cstdint>

#include "GpsReception.h"
#include "platform/Clock.h"

// `hour`:`minute`:`second`.`ms` UTC, a year after this version's first day.
inline SYSTEMTIME AfterTheVersion(int hour, int minute, int second, int ms) {
  const std::int64_t seconds =
      (GpsReception::kVersionDay + 365) * 86'400 + hour * 3'600 + minute * 60 + second;
  return platform::UnixMsToSystemTime(seconds * 1'000 + ms).value_or(SYSTEMTIME{});
}
