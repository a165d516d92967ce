// The record's lines: what each outcome of a run writes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "RecordLine.h"

namespace {

// 2026-12-18 05:40:12.345 UTC.
constexpr std::int64_t kAt = 1'797'572'412'345;

// One outcome of a run and the exact CSV text it must give. The entry is filled by position
// (instant in milliseconds, port, device name, offset, delay, result, detail), so a field added or
// moved in RecordEntry shifts the rows below.
struct LineCase {
  const char* what;
  RecordEntry entry;
  std::string line;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of LineCase. A
// failing case is then shown by its description.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.what; }

class RecordLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLineTest, SaysEachOutcomeInOneCsvLine) {
  EXPECT_EQ(RecordLine(GetParam().entry), GetParam().line);
}

// Offsets and delays go in as milliseconds and come out as seconds with three decimals: 2347 gives
// +2.347, 0 still carries a sign as +0.000, and a delay of 137 gives 0.137 without one. An absent
// value leaves its field empty but keeps the comma, so the line still has seven fields. A field
// with a comma in it is put in quotes, and quotes inside it are doubled.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RecordLineTest,
    ::testing::Values(
        LineCase{
            "set by the receiver's delay",
            {kAt, "COM3", "Prolific USB-to-Serial Comm Port (COM3)", 2347, 137, kRecordSet, ""},
            "2026-12-18T05:40:12.345Z,COM3,Prolific USB-to-Serial Comm Port (COM3),+2.347,"
            "0.137,set,"},
        LineCase{"set by the half-second rule, the PC ahead",
                 {kAt, "COM10", "Prolific", -153, std::nullopt, kRecordSet, ""},
                 "2026-12-18T05:40:12.345Z,COM10,Prolific,-0.153,,set,"},
        LineCase{"the system said no",
                 {kAt, "COM3", "Prolific", 0, 137, kRecordFailed, ""},
                 "2026-12-18T05:40:12.345Z,COM3,Prolific,+0.000,0.137,failed,"},
        LineCase{"no date that can be right, and a reason with a comma and quotes",
                 {kAt, "COM3", "Prolific", std::nullopt, std::nullopt, kRecordRefused,
                  "the PC's date, \"2001-03-03\", is before this version"},
                 "2026-12-18T05:40:12.345Z,COM3,Prolific,,,refused,\"the PC's date, "
                 "\"\"2001-03-03\"\", is before this version\""},
        LineCase{"no receiver, the port held elsewhere",
                 {kAt, "COM3", "Prolific", std::nullopt, std::nullopt, kRecordNoReceiver,
                  "ポートをオープンできませんでした"},
                 "2026-12-18T05:40:12.345Z,COM3,Prolific,,,no receiver,"
                 "ポートをオープンできませんでした"},
        LineCase{"no receiver at all",
                 {kAt, "", "", std::nullopt, std::nullopt, kRecordNoReceiver, ""},
                 "2026-12-18T05:40:12.345Z,,,,,no receiver,"},
        LineCase{"a device name with a comma",
                 {kAt, "COM4", "GPS, USB", std::nullopt, std::nullopt, kRecordNoFix, ""},
                 "2026-12-18T05:40:12.345Z,COM4,\"GPS, USB\",,,no fix,"}));

// A setting and the delay known to the run, against the result and the delay the entry must hold.
// The result is a view, so the text it points to has to outlive the cases.
struct ResultCase {
  const char* what;
  GpsReception::Setting setting;
  std::optional<std::int32_t> delayMs;
  std::string_view result;
  std::optional<std::int32_t> delayRecorded;
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.what; }

class SettingEntryTest : public ::testing::TestWithParam<ResultCase> {};

// The delay is recorded only where the setting was made by it: a run with a
// delay falls back to the half-second rule when no burst's start was seen.
TEST_P(SettingEntryTest, ResultAndTheRuleThatSetIt) {
  const ResultCase& c = GetParam();
  const RecordEntry entry = SettingEntry(c.setting, c.delayMs);
  EXPECT_EQ(entry.result, c.result);
  // The setting's last flag decides this: with true, 137 comes back as 137; with false, the same
  // 137 is dropped.
  EXPECT_EQ(entry.delayMs, c.delayRecorded);
  EXPECT_EQ(entry.offsetMs, c.setting.offsetMs);
  EXPECT_EQ(entry.detail, c.setting.refusal);
}

// The first flag tells whether the clock was set. When it is false, an offset without refusal text
// makes the result failed, and refusal text without an offset makes it refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingEntryTest,
    ::testing::Values(
        ResultCase{"set by the delay", {true, 12, "", true}, 137, kRecordSet, 137},
        ResultCase{
            "set by the rule, a delay known", {true, 12, "", false}, 137, kRecordSet, std::nullopt},
        ResultCase{
            "set without a delay", {true, -480, "", false}, std::nullopt, kRecordSet, std::nullopt},
        ResultCase{"failed", {false, 12, "", true}, 137, kRecordFailed, 137},
        ResultCase{"refused",
                   {false, std::nullopt, "no right date", false},
                   std::nullopt,
                   kRecordRefused,
                   std::nullopt}));

}  // namespace
