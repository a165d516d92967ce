// Where bursts begin, as the receive events show them: the first byte after
// a quiet line, placed by the event's time less the bytes already waiting;
// and whether the bytes are read live.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BurstTiming.h"

namespace {

// 10 bits a byte at 9600 bit/s, to the microsecond below.
constexpr std::int64_t ByteUs(std::int64_t bytes) { return bytes * 10'000'000 / 9600; }
constexpr std::int64_t kByteUs = ByteUs(1);
constexpr std::int64_t kPcAhead = 7'000'000'000;  // the PC's clock, far from the monotonic one

struct Step {
  enum Kind { kEvent, kTick } kind;
  std::int64_t atUs;
  std::int32_t waiting = 0;
  // For an event: what it must find.
  bool ends = false;                     // a burst began (or the line was lost): the last is over
  std::optional<std::int64_t> placedAt;  // where the burst it began was placed (monotonic)
  bool live = true;
};

Step Event(std::int64_t atUs, std::int32_t waiting, bool ends, std::optional<std::int64_t> placedAt,
           bool live = true) {
  return {Step::kEvent, atUs, waiting, ends, placedAt, live};
}
Step Tick(std::int64_t atUs) { return {Step::kTick, atUs, 0, false, std::nullopt, true}; }

struct TimingCase {
  const char* name;
  std::vector<Step> steps;  // after the port opened at 0
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class BurstTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(BurstTimingTest, PlacesTheFirstByteAfterAQuietLine) {
  BurstTiming timing;
  timing.Open({0, kPcAhead});
  std::optional<Moment> burst;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.atUs) + " us");
    if (step.kind == Step::kTick) {
      if (timing.Alive(step.atUs)) {
        burst.reset();
      }
      continue;
    }
    const bool ends = timing.Event(step.waiting, {step.atUs, step.atUs + kPcAhead});
    EXPECT_EQ(ends, step.ends);
    if (ends) {
      burst = timing.BurstStart();
      ASSERT_EQ(burst.has_value(), step.placedAt.has_value());
      if (burst) {
        // To the microsecond of the byte time's rounding; the PC's clock at
        // the same moment.
        EXPECT_NEAR(static_cast<double>(burst->steadyUs), static_cast<double>(*step.placedAt), 2);
        EXPECT_EQ(burst->pcUs - burst->steadyUs, kPcAhead);
      }
    } else {
      // A burst's start stays until the next one begins.
      EXPECT_EQ(timing.BurstStart().has_value(), burst.has_value());
    }
    EXPECT_EQ(timing.Live(), step.live);
    for (std::int32_t b = 0; b < step.waiting; ++b) {
      timing.Take();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BurstTimingTest,
    ::testing::Values(
        // A byte at a time, a few hundred microseconds after each reached
        // the line's end: each burst begins at its first byte.
        TimingCase{"byte_by_byte",
                   {Tick(100'000), Event(150'300, 1, true, 150'300 - kByteUs),
                    Event(151'400, 1, false, {}), Event(152'400, 1, false, {}), Tick(200'000),
                    Tick(300'000), Tick(400'000), Tick(500'000), Tick(600'000), Tick(700'000),
                    Tick(800'000), Tick(900'000), Tick(1'000'000), Tick(1'100'000),
                    Event(1'150'500, 1, true, 1'150'500 - kByteUs)}},
        // An event that came late finds more waiting: the bytes that came
        // meanwhile place the first where it was, up to 32 ms of them.
        TimingCase{"late_event",
                   {Tick(100'000), Event(160'000, 30, true, 160'000 - ByteUs(30)),
                    Event(170'000, 10, false, {})}},
        // More than that came at once (a pseudo-terminal fed without
        // pacing, or an event very late): a burst, but not placed.
        TimingCase{"a_whole_burst_at_once",
                   {Tick(100'000), Event(190'000, 80, true, std::nullopt),
                    Event(300'000, 5, true, 300'000 - ByteUs(5))}},
        // Bursts that fill 90% of the second: 100 ms of quiet between them
        // is enough.
        TimingCase{
            "full_bursts",
            {Event(60'000, 1, true, 60'000 - kByteUs), Tick(100'000), Event(149'000, 95, false, {}),
             Tick(200'000), Tick(300'000), Tick(400'000), Tick(500'000), Tick(600'000),
             Tick(700'000), Tick(800'000), Event(900'000, 719, false, {}),
             Event(1'000'000, 1, true, 1'000'000 - kByteUs)}},
        // The port opened in the middle of a burst: its bytes come within a
        // quiet line's time of the open, and its start is not seen.
        TimingCase{
            "opened_mid_burst",
            {Event(2'000, 2, false, {}), Event(30'000, 27, false, {}), Tick(100'000), Tick(200'000),
             Tick(300'000), Tick(400'000), Tick(500'000), Tick(600'000), Tick(700'000),
             Tick(800'000), Tick(900'000), Event(930'000, 1, true, 930'000 - kByteUs)}},
        // A gap of 40 ms inside a burst is no burst's end.
        TimingCase{"a_pause_inside_a_burst",
                   {Event(20'000, 1, false, {}), Event(60'000, 1, false, {}),
                    Event(61'000, 1, false, {}), Event(120'000, 1, true, 120'000 - kByteUs)}},
        // The program away (stopped, suspended, a handler blocked): what
        // waits may be old. The driver hands over its backlog in large
        // events, faster than the line carries; the line is live again once
        // an event finds little waiting, and its burst's start was not seen.
        TimingCase{"away_then_caught_up",
                   {Tick(100'000), Event(150'000, 1, true, 150'000 - kByteUs),
                    Event(6'150'000, 2048, true, std::nullopt, false),
                    Event(6'180'000, 1900, true, std::nullopt, false),
                    Event(6'200'000, 12, false, std::nullopt, true), Tick(6'300'000),
                    Tick(6'400'000), Event(6'450'000, 1, true, 6'450'000 - kByteUs)}},
        // A second's worth more than the line can carry, the program there
        // all along: a backlog handed over by the driver. A whole burst at
        // once after a quiet line is none (a receiver without a UART).
        TimingCase{"a_backlog",
                   {Tick(100'000), Event(150'000, 1, true, 150'000 - kByteUs),
                    Event(160'000, 1100, true, std::nullopt, false), Tick(200'000), Tick(300'000),
                    Tick(400'000), Tick(500'000), Tick(600'000), Tick(700'000), Tick(800'000),
                    Tick(900'000), Tick(1'000'000), Tick(1'100'000),
                    Event(1'160'000, 700, true, std::nullopt, true)}},
        // A tick late is the program away too; what it finds waiting then
        // is no quiet line.
        TimingCase{"a_late_tick",
                   {Tick(100'000), Event(150'000, 1, true, 150'000 - kByteUs), Tick(700'000),
                    Event(701'000, 600, false, std::nullopt, false),
                    Event(800'000, 1, true, 800'000 - kByteUs)}}),
    [](const ::testing::TestParamInfo<TimingCase>& c) { return std::string(c.param.name); });

TEST(BurstTiming, TellsWhereTheByteInHandStandsAndWhenTheLineIsQuiet) {
  BurstTiming timing;
  timing.Open({0, 0});
  timing.Event(10, {100'000, 0});
  EXPECT_EQ(timing.BytesBehind(), 9);
  EXPECT_EQ(timing.ArrivalSteadyUs(), 100'000 - ByteUs(9));
  for (int i = 0; i < 9; ++i) {
    timing.Take();
  }
  EXPECT_EQ(timing.BytesBehind(), 0);
  EXPECT_EQ(timing.ArrivalSteadyUs(), 100'000);
  // The last byte came a byte time before the event at the latest.
  EXPECT_FALSE(timing.Quiet(100'000 - kByteUs + 49'999));
  EXPECT_TRUE(timing.Quiet(100'000 - kByteUs + 50'001));
  EXPECT_EQ(timing.BytesPerSecond(), 960);
}

}  // namespace
