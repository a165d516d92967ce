// GPS reception's rule without a window: lines from bytes, which sentences
// count, the date, and the fifth and eighth of them. Bytes go in as the
// window feeds them: a sentence is counted and judged at its CR, before the
// line ends; a burst's end (the line quiet) finishes a sentence whose date
// did not come before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AfterTheVersion.h"
#include "FakeClock.h"
#include "GgaSentences.h"
#include "GpsReception.h"
#include "ScopedEnv.h"

namespace {

using Verdict = GpsReception::Verdict;

using test_support::At;
using test_support::Rmc;
using test_support::SameTime;
using test_support::Sentence;
using test_support::WithChecksum;
using test_support::Zda;

// A leap year the rule believes, and its 10 May as RMC gives it.
const WORD kYear = LeapYearAfterTheVersion();
const std::string kMay10 = DateField(kYear, 5, 10);
const std::string& kTail = test_support::kGgaTail;

class ThrowingClock final : public platform::Clock {
 public:
  SYSTEMTIME GetSystemTime() override { throw std::runtime_error("no time"); }
  BOOL SetSystemTime(const SYSTEMTIME& /*time*/) override {
    throw std::runtime_error("clock refused");
  }
};

class GpsReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override { reception.PortOpened({steady_, clock.NowUs()}); }

  // As the window does with each byte it reads; the verdicts in order.
  std::vector<Verdict> Feed(const std::string& bytes) {
    std::vector<Verdict> verdicts;
    for (const char c : bytes) {
      const std::int32_t ch = static_cast<unsigned char>(c);
      if (reception.EndsSentence(ch)) {
        reception.CountSentence();
        verdicts.push_back(reception.Judge(clock));
        if (verdicts.back().setClock) {
          Set();
        }
      }
      if (reception.TakeByte(ch)) {
        Set();
      }
    }
    return verdicts;
  }

  // A second's burst, all of it in one receive event, and the quiet line
  // after it; the window's ticks in between.
  std::vector<Verdict> Burst(const std::string& bytes) {
    Pass(steady_ + 1'000'000);
    if (reception.ReceiveEvent(static_cast<std::int32_t>(bytes.size()), {steady_, clock.NowUs()})) {
      Set();
    }
    std::vector<Verdict> verdicts = Feed(bytes);
    Pass(steady_ + 200'000);
    return verdicts;
  }

  // Time passes, the window ticking every 100 ms.
  void Pass(std::int64_t untilUs) {
    while (steady_ < untilUs) {
      steady_ = std::min(steady_ + 100'000, untilUs);
      if (reception.Tick(steady_, 0)) {
        Set();
      }
    }
  }

  // The setting the window makes when the reception says it is due.
  void Set() {
    ++settings;
    reception.SetClock(clock, false);
  }

  // Japan's zone: local time is UTC plus nine hours.
  const test_support::ScopedEnv zone{"TZ", "Asia/Tokyo"};
  platform::FakeClock clock{At(kYear, 5, 10, 3, 15, 21, 300)};
  GpsReception reception;
  int settings = 0;  // settings the reception asked for
  std::int64_t steady_ = 5'000'000;
};

TEST_F(GpsReceptionTest, ALineGrowsAcrossChunksUntilItsCr) {
  const std::string line = Sentence("031522.00");
  // LF and NUL never enter the line, wherever they fall.
  EXPECT_TRUE(Feed(std::string("$G\nN", 4) + std::string(1, '\0') + "G").empty());
  EXPECT_EQ(reception.gps_data, "$GNG");
  EXPECT_TRUE(Feed(line.substr(4)).empty());
  EXPECT_EQ(reception.gps_data, line);
  EXPECT_EQ(reception.recive_co, 0);

  const std::vector<Verdict> verdicts = Feed("\r\n");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].counts);
  EXPECT_TRUE(reception.gps_data.empty());
  EXPECT_EQ(reception.recive_co, 1);
  EXPECT_EQ(reception.time_set_count, 1);
  // As Japan reads it at once; once the burst is over, on the PC's day, half
  // a second in, for no date came.
  Pass(steady_ + 100'000);
  EXPECT_TRUE(SameTime(reception.gps_utc, At(kYear, 5, 10, 3, 15, 22, 500)));
  EXPECT_EQ(reception.gps_ji, 12);
  EXPECT_EQ(reception.gps_fun, 15);
  EXPECT_EQ(reception.gps_byou, 22);
}

TEST_F(GpsReceptionTest, ALineKeepsItsFirst255BytesAndACutSentenceNeverCounts) {
  // A sentence that fills the line exactly, its checksum last.
  const std::string body = "$GNGGA,031522.00" + kTail;
  const std::string full = WithChecksum(body + std::string(255 - 3 - body.size(), ','));
  ASSERT_EQ(full.size(), 255u);

  Feed(full);
  EXPECT_FALSE(reception.gps_data_cut);  // the limit itself is no cut
  Feed("X");
  EXPECT_EQ(reception.gps_data, full);  // the same bytes, but not the whole line
  EXPECT_TRUE(reception.gps_data_cut);
  std::vector<Verdict> verdicts = Feed("\r");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_FALSE(verdicts[0].counts);
  EXPECT_EQ(reception.recive_co, 1);
  EXPECT_EQ(reception.time_set_count, 0);
  EXPECT_TRUE(reception.gps_data.empty());
  EXPECT_FALSE(reception.gps_data_cut);

  verdicts = Feed(full + "\r");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].counts);

  // The GPS start drops a half line and its cut, and nothing else.
  Feed(full + "X");
  reception.StartLine();
  EXPECT_TRUE(reception.gps_data.empty());
  EXPECT_FALSE(reception.gps_data_cut);
  EXPECT_EQ(reception.recive_co, 2);
  EXPECT_EQ(reception.time_set_count, 1);
}

