// What every platform's clocks share: which values a clock setter takes, the
// dry-run clock's report, and the fake that the upper layers' tests use.

#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "platform/Clock.h"

namespace platform {
namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                WORD milliseconds) {
  return SYSTEMTIME{year, month, 0, day, hour, minute, second, milliseconds};
}

auto Fields(const SYSTEMTIME& t) {
  return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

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

// Keeps what had been written at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::string flushed;

 protected:
  int sync() override {
    flushed = str();
    return 0;
  }
};

TEST(DryRunClock, ReportsEachSettingOnOneFlushedLineAndAnswersAsTheRealSetter) {
  const struct {
    SYSTEMTIME time;
    const char* line;
    BOOL result;
  } cases[] = {
      {Time(2024, 3, 5, 12, 15, 22, 500), "SetLocalTime 2024-03-05 12:15:22.500\n", TRUE},
      {Time(2025, 1, 2, 3, 4, 5, 6), "SetLocalTime 2025-01-02 03:04:05.006\n", TRUE},
      {Time(2024, 12, 31, 0, 0, 1, 0), "SetLocalTime 2024-12-31 00:00:01.000\n", TRUE},
      {Time(2024, 1, 2, 84, 15, 22, 500), "SetLocalTime 2024-01-02 84:15:22.500\n", FALSE},
      {Time(2023, 2, 29, 9, 0, 0, 500), "SetLocalTime 2023-02-29 09:00:00.500\n", FALSE},
  };
  FlushRecorder buffer;
  std::ostream out(&buffer);
  out.fill('*');
  const auto clock = MakeDryRunClock(out);
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(clock->SetLocalTime(c.time), c.result);
    expected += c.line;
    EXPECT_EQ(buffer.flushed, expected);
  }
  EXPECT_EQ(out.fill(), '*');
}

TEST(DryRunClock, ReadsTheMachinesClock) {
  std::ostringstream out;
  const auto dryRun = MakeDryRunClock(out);
  const auto system = MakeSystemClock();
  const SYSTEMTIME before = system->GetLocalTime();
  const SYSTEMTIME read = dryRun->GetLocalTime();
  const SYSTEMTIME after = system->GetLocalTime();
  EXPECT_LE(Fields(before), Fields(read));
  EXPECT_LE(Fields(read), Fields(after));
  EXPECT_TRUE(IsValidSystemTime(read));
  EXPECT_EQ(out.str(), "");
}

TEST(FakeClock, RecordsEverySettingAndMovesOnlyOnSuccess) {
  const SYSTEMTIME start = Time(2024, 6, 1, 23, 59, 59, 0);
  const SYSTEMTIME first = Time(2024, 6, 1, 9, 0, 1, 500);
  const SYSTEMTIME second = Time(2024, 6, 1, 9, 0, 2, 500);
  FakeClock clock(start);
  EXPECT_EQ(Fields(clock.GetLocalTime()), Fields(start));

  EXPECT_EQ(clock.SetLocalTime(first), TRUE);
  EXPECT_EQ(Fields(clock.GetLocalTime()), Fields(first));

  clock.SetResult(FALSE);
  EXPECT_EQ(clock.SetLocalTime(second), FALSE);
  EXPECT_EQ(Fields(clock.GetLocalTime()), Fields(first));

  const auto sets = clock.Sets();
  ASSERT_EQ(sets.size(), 2U);
  EXPECT_EQ(Fields(sets[0]), Fields(first));
  EXPECT_EQ(Fields(sets[1]), Fields(second));
}

}  // namespace
}  // namespace platform
