// The pure rules of GPS reception: time pieces, checksums, which sentences
// count, the nearest day, the receiver's date and the offset told.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "ClockText.h"
#include "GgaSentences.h"
#include "Sentences.h"

namespace {

struct PieceCase {
  std::u16string piece;
  std::uint16_t value;
};

class TwoDigitTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(TwoDigitTest, DigitsOnlyElseZero) {
  EXPECT_EQ(TwoDigitValue(GetParam().piece), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Pieces, TwoDigitTest,
                         ::testing::Values(PieceCase{u"03", 3}, PieceCase{u"15", 15},
                                           PieceCase{u"00", 0}, PieceCase{u"99", 99},
                                           PieceCase{u"AB", 0}, PieceCase{u"1A", 0},
                                           PieceCase{u" 3", 0}, PieceCase{u"-1", 0},
                                           PieceCase{u"+1", 0}, PieceCase{u"３1", 0},
                                           PieceCase{u"1", 0}, PieceCase{u"", 0},
                                           PieceCase{u"123", 0}));

struct ChecksumCase {
  std::string sentence;
  bool ok;
};

void PrintTo(const ChecksumCase& c, std::ostream* out) { *out << c.sentence; }

class ChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTest, StatedChecksumMustMatch) {
  EXPECT_EQ(NmeaChecksumOk(GetParam().sentence), GetParam().ok);
}

const std::string kExample =
    "$GNGGA,031522.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,";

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

struct TimeCase {
  std::u16string field;
  bool ok;
};

class TimeFieldRuleTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeFieldRuleTest, SixDigitsOfATimeOfDayAndAFraction) {
  EXPECT_EQ(TimeFieldOk(GetParam().field), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TimeFieldRuleTest,
    ::testing::Values(TimeCase{u"031522.00", true}, TimeCase{u"031522", true},
                      TimeCase{u"000000.000", true}, TimeCase{u"235959.9", true},
                      TimeCase{u"235960.00", true},  // a leap second
                      TimeCase{u"240000.00", false}, TimeCase{u"236000.00", false},
                      TimeCase{u"235961.00", false}, TimeCase{u"849999", false},
                      TimeCase{u"ABCDEF", false}, TimeCase{u"03152", false}, TimeCase{u"", false},
                      TimeCase{u"031522.", false}, TimeCase{u"031522,00", false},
                      TimeCase{u"031522.0a", false}, TimeCase{u"0315220", false},
                      TimeCase{u"+31522", false}, TimeCase{u"０31522", false}));

struct CountCase {
  std::string sentence;
  bool cut;
  bool counts;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.sentence << (c.cut ? " (cut)" : "");
}

class SentenceCountsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(SentenceCountsTest, OnlyWhatTheReceiverVouchesFor) {
  EXPECT_EQ(SentenceCounts(GetParam().sentence, GetParam().cut), GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, SentenceCountsTest,
    ::testing::Values(CountCase{kExample + "*7F", false, true}, CountCase{kExample, false, true},
                      CountCase{kExample + "*7F", true, false},
                      CountCase{kExample + "*7E", false, false},
                      CountCase{kExample + "*ZZ", false, false},
                      CountCase{
                          "$GNGGA,ABCDEF,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,",
                          false, false},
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
                      CountCase{"$GNGGA,031522.00,3541.12345,N,13945.67890,E,8,00", false, false}));

// Days since 1970 of a date.
std::int64_t Day(int y, unsigned mo, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}}.time_since_epoch().count();
}

// Milliseconds since 1970 of a UTC date and time.
std::int64_t Ms(int y, unsigned mo, unsigned d, std::int64_t timeOfDayMs) {
  return Day(y, mo, d) * 86'400'000LL + timeOfDayMs;
}

struct InstantCase {
  std::int64_t pc;
  std::int64_t gpsTimeOfDay;
  std::int64_t expected;
};

constexpr std::int64_t H = 3600 * 1000;
constexpr std::int64_t M = 60 * 1000;
constexpr std::int64_t S = 1000;

class NearestInstantTest : public ::testing::TestWithParam<InstantCase> {};

TEST_P(NearestInstantTest, GpsTimeGoesOnTheNearestDay) {
  EXPECT_EQ(NearestInstant(GetParam().pc, GetParam().gpsTimeOfDay), GetParam().expected);
}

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
        // A leap second runs on into the next minute, and day.
        InstantCase{Ms(2016, 12, 31, 23 * H + 59 * M + 59 * S), 23 * H + 59 * M + 60 * S + 500,
                    Ms(2017, 1, 1, 500)},
        // Before 1970 the days still begin at midnight.
        InstantCase{Ms(1969, 12, 31, 23 * H), 1 * H, Ms(1970, 1, 1, 1 * H)},
        InstantCase{Ms(1969, 12, 31, 1 * H), 2 * H, Ms(1969, 12, 31, 2 * H)}));

