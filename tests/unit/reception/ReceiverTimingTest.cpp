// The clock set from the receiver's timing, the whole way: a receiver that
// sends one burst a second some time after its UTC second, its bytes at
// 9600 bit/s, the receive events a window sees of them, the window's tick,
// and a PC whose clock is off by a known amount. The offset set must undo
// that amount to within a couple of milliseconds once the delay is known;
// without it, the half-second rule holds as it always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AfterTheVersion.h"
#include "GgaSentences.h"
#include "GpsReception.h"
#include "ScopedEnv.h"
#include "platform/Clock.h"

namespace {

using test_support::Rmc;
using test_support::Sentence;
using test_support::WithChecksum;

constexpr std::int64_t ByteUs(std::int64_t bytes) { return bytes * 10'000'000 / 9600; }
// How long after a byte's arrival the window handles its event: by then
// two more have come.
constexpr std::int64_t kLatencyUs = 2'500;
constexpr std::int64_t kTickUs = 100'000;
constexpr std::int64_t kSecondUs = 1'000'000;
// The receiver's first second: 10 May of a year the rule believes,
// 03:15:20 UTC, at 0 on the monotonic clock.
const WORD kYear = LeapYearAfterTheVersion();
const std::int64_t kFirstSecond =
    platform::SystemTimeToUnixMs(test_support::At(kYear, 5, 10, 3, 15, 20, 0)).value_or(0) / 1000;
constexpr int kFirstSecondOfDay = 3 * 3600 + 15 * 60 + 20;

// The PC's clock: the true time plus its error, moved only by a setting.
class LineClock final : public platform::Clock {
 public:
  explicit LineClock(std::int64_t errorUs) : errorUs_(errorUs) {}
  void At(std::int64_t steadyUs) { steadyUs_ = steadyUs; }

  std::int64_t NowUs() override { return kFirstSecond * 1'000'000 + steadyUs_ + errorUs_; }
  SYSTEMTIME GetSystemTime() override {
    return platform::UnixMsToSystemTime(NowUs() / 1000).value_or(SYSTEMTIME{});
  }
  BOOL SetSystemTime(const SYSTEMTIME& /*utc*/) override { return FALSE; }
  BOOL SetSystemTimeRelative(std::int64_t offsetUs) override {
    offsets.push_back(offsetUs);
    return TRUE;
  }
  std::vector<std::int64_t> offsets;

 private:
  std::int64_t errorUs_;
  std::int64_t steadyUs_ = 0;
};

// "hhmmss.00" of the receiver's second `k`.
std::string TimeField(int k) {
  const int s = kFirstSecondOfDay + k;
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d.00", s / 3600, s / 60 % 60, s % 60);
  return text;
}

struct Receiver {
  Receiver(std::int64_t phaseUs_, int fill_, std::set<int> missing_ = {},
           std::map<int, std::int64_t> lateUs_ = {}, bool dateLast_ = false)
      : phaseUs(phaseUs_),
        fill(fill_),
        missing(std::move(missing_)),
        lateUs(std::move(lateUs_)),
        dateLast(dateLast_) {}

