// A PC whose clock battery died wakes up in 2001, or one whose clock ran
// past this version's era: the program's own clock is shifted there (faketime; monotonic time left
// alone, so its timers run as ever), in dry-run mode, against gps-sim sending today's date, before
// the time sentence or after it. The date set is the receiver's; where the receiver gives none it
// can vouch for, no setting is made and one line on standard error says why.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GpsReception.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::EndProgramAndDevice;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr const char* kFaketime = "/usr/bin/faketime";
constexpr const char* kDeadPc = "@2001-03-04 05:06:07";
constexpr auto kRunPatience = 60s;

// Today's local date in Japan, as the dry run prints it.
std::string TodayInJapan(std::time_t at) {
  std::tm tm{};
  const std::time_t japan = at + 9 * 3600;
  ::gmtime_r(&japan, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

// A PC past this version's era: 200 days after its last day, as faketime
// takes it (15:06:07 in Japan, the same day in UTC) and as the refusal names
// it.
std::string PastTheEra(const char* format) {
  const std::time_t at = (GpsReception::kVersionDay + 1024 * 7 + 200) * 86'400;
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char text[48];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

struct DeadCase {
  const char* name;
  const char* fault;        // gps-sim's, or none
  bool dated;               // the receiver gives a date it vouches for
  bool dateLast = false;    // the date comes after $GNGGA in each burst
  bool pastTheEra = false;  // the PC's clock past this version's era, not in 2001
};

void PrintTo(const DeadCase& c, std::ostream* out) { *out << c.name; }

class DeadBattery : public ::testing::TestWithParam<DeadCase> {
 protected:
  void TearDown() override { EndProgramAndDevice(HasFailure(), program_, gps_); }

  Sandbox sandbox_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
};

TEST_P(DeadBattery, TakesTheReceiversDateOrSetsNothing) {
  const DeadCase& c = GetParam();
  ASSERT_TRUE(sandbox_.ok());
  std::vector<std::string> args{"--rate", "9600", "--count", "60"};
  if (c.fault != nullptr) {
    args.insert(args.end(), {"--fault", c.fault});
  }
  if (c.dateLast) {
    args.push_back("--date-last");
  }
  gps_.emplace(TOLVANE_GPS_SIM, args, sandbox_, "gps-sim");
  ASSERT_TRUE(gps_->ReadLine(Clock::now() + 30s).has_value()) << "gps-sim did not register";

  // Only the program lives in 2001. The sanitizers' runtime must come first
  // among the libraries; with faketime preloaded it cannot, and need not.
  sandbox_.Set("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  const char* asan = std::getenv("ASAN_OPTIONS");
  sandbox_.Set("ASAN_OPTIONS",
               std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  const std::string pc = c.pastTheEra ? PastTheEra("@%Y-%m-%d 15:06:07") : kDeadPc;
  program_.emplace(kFaketime, std::vector<std::string>{"-f", pc, TOLVANE_PROGRAM, "--dry-run"},
                   sandbox_, "Tolvane");
  const auto deadline = Clock::now() + kRunPatience;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(program_->ReadUntil("Panel_start ", deadline));
  const auto result = program_->ReadUntil("Panel_start ", deadline);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(result.has_value()) << "the clock was never set";
  program_->Drain(deadline);
  ASSERT_EQ(program_->Wait(deadline), 0);

  // The PC's panel shows its own, shifted clock: the shift took.
  const auto panel = program_->LinesWith("Panel_pc ");
  ASSERT_FALSE(panel.empty());
  EXPECT_EQ(panel.front().rfind(c.pastTheEra ? "Panel_pc 15:06:" : "Panel_pc 05:06:", 0), 0u)
      << panel.front();

  const auto sets = program_->LinesWith("SetLocalTime ");
  const std::vector<std::string> said =
      program_->ErrorLinesWith("Tolvane: the clock was not set: ");
  if (c.dated) {
    EXPECT_EQ(*result, "Panel_start 成功");
    ASSERT_EQ(sets.size(), 1u);
    const std::string date = sets[0].substr(13, 10);
    EXPECT_TRUE(date == TodayInJapan(before) || date == TodayInJapan(after)) << sets[0];
    // The whole correction, a quarter of a century and more, or the
    // twenty years and more back from past the era.
    const auto offset = program_->LinesWith("Clock offset ");
    ASSERT_EQ(offset.size(), 1u) << program_->Transcript();
    const double seconds = std::atof(offset[0].c_str() + 13);
    if (c.pastTheEra) {
      EXPECT_LT(seconds, -19.0 * 365 * 86400) << offset[0];
    } else {
      EXPECT_GT(seconds, 25.0 * 365 * 86400) << offset[0];
    }
    EXPECT_TRUE(said.empty()) << program_->Errors();
  } else {
    EXPECT_EQ(*result, "Panel_start 失敗");
    EXPECT_TRUE(sets.empty()) << "a date that cannot be right was set: " << sets[0];
    EXPECT_TRUE(program_->LinesWith("Clock offset ").empty());
    ASSERT_EQ(said.size(), 1u) << program_->Errors();
    const std::string refusal =
        c.pastTheEra ? "the PC's date, " + PastTheEra("%Y-%m-%d") +
                           " (UTC), is past this version's era, which ends "
                     // 05:06 in Japan is the evening before in UTC.
                     : std::string("the PC's date, 2001-03-03 (UTC), is before this version's");
    EXPECT_NE(said[0].find(refusal), std::string::npos) << said[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, DeadBattery,
    ::testing::Values(DeadCase{"today", nullptr, true},
                      DeadCase{"today_date_last", nullptr, true, true},
                      DeadCase{"week_rollover", "rmc-rollover", false},
                      DeadCase{"rmc_void", "rmc-void", false},
                      // A PC past the era: mended by a receiver's
                      // date, refused without one.
                      DeadCase{"past_the_era", nullptr, true, false, true},
                      DeadCase{"past_the_era_rmc_void", "rmc-void", false, false, true}),
    [](const ::testing::TestParamInfo<DeadCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace e2e
