// The pure rules of GPS reception: time pieces, checksums, which sentences
// count, the nearest day, the receiver's date and the offset told.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "ClockText.h"
#include "GgaSentences.h"
#include "Sentences.h"

namespace {

// Two characters of a time field and the number they stand for.
struct PieceCase {
  std::u16string piece;
  std::uint16_t value;
};

class TwoDigitTest : public ::testing::TestWithParam<PieceCase> {};

// Zero is the answer both for "00" and for text that is no number, so the value alone can't show
// that a piece was bad. TimeFieldOk is the check that tells the two apart.
TEST_P(TwoDigitTest, DigitsOnlyElseZero) {
  EXPECT_EQ(TwoDigitValue(GetParam().piece), GetParam().value);
}

// The length must be exactly two, and both characters must be ASCII digits. The full-width ３ is a
// single UTF-16 unit, so u"３1" has the right length and is turned down for its character alone.
INSTANTIATE_TEST_SUITE_P(Pieces, TwoDigitTest,
                         ::testing::Values(PieceCase{u"03", 3}, PieceCase{u"15", 15},
                                           PieceCase{u"00", 0}, PieceCase{u"99", 99},
                                           PieceCase{u"AB", 0}, PieceCase{u"1A", 0},
                                           PieceCase{u" 3", 0}, PieceCase{u"-1", 0},
                                           PieceCase{u"+1", 0}, PieceCase{u"３1", 0},
                                           PieceCase{u"1", 0}, PieceCase{u"", 0},
                                           PieceCase{u"123", 0}));

// A whole sentence as received, with or without its checksum, and whether it may pass.
struct ChecksumCase {
  std::string sentence;
  bool ok;
};

void PrintTo(const ChecksumCase& c, std::ostream* out) { *out << c.sentence; }

class ChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

// The checksum is the XOR of the characters between "$" and "*", written as two hex digits. For
// "$GP*17" that is 0x47 for G and 0x50 for P, which give 0x17.
TEST_P(ChecksumTest, StatedChecksumMustMatch) {
  EXPECT_EQ(NmeaChecksumOk(GetParam().sentence), GetParam().ok);
}

// Ends before the "*", so that each case can add its own checksum. Its right one is 7F, and a
// change to any character here can make the cases that rely on *7F fail.
const std::string kExample =
    "$GNGGA,031522.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,";

// Hex digits match in either case, and exactly two of them must end the sentence: even a trailing
// space fails. In the changed sentence, 031532 stands for 031522; '2' and '3' differ in the lowest
// bit, so its XOR is 7E and the stated 7F is wrong.
INSTANTIATE_TEST_SUITE_P(
    Sentences, ChecksumTest,
    ::testing::Values(ChecksumCase{kExample + "*7F", true}, ChecksumCase{kExample + "*7f", true},
                      ChecksumCase{kExample + "*7E", false}, ChecksumCase{kExample + "*00", false},
                      // One character changed in transit.
                      ChecksumCase{"$GNGGA,031532.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,"
                                   "39.6,M,,*7F",
                                   false},
                      // No "*" at all: nothing to hold against.
                      ChecksumCase{kExample, true}, ChecksumCase{"", true},
                      ChecksumCase{"$GP*17", true}, ChecksumCase{"$GP*18", false},
                      // A "*" that is no checksum vouches for nothing.
                      ChecksumCase{kExample + "*", false}, ChecksumCase{kExample + "*7", false},
                      ChecksumCase{kExample + "*ZZ", false}, ChecksumCase{kExample + "*7G", false},
                      ChecksumCase{kExample + "*7F ", false},
                      ChecksumCase{kExample + "*7F0", false},
                      ChecksumCase{"$GNGGA,03*1522.00*7F", false}));

// The time field of a sentence, hhmmss with an optional fraction, and whether it is a time of day.
struct TimeCase {
  std::u16string field;
  bool ok;
};

class TimeFieldRuleTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeFieldRuleTest, SixDigitsOfATimeOfDayAndAFraction) {
  EXPECT_EQ(TimeFieldOk(GetParam().field), GetParam().ok);
}

