// A leap second: a receiver that counts 23:59:58, 23:59:59, 23:59:60 and
// then 00:00:00 of the next day. The fifth sentence that counts is the leap
// second; the clock is set to 23:59:59 and a half of its own day, never to
// half a second into the next, a second ahead. The receiver is a capture
// written here, played by gps-sim at 9600 bit/s; its date lies in this
// version's era, two weeks after its first day.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GgaSentences.h"
#include "GpsReception.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Rmc;
using test_support::Sandbox;
using test_support::Sentence;
using namespace std::chrono_literals;

// "ddmmyy" and "YYYY-MM-DD" of a day since 1970.
std::string DayAs(std::int64_t day, const char* format) {
  const std::time_t at = day * 86'400;
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

TEST(LeapSecond, IsSetAsTheSecondBeforeItNeverASecondAhead) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  sandbox.Set("TZ", "UTC");
  const std::int64_t day = GpsReception::kVersionDay + 14;
  const std::vector<std::pair<std::string, std::int64_t>> seconds{
      {"235956.00", day},     {"235957.00", day},     {"235958.00", day},
      {"235959.00", day},     {"235960.00", day},     {"000000.00", day + 1},
      {"000001.00", day + 1}, {"000002.00", day + 1}, {"000003.00", day + 1}};
  const std::string capture = sandbox.base() + "/leap.nmea";
  {
    std::ofstream file(capture, std::ios::binary);
    for (const auto& [time, date] : seconds) {
      file << Rmc(time, DayAs(date, "%d%m%y")) << "\r\n" << Sentence(time) << "\r\n";
    }
  }
  ChildProcess gps(TOLVANE_GPS_SIM, {"--replay", capture, "--rate", "9600"}, sandbox, "gps-sim");
  ASSERT_TRUE(gps.ReadLine(Clock::now() + 30s).has_value()) << "gps-sim did not register";
  ChildProcess program(TOLVANE_PROGRAM, {"--dry-run"}, sandbox, "Tolvane");
  const auto deadline = Clock::now() + 60s;
  program.Drain(deadline);
  EXPECT_EQ(program.Wait(deadline), 0) << program.Transcript();

  const auto sets = program.LinesWith("SetLocalTime ");
  ASSERT_EQ(sets.size(), 1u) << program.Transcript();
  // Half a second into 23:59:59, and the few milliseconds the setting came
  // after the sentence (its burst's end).
  EXPECT_EQ(sets[0].substr(0, 33), "SetLocalTime " + DayAs(day, "%Y-%m-%d") + " 23:59:59.")
      << sets[0];
  EXPECT_GE(std::stoi(sets[0].substr(33)), 500) << sets[0];
  // The leap second shows as the second before it (the panel tells only
  // a change), then the next day's first.
  const auto shown = program.LinesWith("Panel_utc ");
  const std::vector<std::string> expected{
      "Panel_utc 23:59:56", "Panel_utc 23:59:57", "Panel_utc 23:59:58", "Panel_utc 23:59:59",
      "Panel_utc 00:00:00", "Panel_utc 00:00:01", "Panel_utc 00:00:02"};
  EXPECT_EQ(shown, expected) << program.Transcript();
  gps.Terminate();
}

}  // namespace
}  // namespace e2e