struct LineCase {
  const char* what;
  std::string line;
  bool sentence;  // a "$GNGGA" line: numbered in the log
  bool counts;    // its time counts
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.what; }

class LineTest : public GpsReceptionTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, OnlySentencesTheReceiverVouchesForCount) {
  const LineCase& c = GetParam();
  const std::vector<Verdict> verdicts = Feed(c.line + "\r\n");
  ASSERT_EQ(verdicts.size(), c.sentence ? 1u : 0u);
  if (c.sentence) {
    EXPECT_EQ(verdicts[0].counts, c.counts);
  }
  EXPECT_EQ(reception.recive_co, c.sentence ? 1 : 0);
  EXPECT_EQ(reception.time_set_count, c.counts ? 1 : 0);
  EXPECT_EQ(reception.gps_ji, c.counts ? 12 : 0);
  EXPECT_TRUE(reception.gps_data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"checksum holds", Sentence("031522.00"), true, true},
        LineCase{"no checksum", "$GNGGA,031522.00" + kTail, true, true},
        LineCase{"checksum fails", Sentence("031522.00").replace(10, 1, "9"), true, false},
        LineCase{"no fix", WithChecksum("$GNGGA,031522.00,,,,,0,00,99.99,,,,,,"), true, false},
        LineCase{"time field too short", Sentence("03152"), true, false},
        LineCase{"no time", Sentence(""), true, false},
        LineCase{"another tag", Sentence("031522.00", "$GPGGA"), false, false},
        LineCase{"tag in lower case", Sentence("031522.00", "$gngga"), false, false},
        LineCase{"something before the tag", "x" + Sentence("031522.00"), false, false},
        LineCase{"empty line", "", false, false}));