struct DateCase {
  std::string line;
  bool cut;
  std::optional<ReceiverDate> date;
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << c.line << (c.cut ? " (cut)" : ""); }

class DateOfSentenceTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateOfSentenceTest, OnlyADateTheReceiverVouchesFor) {
  const auto date = DateOfSentence(GetParam().line, GetParam().cut);
  ASSERT_EQ(date.has_value(), GetParam().date.has_value());
  if (date) {
    EXPECT_EQ(date->day, GetParam().date->day);
    EXPECT_EQ(date->second, GetParam().date->second);
  }
}

using test_support::Rmc;
using test_support::WithChecksum;
using test_support::Zda;

const ReceiverDate kDec20{Day(2026, 12, 20), 3 * 3600 + 15 * 60 + 22};

INSTANTIATE_TEST_SUITE_P(
    Lines, DateOfSentenceTest,
    ::testing::Values(
        // RMC of any talker with status A, ZDA; with or without a checksum.
        DateCase{Rmc("031522.00", "201226"), false, kDec20},
        DateCase{Rmc("031522.00", "201226", "A", "$GPRMC"), false, kDec20},
        DateCase{Rmc("031522", "201226", "A", "$GARMC"), false, kDec20},
        DateCase{Rmc("031522.00", "201226").substr(0, Rmc("031522.00", "201226").find('*')), false,
                 kDec20},
        DateCase{Zda("031522.00", "20", "12", "2026"), false, kDec20},
        DateCase{Zda("031522.00", "20", "12", "2026", "$GPZDA"), false, kDec20},
        DateCase{Rmc("000000.00", "290224"), false, ReceiverDate{Day(2024, 2, 29), 0}},
        DateCase{Rmc("235960.00", "311216"), false, ReceiverDate{Day(2016, 12, 31), 86400}},
        // Status V, or no status: the receiver vouches for nothing.
        DateCase{Rmc("031522.00", "201226", "V"), false, std::nullopt},
        DateCase{Rmc("031522.00", "201226", ""), false, std::nullopt},
        // Cut, a wrong checksum, a time that is none, a date that is none.
        DateCase{Rmc("031522.00", "201226"), true, std::nullopt},
        DateCase{Rmc("031522.00", "201226").substr(0, Rmc("031522.00", "201226").size() - 1) + "0",
                 false, std::nullopt},
        DateCase{Rmc("ABCDEF", "201226"), false, std::nullopt},
        DateCase{Rmc("031522.00", "301226"), false, ReceiverDate{Day(2026, 12, 30), kDec20.second}},
        DateCase{Rmc("031522.00", "311126"), false, std::nullopt},
        DateCase{Rmc("031522.00", "290223"), false, std::nullopt},
        DateCase{Rmc("031522.00", "2012260"), false, std::nullopt},
        DateCase{Rmc("031522.00", ""), false, std::nullopt},
        DateCase{Rmc("031522.00", "20 226"), false, std::nullopt},
        DateCase{Rmc("031522.00", "20122X"), false, std::nullopt},
        DateCase{Zda("031522.00", "20", "13", "2026"), false, std::nullopt},
        DateCase{Zda("031522.00", "20", "12", "26"), false, std::nullopt},
        DateCase{Zda("031522.00", "", "", ""), false, std::nullopt},
        // Other sentences, and RMC written otherwise.
        DateCase{test_support::Sentence("031522.00"), false, std::nullopt},
        DateCase{Rmc("031522.00", "201226", "A", "$gnrmc"), false, std::nullopt},
        DateCase{Rmc("031522.00", "201226", "A", "$GNRMCX"), false, std::nullopt},
        DateCase{WithChecksum("$GNRMC"), false, std::nullopt},
        DateCase{"x" + Rmc("031522.00", "201226"), false, std::nullopt}));

struct OffsetCase {
  std::int64_t offsetMs;
  bool set;
  const char* line;
  const char16_t* tip;
};

class ClockOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ClockOffsetTest, SaysHowFarOffThePcWasAndWhichWay) {
  EXPECT_EQ(ClockOffsetLine(GetParam().offsetMs, GetParam().set), GetParam().line);
  EXPECT_EQ(ClockOffsetTip(GetParam().offsetMs, GetParam().set), GetParam().tip);
}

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
