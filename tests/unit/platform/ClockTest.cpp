// What every platform's clocks share: which values a clock setter takes,
// instants as milliseconds since 1970, the zone's two directions, and the
// fake that the upper layers' tests use.

#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "platform/Clock.h"

namespace platform {
namespace {

// The weekday comes last here so that most callers can leave it out, while SYSTEMTIME holds it
// third, between month and day. The braces therefore list the values in the structure's order, not
// the parameters'; swapping the two would compile and shift the date.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                WORD milliseconds, WORD dayOfWeek = 0) {
  return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, milliseconds};
}

// SYSTEMTIME has no comparison of its own, so the tests compare tuples. The weekday is left out,
// and a test that cares about it has to check it separately.
auto Fields(const SYSTEMTIME& t) {
  return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// Both ends of the accepted years stand beside a refused neighbour: 1601-01-01 passes and
// 1600-12-31 does not, 30827 passes and 30828 does not. The rows leave the weekday at 0, although
// 2024-03-05 was a Tuesday, so a wrong weekday must not make a time invalid.
TEST(SystemTimeValidity, TakesRealDatesAndTimesOnly) {
  const struct {
    SYSTEMTIME time;
    bool valid;
  } cases[] = {
      {Time(2024, 3, 5, 12, 15, 22, 500), true},
      {Time(1601, 1, 1, 0, 0, 0, 0), true},
      {Time(30827, 12, 31, 23, 59, 59, 999), true},
      {Time(2024, 2, 29, 0, 0, 0, 0), true},   // leap year
      {Time(2000, 2, 29, 0, 0, 0, 0), true},   // divisible by 400
      {Time(1900, 2, 29, 0, 0, 0, 0), false},  // century, no leap day
      {Time(2023, 2, 29, 0, 0, 0, 0), false},
      {Time(2024, 2, 30, 0, 0, 0, 0), false},
      {Time(2024, 4, 31, 0, 0, 0, 0), false},
      {Time(2024, 12, 31, 0, 0, 0, 0), true},
      {Time(1600, 12, 31, 0, 0, 0, 0), false},
      {Time(30828, 1, 1, 0, 0, 0, 0), false},
      {Time(2024, 0, 1, 0, 0, 0, 0), false},
      {Time(2024, 13, 1, 0, 0, 0, 0), false},
      {Time(2024, 1, 0, 0, 0, 0, 0), false},
      {Time(2024, 1, 1, 24, 0, 0, 0), false},
      {Time(2024, 1, 1, 84, 15, 22, 500), false},  // "99" hours moved by 9 and wrapped once
      {Time(2024, 1, 1, 0, 60, 0, 0), false},
      {Time(2024, 1, 1, 0, 0, 60, 0), false},
      {Time(2024, 1, 1, 0, 0, 0, 1000), false},
  };
  for (const auto& c : cases) {
    const auto& t = c.time;
    EXPECT_EQ(IsValidSystemTime(t), c.valid)
        << t.wYear << '-' << t.wMonth << '-' << t.wDay << ' ' << t.wHour << ':' << t.wMinute << ':'
        << t.wSecond << '.' << t.wMilliseconds;
  }
}

// Each row is converted both ways. The row at -1 ms guards the rounding below zero: it has to
// become 23:59:59.999 of the day before, where a division that truncates toward zero would land in
// 1970.
TEST(UnixMs, CountsFrom1970InUtcAndBack) {
  const struct {
    SYSTEMTIME utc;  // wDayOfWeek: the weekday it falls on
    // Counted in milliseconds: 2000-01-01 is 10957 days after 1970-01-01, and 10957 * 86400000
    // gives 946684800000.
    std::int64_t ms;
  } cases[] = {
      {Time(1970, 1, 1, 0, 0, 0, 0, 4), 0},
      {Time(2000, 1, 1, 0, 0, 0, 0, 6), 946684800000},
      {Time(2024, 2, 29, 3, 15, 22, 500, 4), 1709176522500},
      {Time(2038, 1, 19, 3, 14, 8, 0, 2), 2147483648000},  // past 32-bit seconds
      {Time(1969, 12, 31, 23, 59, 59, 999, 3), -1},
      {Time(1601, 1, 1, 0, 0, 0, 0, 1), -11644473600000},
      {Time(30827, 12, 31, 23, 59, 59, 999, 5), 910670515199999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    SYSTEMTIME anyWeekday = c.utc;
    anyWeekday.wDayOfWeek = 0;  // ignored, as Windows ignores it
    EXPECT_EQ(SystemTimeToUnixMs(anyWeekday), c.ms);
    const auto back = UnixMsToSystemTime(c.ms);
    // Stops the test here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(Fields(*back), Fields(c.utc));
    EXPECT_EQ(back->wDayOfWeek, c.utc.wDayOfWeek);
  }
  // Outside Windows' years, and values no calendar holds.
  EXPECT_FALSE(UnixMsToSystemTime(-11644473600001).has_value());
  // One millisecond after the last row of the table, so the upper limit is exact.
  EXPECT_FALSE(UnixMsToSystemTime(910670515200000).has_value());
  // The extremes check that the range is tested before any arithmetic that could overflow, such as
  // adding the 11644473600000 ms between 1601 and 1970 to INT64_MAX.
  EXPECT_FALSE(UnixMsToSystemTime(INT64_MIN).has_value());
  EXPECT_FALSE(UnixMsToSystemTime(INT64_MAX).has_value());
  EXPECT_FALSE(SystemTimeToUnixMs(Time(2023, 2, 29, 0, 0, 0, 0)).has_value());
  EXPECT_FALSE(SystemTimeToUnixMs(Time(2024, 1, 1, 24, 0, 0, 0)).has_value());
}

TEST(ZoneRules, LocalTimeAndUtcNameTheSameInstant) {
  // Whatever the zone here: the two directions agree, away from summer
  // time's changes.
  const SYSTEMTIME utc = Time(2024, 5, 10, 3, 15, 22, 500);
  const auto local = UtcToLocalTime(utc);
  ASSERT_TRUE(local.has_value());
  const auto back = LocalTimeToUtc(*local);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Fields(*back), Fields(utc));
  // A zone shifts the time by whole minutes or seconds, so the milliseconds must come through
  // untouched.
  EXPECT_EQ(local->wMilliseconds, 500);
  // Both directions refuse a value that is no real time: here 30 February, below a minute of 60.
  EXPECT_FALSE(UtcToLocalTime(Time(2024, 2, 30, 0, 0, 0, 0)).has_value());
  EXPECT_FALSE(LocalTimeToUtc(Time(2024, 1, 1, 0, 60, 0, 0)).has_value());
}

// The two times set differ by one second, which is enough for the comparisons to tell a clock that
// moved from one that stayed.
TEST(FakeClock, RecordsEverySettingAndMovesOnlyOnSuccess) {
  const SYSTEMTIME start = Time(2024, 6, 1, 23, 59, 59, 0);
  const SYSTEMTIME first = Time(2024, 6, 1, 9, 0, 1, 500);
  const SYSTEMTIME second = Time(2024, 6, 1, 9, 0, 2, 500);
  FakeClock clock(start);
  EXPECT_EQ(Fields(clock.GetSystemTime()), Fields(start));

  EXPECT_EQ(clock.SetSystemTime(first), TRUE);
  EXPECT_EQ(Fields(clock.GetSystemTime()), Fields(first));

  // From here the fake reports failure. It must still be at the first time afterwards, as a real
  // clock is when setting it fails.
  clock.SetResult(FALSE);
  EXPECT_EQ(clock.SetSystemTime(second), FALSE);
  EXPECT_EQ(Fields(clock.GetSystemTime()), Fields(first));

  // The refused attempt is listed too, in call order, so a test can see what was tried as well as
  // what took effect.
  const auto sets = clock.Sets();
  ASSERT_EQ(sets.size(), 2U);
  EXPECT_EQ(Fields(sets[0]), Fields(first));
  EXPECT_EQ(Fields(sets[1]), Fields(second));
}

}  // namespace
}  // namespace platform