TEST_F(GpsReceptionTest, TheFifthSentenceThatCountsSetsTheClockAndTheEighthEnds) {
  clock.SetNow(At(kYear, 5, 10, 1, 0, 0, 250));
  std::vector<Verdict> verdicts;
  for (int i = 0; i < 8; ++i) {
    // One that does not count before each that does: only the latter move.
    for (const Verdict& v :
         Burst(Sentence("") + "\r\n" + Sentence("01000" + std::to_string(i) + ".00") + "\r\n")) {
      verdicts.push_back(v);
    }
    // No date came: the fifth's burst is set once it is over.
    EXPECT_EQ(settings, i >= 4 ? 1 : 0) << "after burst " << i + 1;
  }
  ASSERT_EQ(verdicts.size(), 16u);
  for (std::size_t k = 0; k < verdicts.size(); ++k) {
    SCOPED_TRACE(k);
    const bool counts = k % 2 == 1;
    const std::size_t nth = k / 2 + 1;
    EXPECT_EQ(verdicts[k].counts, counts);
    EXPECT_FALSE(verdicts[k].old);
    EXPECT_FALSE(verdicts[k].setClock);
    EXPECT_EQ(verdicts[k].ends, counts && nth == 8);
  }
  EXPECT_EQ(reception.recive_co, 16);
  EXPECT_EQ(reception.time_set_count, 8);
  // Set once, to the fifth's second, half a second in by the PC's clock as
  // its CR came; a setting moves the fake's clock, which the later
  // sentences' day then comes from.
  const std::vector<SYSTEMTIME> sets = clock.Sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(SameTime(sets[0], At(kYear, 5, 10, 1, 0, 4, 500)));
  EXPECT_EQ(reception.set_error, TRUE);

  // A new run counts from nothing again.
  reception.Reset();
  EXPECT_EQ(reception.recive_co, 0);
  EXPECT_EQ(reception.time_set_count, 0);
  EXPECT_EQ(reception.set_error, FALSE);
  EXPECT_TRUE(Feed(Sentence("010000.00") + "\r\n").at(0).counts);
  EXPECT_EQ(reception.time_set_count, 1);
}

TEST_F(GpsReceptionTest, ASentenceThatWaitedNeitherCountsNorSets) {
  clock.SetNow(At(kYear, 5, 10, 3, 15, 20, 0));
  // A second's worth of bytes behind it in its event, after a quiet line:
  // handled a second late at least. What came last counts.
  std::string padding;
  while (padding.size() < 960) {
    padding += WithChecksum("$GNTXT," + std::string(60, 'x')) + "\r\n";
  }
  const std::string backlog =
      Sentence("031520.00") + "\r\n" + padding + Sentence("031521.00") + "\r\n";
  Pass(steady_ + 1'500'000);
  ASSERT_FALSE(
      reception.ReceiveEvent(static_cast<std::int32_t>(backlog.size()), {steady_, clock.NowUs()}));
  std::vector<Verdict> verdicts = Feed(backlog);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_TRUE(verdicts[0].old);
  EXPECT_FALSE(verdicts[0].counts);
  EXPECT_TRUE(verdicts[1].counts);
  EXPECT_EQ(reception.time_set_count, 1);
  EXPECT_EQ(reception.gps_byou, 21);

  // The program away six seconds (stopped, suspended): what waited then is
  // old, however little of it there is behind each sentence.
  steady_ += 6'000'000;
  const std::string late = Sentence("031528.00") + "\r\n";
  const std::size_t cut = late.size() - 22;
  const std::string waited = Sentence("031527.00") + "\r\n" + late.substr(0, cut);
  reception.ReceiveEvent(static_cast<std::int32_t>(waited.size()), {steady_, clock.NowUs()});
  verdicts = Feed(waited);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].old);
  // Caught up, the event finding only what came on its way; but the line
  // it ends began while the program was away.
  steady_ += 20'000;
  reception.ReceiveEvent(static_cast<std::int32_t>(late.size() - cut), {steady_, clock.NowUs()});
  verdicts = Feed(late.substr(cut));
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].old);
  EXPECT_EQ(reception.time_set_count, 1);
  verdicts = Burst(Sentence("031530.00") + "\r\n");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].counts);
  EXPECT_EQ(reception.time_set_count, 2);
  EXPECT_EQ(settings, 0);
}

