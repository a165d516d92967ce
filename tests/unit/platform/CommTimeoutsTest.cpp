// COMMTIMEOUTS as Windows' serial driver takes them, for the drivers that
// play its part.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/CommTimeouts.h"

namespace platform {
namespace {

// The braces in the table fill COMMTIMEOUTS in its own order: read interval, read multiplier, read
// constant, write multiplier, write constant. The last two have no part in a read's plan.
struct Timeouts {
  const char* name;
  COMMTIMEOUTS timeouts;
  DWORD toRead;
  bool atOnce;
  bool onAny;
  bool ifQueued;
  // Multiplier times bytes asked for, plus the constant: {20, 10, 100} with 50 bytes gives 10 * 50
  // + 100 = 600. A 0 beside a false atOnce means that no total applies, as in AllZeroWaitsForAll.
  std::uint64_t totalMs;
  // Stays 0 when the interval is MAXDWORD, because that value selects a mode and is no time to
  // wait.
  std::uint64_t intervalMs;
};

class ReadTimeouts : public ::testing::TestWithParam<Timeouts> {};

TEST_P(ReadTimeouts, PlanTheRead) {
  const Timeouts& c = GetParam();
  const ReadPlan plan = PlanRead(c.timeouts, c.toRead);
  EXPECT_EQ(plan.returnAtOnce, c.atOnce);
  EXPECT_EQ(plan.returnOnAny, c.onAny);
  EXPECT_EQ(plan.returnIfQueued, c.ifQueued);
  EXPECT_EQ(plan.totalMs, c.totalMs);
  EXPECT_EQ(plan.intervalMs, c.intervalMs);
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, ReadTimeouts,
    ::testing::Values(
        // The component's: what is queued at once, else up to the count or 3 s.
        Timeouts{"QueuedOrTotal", {MAXDWORD, 0, 3000, 0, 3000}, 10, false, false, true, 3000, 0},
        Timeouts{"QueuedOrMultiplied", {MAXDWORD, 10, 100, 0, 0}, 5, false, false, true, 150, 0},
        Timeouts{"ImmediateReturn", {MAXDWORD, 0, 0, 0, 0}, 100, true, false, false, 0, 0},
        Timeouts{
            "FirstByteOrLimit", {MAXDWORD, MAXDWORD, 500, 0, 0}, 100, false, true, false, 500, 0},
        Timeouts{
            "FirstByteWithoutTime", {MAXDWORD, MAXDWORD, 0, 0, 0}, 100, true, false, false, 0, 0},
        Timeouts{
            "EndlessConstant", {MAXDWORD, 0, MAXDWORD, 0, 0}, 1, false, false, false, MAXDWORD, 0},
        Timeouts{"AllZeroWaitsForAll", {0, 0, 0, 0, 0}, 100, false, false, false, 0, 0},
        Timeouts{"MultiplierCounts", {20, 10, 100, 0, 0}, 50, false, false, false, 600, 20},
        Timeouts{"IntervalOnly", {50, 0, 0, 0, 0}, 10, false, false, false, 0, 50}),
    [](const ::testing::TestParamInfo<Timeouts>& p) { return std::string(p.param.name); });

// The second case is 2 * 50 + 100 = 200. With both write values 0 the total is 0, which in Windows
// means no time-out.
TEST(WriteTimeouts, TotalIsMultiplierTimesCountPlusConstant) {
  EXPECT_EQ(WriteTotalMs({0, 0, 0, 0, 3000}, 2048), 3000u);
  EXPECT_EQ(WriteTotalMs({0, 0, 0, 2, 100}, 50), 200u);
  EXPECT_EQ(WriteTotalMs({0, 0, 0, 0, 0}, 50), 0u);
}

TEST(Deadlines, WaitsOfWin32AndTheDriversTimeOuts) {
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  EXPECT_EQ(DeadlineAfter(t0, 250), t0 + milliseconds(250));
  // A time-out of MAXDWORD times MAXDWORD stays clear of the clock's end.
  const SteadyTime distant = DeadlineAfter(t0, std::uint64_t{MAXDWORD} * MAXDWORD);
  EXPECT_GT(distant, t0 + std::chrono::hours(24 * 365));
  EXPECT_LT(distant, SteadyTime::max());
  EXPECT_EQ(WaitDeadline(t0, INFINITE), SteadyTime::max());
  EXPECT_EQ(WaitDeadline(t0, 0), t0);
  EXPECT_EQ(WaitDeadline(t0, 10), t0 + milliseconds(10));

  // The reverse of WaitDeadline: max() turns back into INFINITE.
  EXPECT_EQ(MillisecondsLeft(SteadyTime::max(), t0), INFINITE);
  EXPECT_EQ(MillisecondsLeft(t0, t0), 0u);
  EXPECT_EQ(MillisecondsLeft(t0, t0 + milliseconds(5)), 0u) << "past";
  // Rounding down would give a wait of 0 ms with the deadline still ahead, and a waiting loop
  // would spin until it passed.
  EXPECT_EQ(MillisecondsLeft(t0 + std::chrono::microseconds(1), t0), 1u) << "rounded up";
  EXPECT_EQ(MillisecondsLeft(t0 + milliseconds(7), t0), 7u);
  EXPECT_EQ(MillisecondsLeft(distant, t0), INFINITE - 1) << "never mistaken for INFINITE";
}

}  // namespace
}  // namespace platform