// A point must be followed by at least one digit, and nothing but digits: "031522." and
// "031522.0a" both fail. Hours end at 23 and minutes at 59. Seconds may be 60 only when hour and
// minute are 23 and 59, so a garbled 205560 isn't taken for a leap second.
INSTANTIATE_TEST_SUITE_P(
    Fields, TimeFieldRuleTest,
    ::testing::Values(TimeCase{u"031522.00", true}, TimeCase{u"031522", true},
                      TimeCase{u"000000.000", true}, TimeCase{u"235959.9", true},
                      // A leap second, at 23:59 alone.
                      TimeCase{u"235960.00", true}, TimeCase{u"225960.00", false},
                      TimeCase{u"205560", false}, TimeCase{u"000060", false},
                      TimeCase{u"240000.00", false}, TimeCase{u"236000.00", false},
                      TimeCase{u"235961.00", false}, TimeCase{u"849999", false},
                      TimeCase{u"ABCDEF", false}, TimeCase{u"03152", false}, TimeCase{u"", false},
                      TimeCase{u"031522.", false}, TimeCase{u"031522,00", false},
                      TimeCase{u"031522.0a", false}, TimeCase{u"0315220", false},
                      TimeCase{u"+31522", false}, TimeCase{u"０31522", false}));

// A sentence, whether it was cut short on the way in, and whether its time may be used.
struct CountCase {
  std::string sentence;
  bool cut;
  bool counts;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.sentence << (c.cut ? " (cut)" : "");
}

class SentenceCountsTest : public ::testing::TestWithParam<CountCase> {};

// A cut sentence is turned down even when its checksum matches, so the caller has to pass the flag
// on truthfully; the text alone doesn't show it.
TEST_P(SentenceCountsTest, OnlyWhatTheReceiverVouchesFor) {
  EXPECT_EQ(SentenceCounts(GetParam().sentence, GetParam().cut), GetParam().counts);
}

// A sentence without a checksum still counts here, while DateOfSentence demands one. The fix
// quality is the sixth field after the tag and may be the last thing in the sentence: "E,4"
// counts, but "E," and "E" do not. Text after the quality is not needed, so short sentences are
// enough for these cases.
INSTANTIATE_TEST_SUITE_P(
    Sentences, SentenceCountsTest,
    ::testing::Values(
        CountCase{kExample + "*7F", false, true}, CountCase{kExample, false, true},
        CountCase{kExample + "*7F", true, false}, CountCase{kExample + "*7E", false, false},
        CountCase{kExample + "*ZZ", false, false},
        CountCase{"$GNGGA,ABCDEF,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,", false,
                  false},
        // Fix quality: 0 is no fix, and missing says nothing.
        CountCase{"$GNGGA,031522.00,,,,,0,00,99.99,,,,,,*7F", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,0,08", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E", false, false},
        // Differential and RTK fixes count, and the checksum is no field.
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,4", false, true},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,2,08", false, true},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,6,08", false, true},
        // Manual input and simulation: a time no satellite gave.
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,7,08", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,8,00", false, false},
        // A fix quality is one digit as the receiver writes it.
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,00,08", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,01,08", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,X,08", false, false},
        CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,9,08", false, false},
        // The tag is "$GNGGA" and no more.
        CountCase{"$GNGGAXYZ,031522.00,3541.12345,N,13945.67890,E,1,08", false, false},
        CountCase{"$GNGGA", false, false},
        // Seconds 60 at 23:59 alone.
        CountCase{"$GNGGA,235960.00,3541.12345,N,13945.67890,E,1,08", false, true},
        CountCase{"$GNGGA,205560.00,3541.12345,N,13945.67890,E,1,08", false, false}));

// A time field and its second within the day, counted from midnight.
struct SecondCase {
  std::u16string field;
  std::int32_t second;
};