struct SettingCase {
  const char* name;
  bool ownTime;
  BOOL answer;
  SYSTEMTIME pc;          // the PC's clock, UTC
  const char* ddmmyy;     // the receiver's date in RMC before the sentence, or none
  SYSTEMTIME set;         // UTC
  std::int64_t offsetMs;  // set minus pc
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class SettingTest : public GpsReceptionTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingTest, WritesOneInstantAndKeepsTheAnswer) {
  const SettingCase& c = GetParam();
  clock.SetNow(c.pc);
  if (!c.ownTime) {
    Burst((c.ddmmyy != nullptr ? Rmc("150001.00", c.ddmmyy) + "\r\n" : std::string()) +
          Sentence("150001.00") + "\r\n");
  }
  clock.SetResult(c.answer);
  reception.set_error = c.answer == FALSE ? TRUE : FALSE;
  const GpsReception::Setting setting = reception.SetClock(clock, c.ownTime);
  ASSERT_EQ(clock.Sets().size(), 1u);
  EXPECT_TRUE(SameTime(clock.Sets()[0], c.set));
  EXPECT_EQ(reception.set_error, c.answer);
  EXPECT_EQ(setting.set, c.answer != FALSE);
  // How far off the PC was, whether the setting took or not.
  EXPECT_EQ(reception.clock_offset_ms, c.offsetMs);
  EXPECT_EQ(setting.offsetMs, c.offsetMs);
  EXPECT_FALSE(setting.timed);

  // A clock that throws leaves the last answer and offset standing.
  ThrowingClock throwing;
  const GpsReception::Setting thrown = reception.SetClock(throwing, c.ownTime);
  EXPECT_EQ(reception.set_error, c.answer);
  EXPECT_EQ(reception.clock_offset_ms, c.offsetMs);
  EXPECT_EQ(thrown.offsetMs, c.offsetMs);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingTest,
    ::testing::Values(
        // The sentence's second half a second in, a PC behind it or a day
        // ahead of it (the receiver's date holds); the PC's own time without
        // its fraction.
        SettingCase{"gps_set", false, TRUE, At(kYear, 5, 10, 14, 59, 59, 999), nullptr,
                    At(kYear, 5, 10, 15, 0, 1, 500), 1501},
        SettingCase{"gps_refused", false, FALSE, At(kYear, 5, 10, 14, 59, 59, 999), nullptr,
                    At(kYear, 5, 10, 15, 0, 1, 500), 1501},
        SettingCase{"gps_pc_a_day_ahead", false, TRUE, At(kYear, 5, 11, 15, 0, 1, 653),
                    kMay10.c_str(), At(kYear, 5, 10, 15, 0, 1, 500), -86'400'153},
        SettingCase{"own_set", true, TRUE, At(kYear, 5, 10, 14, 59, 59, 999), nullptr,
                    At(kYear, 5, 10, 14, 59, 59, 0), -999},
        SettingCase{"own_refused", true, FALSE, At(kYear, 5, 10, 14, 59, 59, 999), nullptr,
                    At(kYear, 5, 10, 14, 59, 59, 0), -999}),
    [](const ::testing::TestParamInfo<SettingCase>& c) { return std::string(c.param.name); });

// --- the date: one table of sentences and PC clocks to the decision -------

