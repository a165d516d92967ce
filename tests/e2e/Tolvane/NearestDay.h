// The instant the program gives a GPS time of day, written out for the
// tests: the UTC day that puts it within half a day of the PC's clock.
#pragma once

namespace e2e {

inline long long NearestUtcMs(long long pcMs, long long timeOfDayMs) {
  constexpr long long kDay = 86'400'000;
  long long day = pcMs / kDay * kDay;
  if (timeOfDayMs - (pcMs - day) > kDay / 2) {
    day -= kDay;
  } else if ((pcMs - day) - timeOfDayMs > kDay / 2) {
    day += kDay;
  }
  return day + timeOfDayMs;
}

}  // namespace e2e
