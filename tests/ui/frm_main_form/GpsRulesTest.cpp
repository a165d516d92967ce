// The pure rules of GPS reception: time pieces, checksums, the nearest date.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "frm_main_rules.h"

namespace {

// Runs three pure functions over tables of literal cases: reading a two-character time piece,
// checking a sentence's checksum, and choosing the date that a GPS time of day belongs to. Each
// table feeds one parameterized test, which calls the function once per row and compares the
// result. The cases share no state, so their order does not matter. A rejected piece comes back as
// 0 and a sentence without a complete checksum passes, so neither result tells a caller why.
struct PieceCase {
  std::u16string piece;
  std::uint16_t value;
};

class TwoDigitTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(TwoDigitTest, DigitsOnlyElseZero) {
  EXPECT_EQ(TwoDigitValue(GetParam().piece), GetParam().value);
}

// Anything but exactly two ASCII digits yields 0: a wrong length, a letter, a sign, a space or a
// full-width digit. That 0 looks the same as a valid "00", and "99" passes through, so no hour or
// minute range is applied here.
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

// GoogleTest finds this overload through the type's namespace, so a failing case shows its
// sentence instead of raw bytes.
void PrintTo(const ChecksumCase& c, std::ostream* out) { *out << c.sentence; }

class ChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTest, StatedChecksumMustMatch) {
  EXPECT_EQ(NmeaChecksumOk(GetParam().sentence), GetParam().ok);
}

const std::string kExample =
    "$GNGGA,031522.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,";

// The hex digits count in either case and cover the characters between $ and *: for "$GP*17", G
// (0x47) XOR P (0x50) is 0x17. They must end the sentence, so "*7F" followed by a space counts as
// no checksum and passes.
INSTANTIATE_TEST_SUITE_P(
    Sentences, ChecksumTest,
    ::testing::Values(ChecksumCase{kExample + "*7F", true}, ChecksumCase{kExample + "*7f", true},
                      ChecksumCase{kExample + "*7E", false}, ChecksumCase{kExample + "*00", false},
                      // One character changed in transit.
                      ChecksumCase{"$GNGGA,031532.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,"
                                   "39.6,M,,*7F",
                                   false},
                      // No checksum at the end: nothing to hold against.
                      ChecksumCase{kExample, true}, ChecksumCase{kExample + "*7", true},
                      ChecksumCase{kExample + "*7G", true}, ChecksumCase{kExample + "*7F ", true},
                      ChecksumCase{"$GP*17", true}, ChecksumCase{"$GP*18", false},
                      ChecksumCase{"", true}));

struct DateCase {
  CalendarDate pc;
  // Time of day in milliseconds since midnight, as is gpsMs.
  std::int64_t pcMs;
  std::int64_t gpsMs;
  CalendarDate expected;
};

void PrintTo(const DateCase& c, std::ostream* out) {
  *out << c.pc.year << "-" << c.pc.month << "-" << c.pc.day << " pc " << c.pcMs << " gps "
       << c.gpsMs;
}

constexpr std::int64_t H = 3600 * 1000;
constexpr std::int64_t M = 60 * 1000;
constexpr std::int64_t S = 1000;

class NearestDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(NearestDateTest, GpsTimeGoesOnTheNearestDay) {
  EXPECT_EQ(NearestDate(GetParam().pc, GetParam().pcMs, GetParam().gpsMs), GetParam().expected);
}

// A gap of exactly twelve hours keeps the PC's date, and one millisecond more moves it: in the
// last row 12 h + 501 ms against 500 ms gives the next day. The month ends cover leap years too,
// with 2100 not being one.
INSTANTIATE_TEST_SUITE_P(
    Days, NearestDateTest,
    ::testing::Values(
        // Same day, near and up to twelve hours apart either way.
        DateCase{{2024, 5, 10}, 12 * H, 12 * H + 15 * M + 500, {2024, 5, 10}},
        DateCase{{2024, 5, 10}, 0, 12 * H, {2024, 5, 10}},
        DateCase{{2024, 5, 10}, 23 * H + 59 * M + 59 * S, 11 * H + 59 * M + 59 * S, {2024, 5, 10}},
        // PC just before midnight, GPS just after: the next day.
        DateCase{{2024, 5, 10}, 23 * H + 59 * M + 59 * S, 1 * S + 500, {2024, 5, 11}},
        DateCase{{2024, 2, 28}, 23 * H + 59 * M + 59 * S, 1 * S + 500, {2024, 2, 29}},
        DateCase{{2023, 2, 28}, 23 * H + 59 * M + 59 * S, 1 * S + 500, {2023, 3, 1}},
        DateCase{{2024, 4, 30}, 23 * H + 50 * M, 10 * M, {2024, 5, 1}},
        DateCase{{2024, 12, 31}, 23 * H + 59 * M + 59 * S, 1 * S + 500, {2025, 1, 1}},
        // PC just after midnight, GPS just before: the day before.
        DateCase{{2024, 5, 11}, 400, 23 * H + 59 * M + 59 * S + 500, {2024, 5, 10}},
        DateCase{{2024, 3, 1}, 10 * S, 23 * H + 59 * M + 59 * S + 500, {2024, 2, 29}},
        DateCase{{2100, 3, 1}, 10 * S, 23 * H + 59 * M + 59 * S + 500, {2100, 2, 28}},
        DateCase{{2025, 1, 1}, 10 * S, 23 * H + 59 * M + 59 * S + 500, {2024, 12, 31}},
        // Just over twelve hours is the other day.
        DateCase{
            {2024, 5, 10}, 11 * H + 59 * M + 59 * S, 23 * H + 59 * M + 59 * S + 500, {2024, 5, 9}},
        DateCase{{2024, 5, 10}, 12 * H + 501, 500, {2024, 5, 11}}));

}  // namespace