// A day counted from this version's first, as ddmmyy, as ZDA's fields and
// as a SYSTEMTIME.
std::chrono::year_month_day DayFromVersion(int days) {
  return std::chrono::year_month_day{
      std::chrono::sys_days{std::chrono::days{GpsReception::kVersionDay + days}}};
}
std::string Ddmmyy(const std::chrono::year_month_day& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u%02u%02d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()) % 100);
  return text;
}
std::string ZdaOn(const std::string& time, const std::chrono::year_month_day& d) {
  const std::string ddmmyy = Ddmmyy(d);
  return Zda(time, ddmmyy.substr(0, 2), ddmmyy.substr(2, 2),
             std::to_string(static_cast<int>(d.year())));
}
SYSTEMTIME AtDay(const std::chrono::year_month_day& d, WORD h, WORD m, WORD s, WORD ms) {
  return At(static_cast<WORD>(static_cast<int>(d.year())), static_cast<WORD>(unsigned(d.month())),
            static_cast<WORD>(unsigned(d.day())), h, m, s, ms);
}
std::string DayText(const std::chrono::year_month_day& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

const auto kToday = DayFromVersion(3);
const auto kEraEnd = DayFromVersion(1024 * 7);  // the first day past the era
// A clock battery died: the PC wakes up in 2001.
const SYSTEMTIME kDeadPc = At(2001, 3, 4, 5, 6, 7, 0);

// The time field of burst `k` of five, from 03:15:20, or up to a leap
// second, 23:59:60.
std::string TimeField(int k, bool leap) {
  if (leap) {
    return k < 4 ? "23595" + std::to_string(6 + k) + ".00" : "235960.00";
  }
  return "03152" + std::to_string(k) + ".00";
}

using DateLines = std::string (*)(const std::string& time);

struct DateCase {
  DateCase(const char* name_, SYSTEMTIME pc_, DateLines dateLines_, std::optional<SYSTEMTIME> set_,
           std::string refusal_ = {}, bool after_ = false, bool leap_ = false,
           std::string told_ = {})
      : name(name_),
        pc(pc_),
        dateLines(dateLines_),
        set(set_),
        refusal(std::move(refusal_)),
        after(after_),
        leap(leap_),
        told(std::move(told_)) {}

  const char* name;
  SYSTEMTIME pc;
  // The date lines sent with each GGA (its time field given), or none.
  DateLines dateLines;
  std::optional<SYSTEMTIME> set;  // UTC; none: the setting fails unasked
  std::string refusal;            // then: how the one line begins
  bool after;                     // the date lines after the GGA in its burst
  bool leap;                      // the fifth GGA at 23:59:60
  std::string told;               // the one thing told a person, if any
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << c.name; }

class DateTest : public GpsReceptionTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateTest, OnlyADateAndTimeThatCanBeRight) {
  const DateCase& c = GetParam();
  std::vector<std::string> told;
  reception.tell = [&told](const std::string& text) { told.push_back(text); };
  clock.SetNow(c.pc);
  std::vector<Verdict> verdicts;
  for (int k = 0; k < 5; ++k) {
    const std::string time = TimeField(k, c.leap);
    const std::string date = c.dateLines != nullptr ? c.dateLines(time) : "";
    const std::string gga = Sentence(time) + "\r\n";
    for (const Verdict& v : Burst(c.after ? gga + date : date + gga)) {
      verdicts.push_back(v);
    }
  }
  ASSERT_EQ(verdicts.size(), 5u);
  EXPECT_TRUE(verdicts.back().counts);
  // Set once its burst is over, whatever came before it: a date that
  // disagrees may still come.
  EXPECT_FALSE(verdicts.back().setClock);
  EXPECT_EQ(settings, 1);
  const auto pcMs = platform::SystemTimeToUnixMs(c.pc);
  if (c.set) {
    ASSERT_EQ(clock.Sets().size(), 1u) << reception.clock_refusal;
    EXPECT_TRUE(SameTime(clock.Sets()[0], *c.set));
    EXPECT_EQ(reception.set_error, TRUE);
    EXPECT_EQ(reception.clock_refusal, "");
    // The whole correction, years and all.
    EXPECT_EQ(reception.clock_offset_ms, *platform::SystemTimeToUnixMs(*c.set) - *pcMs);
  } else {
    EXPECT_TRUE(clock.Sets().empty()) << "a date that cannot be right was set";
    EXPECT_EQ(reception.set_error, FALSE);
    EXPECT_EQ(reception.clock_offset_ms, std::nullopt);
    EXPECT_EQ(reception.clock_refusal.rfind(c.refusal, 0), 0u) << reception.clock_refusal;
    EXPECT_NE(reception.clock_refusal.find(", and the receiver gave no date that can be right"),
              std::string::npos);
  }
  EXPECT_EQ(told, c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told});
}