  std::int64_t phaseUs;                // from its second to its burst's first byte
  int fill;                            // how much of the second its burst takes, in %
  std::set<int> missing;               // seconds with no burst at all
  std::map<int, std::int64_t> lateUs;  // seconds whose burst starts later still
  bool dateLast;
};

// Second `k`'s burst: RMC and GGA (in the receiver's order) and lines of
// padding up to its share of the second.
std::string Burst(const Receiver& r, int k) {
  const std::string rmc = Rmc(TimeField(k), DateField(kYear, 5, 10)) + "\r\n";
  const std::string gga = Sentence(TimeField(k)) + "\r\n";
  std::string burst = r.dateLast ? gga : rmc + gga;
  const std::size_t size = static_cast<std::size_t>(960 * r.fill / 100);
  while (burst.size() + (r.dateLast ? rmc.size() : 0) + 20 < size) {
    const std::size_t room = size - burst.size() - (r.dateLast ? rmc.size() : 0);
    const std::string pad(std::min<std::size_t>(room - 12, 70), 'x');
    burst += WithChecksum("$GNTXT," + pad) + "\r\n";
  }
  return r.dateLast ? burst + rmc : burst;
}

struct LineCase {
  LineCase(const char* name_, Receiver receiver_, std::optional<std::int32_t> delayMs_,
           std::int64_t pcErrorUs_, std::int64_t openUs_ = -300'000, bool timed_ = true)
      : name(name_),
        receiver(std::move(receiver_)),
        delayMs(delayMs_),
        pcErrorUs(pcErrorUs_),
        openUs(openUs_),
        timed(timed_) {}

  const char* name;
  Receiver receiver;
  std::optional<std::int32_t> delayMs;
  std::int64_t pcErrorUs;  // the PC's clock minus the true time
  std::int64_t openUs;     // when the port opened
  // The setting is by the delay (else by the half-second rule).
  bool timed;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// A window's view of the line: an event a little after the first byte that
// waits, finding every byte that came by then; a tick every 100 ms.
class Window {
 public:
  Window(GpsReception& reception, LineClock& clock) : reception_(reception), clock_(clock) {}

  void Open(std::int64_t atUs) {
    Now(atUs);
    nextTick_ = atUs + kTickUs;
    reception_.PortOpened({atUs, clock_.NowUs()});
  }

  // Bytes reaching the line's end, each at its time, in order, until the
  // run ends (the window closes the port then).
  void Play(const std::vector<std::pair<std::int64_t, char>>& bytes) {
    std::size_t next = 0;
    while (next < bytes.size() && !ends_) {
      const std::int64_t eventAt = bytes[next].first + kLatencyUs;
      TicksUntil(eventAt);
      std::size_t end = next;
      while (end < bytes.size() && bytes[end].first <= eventAt) {
        ++end;
      }
      Now(eventAt);
      if (reception_.ReceiveEvent(static_cast<std::int32_t>(end - next),
                                  {eventAt, clock_.NowUs()})) {
        Set();
      }
      for (; next < end && !ends_; ++next) {
        const std::int32_t ch = static_cast<unsigned char>(bytes[next].second);
        if (reception_.EndsSentence(ch)) {
          reception_.CountSentence();
          const GpsReception::Verdict verdict = reception_.Judge(clock_);
          if (verdict.setClock) {
            Set();
          }
          ends_ = ends_ || verdict.ends;
        }
        if (reception_.TakeByte(ch)) {
          Set();
        }
      }
    }
    TicksUntil(bytes.empty() ? nextTick_ : bytes.back().first + 2 * kTickUs);
  }

  std::optional<GpsReception::Setting> setting;
  bool ended() const { return ends_; }

 private:
  void Now(std::int64_t atUs) { clock_.At(atUs); }
  void TicksUntil(std::int64_t atUs) {
    for (; nextTick_ < atUs; nextTick_ += kTickUs) {
      Now(nextTick_);
      if (reception_.Tick(nextTick_, 0)) {
        Set();
      }
    }
  }
  void Set() { setting = reception_.SetClock(clock_, false); }

  GpsReception& reception_;
  LineClock& clock_;
  std::int64_t nextTick_ = 0;
  bool ends_ = false;
};

// Every byte of seconds 0 to `seconds` - 1 with the time it reaches the line's end.
std::vector<std::pair<std::int64_t, char>> Line(const Receiver& r, int seconds) {
  std::vector<std::pair<std::int64_t, char>> bytes;
  for (int k = 0; k < seconds; ++k) {
    if (r.missing.count(k) != 0) {
      continue;
    }
    const auto late = r.lateUs.find(k);
    const std::int64_t start =
        k * kSecondUs + r.phaseUs + (late != r.lateUs.end() ? late->second : 0);
    const std::string burst = Burst(r, k);
    for (std::size_t j = 0; j < burst.size(); ++j) {
      bytes.emplace_back(start + ByteUs(static_cast<std::int64_t>(j) + 1), burst[j]);
    }
  }
  return bytes;
}

class ReceiverTimingTest : public ::testing::TestWithParam<LineCase> {
 protected:
  const test_support::ScopedEnv zone_{"TZ", "UTC"};
};

TEST_P(ReceiverTimingTest, TheOffsetSetUndoesThePcsErrorToTheMillisecond) {
  const LineCase& c = GetParam();
  LineClock clock(c.pcErrorUs);
  GpsReception reception;
  reception.SetReceiverDelay(c.delayMs);
  Window window(reception, clock);
  window.Open(c.openUs);
  window.Play(Line(c.receiver, 12));

  ASSERT_TRUE(window.setting.has_value()) << "the clock was never set";
  ASSERT_EQ(clock.offsets.size(), 1u);
  EXPECT_TRUE(window.setting->set);
  EXPECT_EQ(window.setting->timed, c.timed);
  if (c.timed) {
    // The first byte is placed where its start bit began, to within the
    // time between the last byte the event found and the event.
    EXPECT_NEAR(static_cast<double>(clock.offsets[0]), static_cast<double>(-c.pcErrorUs),
                static_cast<double>(ByteUs(1)));
  } else {
    // The half-second rule: half a second after the fifth counted GGA's
    // second, at its CR, which is handled at most kLatencyUs after it came.
    const Receiver& r = c.receiver;
    int counted = 0;
    int fifth = 0;
    for (int k = 0; counted < 5; ++k) {
      counted += r.missing.count(k) == 0 && k * kSecondUs + r.phaseUs > c.openUs ? 1 : 0;
      fifth = k;
    }
    const std::string burst = Burst(r, fifth);
    const std::size_t cr = burst.find("\r", burst.find("$GNGGA"));
    const auto late = r.lateUs.find(fifth);
    const std::int64_t crAt = fifth * kSecondUs + r.phaseUs +
                              (late != r.lateUs.end() ? late->second : 0) +
                              ByteUs(static_cast<std::int64_t>(cr) + 1) + kLatencyUs;
    const std::int64_t expected = fifth * kSecondUs + 500'000 - crAt - c.pcErrorUs;
    EXPECT_GE(clock.offsets[0], expected);
    EXPECT_LE(clock.offsets[0], expected + kLatencyUs);
  }
  EXPECT_TRUE(window.ended()) << "the eighth sentence never came";
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ReceiverTimingTest,
    ::testing::Values(
        // A u-blox: early, a short burst; a PC 2.345 s behind.
        LineCase{"early_short_bursts", {150'000, 20}, 150, -2'345'000},
        // Bursts that fill 90% of the second, late after it; a PC ahead.
        LineCase{"late_full_bursts", {50'000, 90}, 50, 1'234'567},
        LineCase{"a_bridge_that_sends_late", {840'000, 15}, 840, 0},
        // The port opened in the middle of a burst: that one is not timed.
        LineCase{"opened_mid_burst", {150'000, 40}, 150, 3'000, 200'000},
        // A burst that never came, and one that came 200 ms late: the median
        // leaves the late one out.
        LineCase{"a_missing_burst", {400'000, 30, {2}}, 400, -50'000},
        LineCase{"a_late_burst_among_five", {400'000, 30, {}, {{3, 200'000}}}, 400, -50'000},
        // The date after the GGA: the setting waits for it, and loses no time.
        LineCase{"date_last", {300'000, 25, {}, {}, true}, 300, 7'000},
        // A PC whose clock is hours off, by the receiver's date.
        LineCase{"pc_hours_off", {150'000, 20}, 150, -(5 * 3600 + 7) * 1'000'000LL},
        // Without the delay, the half-second rule as ever.
        LineCase{"no_delay", {150'000, 20}, std::nullopt, -2'345'000, -300'000, false},
        LineCase{"no_delay_late_receiver", {700'000, 20}, std::nullopt, 0, -300'000, false},
        // Bursts with no quiet line between them: nothing to time them by.
        LineCase{"no_quiet_line", {0, 100}, 200, -2'000, 100'000, false}),
    [](const ::testing::TestParamInfo<LineCase>& c) { return std::string(c.param.name); });

TEST(ReceiverCalibration, MeasuresTheDelayAgainstARightClock) {
  const test_support::ScopedEnv zone{"TZ", "UTC"};
  LineClock clock(0);
  GpsReception reception;
  reception.Calibrate(8);
  Window window(reception, clock);
  window.Open(-300'000);
  window.Play(Line(Receiver{437'000, 30, {}, {{5, 60'000}}}, 12));
  ASSERT_NE(reception.calibration(), nullptr);
  EXPECT_TRUE(reception.calibration()->Done());
  EXPECT_TRUE(window.ended()) << "the run ends once the bursts are measured";
  EXPECT_FALSE(window.setting.has_value()) << "a calibration sets nothing";
  const CalibrationResult result = reception.calibration()->Result();
  EXPECT_EQ(result.bursts, 8);
  EXPECT_EQ(result.DelayMs(), 437);
  // The late one is the widest of the middle 90% of eight.
  EXPECT_NEAR(static_cast<double>(result.spreadUs), 30'000, 1000);
}

}  // namespace