class SecondOfDayTest : public ::testing::TestWithParam<SecondCase> {};

TEST_P(SecondOfDayTest, ALeapSecondIsTheSecondBefore) {
  EXPECT_EQ(SecondOfDay(GetParam().field), GetParam().second);
}

// 03:15:22 is 10,800 + 900 + 22 = 11,722. A leap second would come to 86,400, which is the next
// day's midnight, so it is held at 86,399 and the result stays inside its own day.
INSTANTIATE_TEST_SUITE_P(Fields, SecondOfDayTest,
                         ::testing::Values(SecondCase{u"000000", 0},
                                           SecondCase{u"031522.00", 3 * 3600 + 15 * 60 + 22},
                                           SecondCase{u"235959", 86'399},
                                           SecondCase{u"235960.00", 86'399}));

// Days since 1970 of a date.
std::int64_t Day(int y, unsigned mo, unsigned d) {
  using namespace std::chrono;
  // The conversion doesn't refuse a day the month lacks: 29 February 2023 would quietly become 1
  // March. The dates passed in have to be real ones.
  return sys_days{year{y} / month{mo} / day{d}}.time_since_epoch().count();
}

// Milliseconds since 1970 of a UTC date and time.
std::int64_t Ms(int y, unsigned mo, unsigned d, std::int64_t timeOfDayMs) {
  // The time of day is added forwards for negative days too: 23:00 on 31 December 1969 is day -1,
  // so -86,400,000 + 82,800,000 = -3,600,000.
  return Day(y, mo, d) * 86'400'000LL + timeOfDayMs;
}

// The PC's instant in milliseconds since 1970, the GPS time in milliseconds since midnight, and
// the instant that the two together must give.
struct InstantCase {
  std::int64_t pc;
  std::int64_t gpsTimeOfDay;
  std::int64_t expected;
};

// Milliseconds in an hour, a minute and a second, so that 12 * H + 15 * M + 500 reads as
// 12:15:00.500.
constexpr std::int64_t H = 3600 * 1000;
constexpr std::int64_t M = 60 * 1000;
constexpr std::int64_t S = 1000;

class NearestInstantTest : public ::testing::TestWithParam<InstantCase> {};

// GPS time comes without a date here, so the day is borrowed from the PC's clock. That gives the
// right day only while the PC is less than twelve hours off.
TEST_P(NearestInstantTest, GpsTimeGoesOnTheNearestDay) {
  EXPECT_EQ(NearestInstant(GetParam().pc, GetParam().gpsTimeOfDay), GetParam().expected);
}

// With the PC at 23:59:59 and GPS at 00:00:01.500, the same day would be almost 24 hours back and
// the next day is 2.5 seconds ahead, so the next day wins. Exactly twelve hours apart stays on the
// PC's day, in both directions; one millisecond more, as with 12:00:00.501 against 00:00:00.500,
// moves to the other day. For instants before 1970 the day must be rounded down: -82,800,000
// divided by 86,400,000 truncates to 0, but the day is -1.
INSTANTIATE_TEST_SUITE_P(
    Days, NearestInstantTest,
    ::testing::Values(
        // Same day, near and up to twelve hours apart either way.
        InstantCase{Ms(2024, 5, 10, 12 * H), 12 * H + 15 * M + 500,
                    Ms(2024, 5, 10, 12 * H + 15 * M + 500)},
        InstantCase{Ms(2024, 5, 10, 0), 12 * H, Ms(2024, 5, 10, 12 * H)},
        InstantCase{Ms(2024, 5, 10, 23 * H + 59 * M + 59 * S), 11 * H + 59 * M + 59 * S,
                    Ms(2024, 5, 10, 11 * H + 59 * M + 59 * S)},
        // PC just before midnight, GPS just after: the next day.
        InstantCase{Ms(2024, 5, 10, 23 * H + 59 * M + 59 * S), 1 * S + 500,
                    Ms(2024, 5, 11, 1 * S + 500)},
        InstantCase{Ms(2024, 2, 28, 23 * H + 59 * M + 59 * S), 1 * S + 500,
                    Ms(2024, 2, 29, 1 * S + 500)},
        InstantCase{Ms(2023, 2, 28, 23 * H + 59 * M + 59 * S), 1 * S + 500,
                    Ms(2023, 3, 1, 1 * S + 500)},
        InstantCase{Ms(2024, 12, 31, 23 * H + 59 * M + 59 * S), 1 * S + 500,
                    Ms(2025, 1, 1, 1 * S + 500)},
        // PC just after midnight, GPS just before: the day before.
        InstantCase{Ms(2024, 5, 11, 400), 23 * H + 59 * M + 59 * S + 500,
                    Ms(2024, 5, 10, 23 * H + 59 * M + 59 * S + 500)},
        InstantCase{Ms(2024, 3, 1, 10 * S), 23 * H + 59 * M + 59 * S + 500,
                    Ms(2024, 2, 29, 23 * H + 59 * M + 59 * S + 500)},
        InstantCase{Ms(2100, 3, 1, 10 * S), 23 * H + 59 * M + 59 * S + 500,
                    Ms(2100, 2, 28, 23 * H + 59 * M + 59 * S + 500)},
        // Just over twelve hours is the other day.
        InstantCase{Ms(2024, 5, 10, 11 * H + 59 * M + 59 * S), 23 * H + 59 * M + 59 * S + 500,
                    Ms(2024, 5, 9, 23 * H + 59 * M + 59 * S + 500)},
        InstantCase{Ms(2024, 5, 10, 12 * H + 501), 500, Ms(2024, 5, 11, 500)},
        // Before 1970 the days still begin at midnight.
        InstantCase{Ms(1969, 12, 31, 23 * H), 1 * H, Ms(1970, 1, 1, 1 * H)},
        InstantCase{Ms(1969, 12, 31, 1 * H), 2 * H, Ms(1969, 12, 31, 2 * H)}));

// A sentence, whether it was cut, and the date it must give; nullopt where it must give none.
struct DateCase {
  std::string line;
  bool cut;
  std::optional<ReceiverDate> date;
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << c.line << (c.cut ? " (cut)" : ""); }

class DateOfSentenceTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateOfSentenceTest, OnlyADateTheReceiverVouchesFor) {
  const auto date = DateOfSentence(GetParam().line, GetParam().cut);
  // An assertion, not an expectation: it leaves the test on a mismatch, so the expected date below
  // is never read when there is none.
  ASSERT_EQ(date.has_value(), GetParam().date.has_value());
  if (date) {
    EXPECT_EQ(date->day, GetParam().date->day);
    EXPECT_EQ(date->second, GetParam().date->second);
    // The tag is checked against the line itself, not against the expected date. That is why cases
    // may leave the sentence in ReceiverDate empty, or use kThird for lines with other tags.
    EXPECT_EQ(date->sentence, GetParam().line.substr(0, 6));
  }
}

using test_support::Rmc;
using test_support::WithChecksum;
using test_support::Zda;

// A day of this version's era, counted from its first, as RMC and ZDA
// write it.
std::int64_t EraDay(std::int64_t days) { return VersionEra().first + days; }
// Turns a count of days since 1970 back into a calendar date, the reverse of Day.
std::chrono::year_month_day Ymd(std::int64_t day) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}};
}
// The date as RMC writes it, with two digits each for day, month and year: 20 December 2026 is
// 201226. The century is lost, so the reader has to get it from the era. The era's 7,168 days are
// under twenty years, so a two-digit year fits into it only once.
std::string Ddmmyy(std::int64_t day) {
  const auto d = Ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%02u%02u%02d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()) % 100);
  return text;
}
// ZDA carries day, month and a four-digit year as separate fields, so it can name dates far
// outside the era that RMC could not express.
std::string ZdaOn(const std::string& time, std::int64_t day, const std::string& tag = "$GNZDA") {
  const auto d = Ymd(day);
  char dd[4];
  char mm[4];
  std::snprintf(dd, sizeof dd, "%02u", static_cast<unsigned>(d.day()));
  std::snprintf(mm, sizeof mm, "%02u", static_cast<unsigned>(d.month()));
  return Zda(time, dd, mm, std::to_string(static_cast<int>(d.year())), tag);
}