const std::string kBefore = "the PC's date, 2001-03-04 (UTC), is before this version's, " +
                            DayText(DayFromVersion(0)) + " (UTC)";

INSTANTIATE_TEST_SUITE_P(
    Pcs, DateTest,
    ::testing::Values(
        // A dead clock battery: the receiver's date, from RMC or ZDA, before
        // the GGA or after it.
        DateCase{"dead_pc_rmc", kDeadPc,
                 [](const std::string& field) { return Rmc(field, Ddmmyy(kToday)) + "\r\n"; },
                 AtDay(kToday, 3, 15, 24, 500)},
        DateCase{"dead_pc_rmc_after", kDeadPc,
                 [](const std::string& field) { return Rmc(field, Ddmmyy(kToday)) + "\r\n"; },
                 AtDay(kToday, 3, 15, 24, 500), "", true},
        DateCase{"dead_pc_gprmc", kDeadPc,
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(kToday), "A", "$GPRMC") + "\r\n";
                 },
                 AtDay(kToday, 3, 15, 24, 500)},
        DateCase{"dead_pc_zda_after", kDeadPc,
                 [](const std::string& field) { return ZdaOn(field, kToday) + "\r\n"; },
                 AtDay(kToday, 3, 15, 24, 500), "", true},
        // The era's two ends: its first day and its last are dates.
        DateCase{
            "dead_pc_first_day", kDeadPc,
            [](const std::string& field) { return Rmc(field, Ddmmyy(DayFromVersion(0))) + "\r\n"; },
            AtDay(DayFromVersion(0), 3, 15, 24, 500)},
        DateCase{"dead_pc_last_day", kDeadPc,
                 [](const std::string& field) {
                   return ZdaOn(field, DayFromVersion(1024 * 7 - 1)) + "\r\n";
                 },
                 AtDay(DayFromVersion(1024 * 7 - 1), 3, 15, 24, 500)},
        // ... but not where it cannot be right, is not vouched for, or is
        // another second's: the PC's date is then wrong, and nothing is set.
        DateCase{"dead_pc_day_before_the_era", kDeadPc,
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(DayFromVersion(-1))) + "\r\n";
                 },
                 std::nullopt, kBefore},
        DateCase{"dead_pc_past_the_era", kDeadPc,
                 [](const std::string& field) { return ZdaOn(field, kEraEnd) + "\r\n"; },
                 std::nullopt, kBefore},
        DateCase{"dead_pc_week_rollover", kDeadPc,
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(DayFromVersion(3 - 1024 * 7))) + "\r\n";
                 },
                 std::nullopt, kBefore},
        DateCase{"dead_pc_rmc_void", kDeadPc,
                 [](const std::string& field) { return Rmc(field, Ddmmyy(kToday), "V") + "\r\n"; },
                 std::nullopt, kBefore},
        DateCase{"dead_pc_rmc_without_checksum", kDeadPc,
                 [](const std::string& field) {
                   const std::string rmc = Rmc(field, Ddmmyy(kToday));
                   return rmc.substr(0, rmc.find('*')) + "\r\n";
                 },
                 std::nullopt, kBefore},
        DateCase{"dead_pc_rmc_a_second_late", kDeadPc,
                 [](const std::string& field) {
                   std::string later = field;
                   later[5] = static_cast<char>(later[5] + 1);
                   return Rmc(later, Ddmmyy(kToday)) + "\r\n";
                 },
                 std::nullopt, kBefore},
        DateCase{"dead_pc_no_date", kDeadPc, nullptr, std::nullopt, kBefore},
        // Two dates for one second that disagree: neither, told once.
        DateCase{"dead_pc_dates_disagree", kDeadPc,
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(kToday)) + "\r\n" + ZdaOn(field, DayFromVersion(4)) +
                          "\r\n";
                 },
                 std::nullopt, kBefore, false, false,
                 "the receiver gave two dates for 03:15:20 UTC, " + DayText(kToday) +
                     " ($GNRMC) and " + DayText(DayFromVersion(4)) + " ($GNZDA): neither is taken"},
        // A date past the era is no date, and so no disagreement.
        DateCase{"rmc_then_zda_past_the_era", kDeadPc,
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(kToday)) + "\r\n" + ZdaOn(field, kEraEnd) + "\r\n";
                 },
                 AtDay(kToday, 3, 15, 24, 500)},
        // A PC a day off: the receiver's date wins over the nearest day.
        DateCase{"pc_a_day_ahead", AtDay(DayFromVersion(4), 3, 15, 0, 0),
                 [](const std::string& field) { return Rmc(field, Ddmmyy(kToday)) + "\r\n"; },
                 AtDay(kToday, 3, 15, 24, 500)},
        // A right PC: a receiver's date outside the era is ignored (a year
        // of 2263 or 9999, a week number rolled the wrong way), and without
        // one the nearest day holds.
        DateCase{"right_pc_old_capture", AtDay(kToday, 12, 0, 0, 0),
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(DayFromVersion(-2))) + "\r\n";
                 },
                 AtDay(kToday, 3, 15, 24, 500)},
        DateCase{"right_pc_zda_2263", AtDay(kToday, 3, 15, 0, 0),
                 [](const std::string& field) { return Zda(field, "17", "12", "2263") + "\r\n"; },
                 AtDay(kToday, 3, 15, 24, 500)},
        DateCase{"right_pc_zda_9999", AtDay(kToday, 3, 15, 0, 0),
                 [](const std::string& field) { return Zda(field, "31", "12", "9999") + "\r\n"; },
                 AtDay(kToday, 3, 15, 24, 500)},
        DateCase{"right_pc_rmc_rolled_ahead", AtDay(kToday, 3, 15, 0, 0),
                 [](const std::string& field) {
                   return Rmc(field, Ddmmyy(DayFromVersion(3 + 1024 * 7))) + "\r\n";
                 },
                 AtDay(kToday, 3, 15, 24, 500)},
        DateCase{"right_pc_no_date", AtDay(kToday, 3, 15, 0, 0), nullptr,
                 AtDay(kToday, 3, 15, 24, 500)},
        // A PC years on, inside the era: nothing tells it wrong.
        DateCase{"pc_years_on_no_date", AtDay(DayFromVersion(3 * 365), 3, 15, 0, 0), nullptr,
                 AtDay(DayFromVersion(3 * 365), 3, 15, 24, 500)},
        // A PC past the era, or before it, without a date: no date to keep.
        DateCase{"pc_past_the_era_no_date", AtDay(kEraEnd, 3, 15, 0, 0), nullptr, std::nullopt,
                 "the PC's date, " + DayText(kEraEnd) +
                     " (UTC), is past this version's era, which ends " +
                     DayText(DayFromVersion(1024 * 7 - 1)) + " (UTC)"},
        // On this version's first day at 08:00 in Tokyo the UTC day is the
        // one before: that is the day compared, and said.
        DateCase{"pc_before_the_first_utc_day", AtDay(DayFromVersion(-1), 23, 0, 0, 0), nullptr,
                 std::nullopt,
                 "the PC's date, " + DayText(DayFromVersion(-1)) +
                     " (UTC), is before this version's, " + DayText(DayFromVersion(0)) + " (UTC)"},
        // A leap second is set as the second before it, on its own day.
        DateCase{"leap_second", AtDay(kToday, 23, 59, 50, 0),
                 [](const std::string& field) { return Rmc(field, Ddmmyy(kToday)) + "\r\n"; },
                 AtDay(kToday, 23, 59, 59, 500), "", false, true}),
    [](const ::testing::TestParamInfo<DateCase>& c) { return std::string(c.param.name); });

}  // namespace