// The second of the day for the time used in most date cases, 11,722.
constexpr std::int32_t kAt = 3 * 3600 + 15 * 60 + 22;  // 03:15:22
// Built while the program's globals are being initialised, as is kThird. VersionEra and Rmc must
// therefore not depend on globals of another source file that are set up at run time, since the
// order between files isn't fixed.
const std::string kRmc = Rmc("031522.00", Ddmmyy(EraDay(3)));
const ReceiverDate kThird{EraDay(3), kAt, "$GNRMC"};

// The first 29 February of the era.
std::int64_t LeapDay() {
  // The loop has no end of its own, but 29 February comes back after eight years at the latest,
  // even across a century year without one. The era is more than twice that long, so the day found
  // still lies inside it.
  for (std::int64_t day = EraDay(0);; ++day) {
    if (Ymd(day).month() == std::chrono::February && Ymd(day).day() == std::chrono::day{29}) {
      return day;
    }
  }
}

// Dates that must be accepted are counted from the era, so they move with it; fixed dates serve
// only for lines that must be refused. The era's end is exclusive: end - 1 is accepted and end is
// not. The wrong checksum is made by replacing the last digit with 0, or with 1 if it was 0
// already, so it differs whatever the date. The tag must match in upper case, at the very start of
// the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, DateOfSentenceTest,
    ::testing::Values(
        // RMC of any talker with status A, ZDA; with their checksums.
        DateCase{kRmc, false, kThird},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3)), "A", "$GPRMC"), false, kThird},
        DateCase{Rmc("031522", Ddmmyy(EraDay(3)), "A", "$GARMC"), false, kThird},
        DateCase{ZdaOn("031522.00", EraDay(3)), false, kThird},
        DateCase{ZdaOn("031522.00", EraDay(3), "$GPZDA"), false, kThird},
        DateCase{Rmc("000000.00", Ddmmyy(LeapDay())), false, ReceiverDate{LeapDay(), 0, ""}},
        // A leap second is the second before it, on its own day.
        DateCase{Rmc("235960.00", Ddmmyy(EraDay(14))), false, ReceiverDate{EraDay(14), 86'399, ""}},
        // This version's era, to its ends: from its first day, 1024 weeks.
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(0))), false, ReceiverDate{EraDay(0), kAt, ""}},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(-1))), false, std::nullopt},
        DateCase{ZdaOn("031522.00", VersionEra().end - 1), false,
                 ReceiverDate{VersionEra().end - 1, kAt, ""}},
        DateCase{ZdaOn("031522.00", VersionEra().end), false, std::nullopt},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3 - 1024 * 7))), false, std::nullopt},
        DateCase{Zda("031522.00", "17", "12", "2099"), false, std::nullopt},
        DateCase{Zda("031522.00", "17", "12", "2263"), false, std::nullopt},
        DateCase{Zda("031522.00", "31", "12", "9999"), false, std::nullopt},
        // Status V, or no status: the receiver vouches for nothing.
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3)), "V"), false, std::nullopt},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3)), ""), false, std::nullopt},
        // Cut, no checksum or a wrong one, a time that is none, a date that
        // is none.
        DateCase{kRmc, true, std::nullopt},
        DateCase{kRmc.substr(0, kRmc.find('*')), false, std::nullopt},
        DateCase{kRmc.substr(0, kRmc.size() - 1) + (kRmc.back() == '0' ? "1" : "0"), false,
                 std::nullopt},
        DateCase{Rmc("ABCDEF", Ddmmyy(EraDay(3))), false, std::nullopt},
        DateCase{Rmc("205560.00", Ddmmyy(EraDay(3))), false, std::nullopt},
        DateCase{Rmc("031522.00", "311126"), false, std::nullopt},
        DateCase{Rmc("031522.00", "290223"), false, std::nullopt},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3)) + "0"), false, std::nullopt},
        DateCase{Rmc("031522.00", ""), false, std::nullopt},
        DateCase{Rmc("031522.00", "20 226"), false, std::nullopt},
        DateCase{Rmc("031522.00", "20122X"), false, std::nullopt},
        DateCase{Zda("031522.00", "20", "13", "2026"), false, std::nullopt},
        DateCase{Zda("031522.00", "20", "12", "26"), false, std::nullopt},
        DateCase{Zda("031522.00", "", "", ""), false, std::nullopt},
        // Other sentences, and RMC written otherwise.
        DateCase{test_support::Sentence("031522.00"), false, std::nullopt},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3)), "A", "$gnrmc"), false, std::nullopt},
        DateCase{Rmc("031522.00", Ddmmyy(EraDay(3)), "A", "$GNRMCX"), false, std::nullopt},
        DateCase{WithChecksum("$GNRMC"), false, std::nullopt},
        DateCase{"x" + kRmc, false, std::nullopt}));

// An offset, whether the clock was then set, and the English line and Japanese tip that must
// report it.
struct OffsetCase {
  std::int64_t offsetMs;
  bool set;
  const char* line;
  const char16_t* tip;
};

class ClockOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

// The offset is GPS time minus PC time, so a positive one means the PC was behind. Line and tip
// are checked from the same pair of inputs so that they can't disagree on the direction.
TEST_P(ClockOffsetTest, SaysHowFarOffThePcWasAndWhichWay) {
  EXPECT_EQ(ClockOffsetLine(GetParam().offsetMs, GetParam().set), GetParam().line);
  EXPECT_EQ(ClockOffsetTip(GetParam().offsetMs, GetParam().set), GetParam().tip);
}

// The sign has to be worked out apart from the whole seconds: -5 / 1000 is 0 in integers, and
// -0.005 would lose its minus. 788,918,400,070 ms is about 25 years and doesn't fit in 32 bits.
// When the clock was set, the wording is in the past tense; when it was not, the PC is still off
// and the wording is in the present.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ClockOffsetTest,
    ::testing::Values(
        OffsetCase{2347, true, "Clock offset +2.347 s (the PC was behind)",
                   u"時計のずれ +2.347 秒（PC が遅れていました）"},
        OffsetCase{-153, true, "Clock offset -0.153 s (the PC was ahead)",
                   u"時計のずれ -0.153 秒（PC が進んでいました）"},
        OffsetCase{0, true, "Clock offset +0.000 s (the PC was on time)",
                   u"時計のずれ +0.000 秒（PC は合っていました）"},
        // Fractions keep their leading zeros, whole seconds have no limit.
        OffsetCase{-5, true, "Clock offset -0.005 s (the PC was ahead)",
                   u"時計のずれ -0.005 秒（PC が進んでいました）"},
        OffsetCase{788'918'400'070, true, "Clock offset +788918400.070 s (the PC was behind)",
                   u"時計のずれ +788918400.070 秒（PC が遅れていました）"},
        // A setting that did not take leaves the PC that far off.
        OffsetCase{2347, false, "Clock offset +2.347 s (the PC is behind: the clock was not set)",
                   u"時計のずれ +2.347 秒（PC は遅れたままです）"},
        OffsetCase{-1000, false, "Clock offset -1.000 s (the PC is ahead: the clock was not set)",
                   u"時計のずれ -1.000 秒（PC は進んだままです）"},
        OffsetCase{0, false, "Clock offset +0.000 s (the PC is on time: the clock was not set)",
                   u"時計のずれ +0.000 秒（PC は合っています）"}));

}  // namespace
