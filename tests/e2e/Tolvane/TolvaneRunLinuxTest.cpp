// The built program, in dry-run mode, against the simulated GPS receiver on a
// pseudo-terminal: everything is judged from what the program prints (panel
// changes and the clock it would set) and from what the receiver got back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NearestDay.h"
#include "ScopedEnv.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Sandbox;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

// The receiver's clock starts here, 2026-12-15 03:15:22 UTC: 12:15:22 in
// Japan.
constexpr const char* kGpsStart = "2026-12-15T03:15:22Z";
constexpr std::int64_t kGpsStartSeconds = 1797304522;
// Enough bursts for any run here; the receiver is stopped before it runs out.
constexpr const char* kBursts = "90";

// Loaded machines and sanitizer builds are slow: waits are generous, and only
// a failing test ever waits them out.
constexpr auto kRunPatience = 60s;
constexpr auto kStartPatience = 30s;
// How long a run that must not end is watched.
constexpr auto kWatch = 8s;

int SecondsOfDay(int h, int m, int s) { return h * 3600 + m * 60 + s; }

std::string Hms(int secondsOfDay) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", secondsOfDay / 3600, secondsOfDay / 60 % 60,
                secondsOfDay % 60);
  return text;
}

// "Panel_utc 12:15:24" -> seconds of the day.
std::optional<int> PanelSeconds(const std::string& line) {
  int h = 0;
  int m = 0;
  int s = 0;
  const auto space = line.find(' ');
  if (space == std::string::npos ||
      std::sscanf(line.c_str() + space + 1, "%2d:%2d:%2d", &h, &m, &s) != 3) {
    return std::nullopt;
  }
  return SecondsOfDay(h, m, s);
}

// An instant as local time in this process's zone (TZ).
std::tm Local(std::int64_t unixSeconds) {
  ::tzset();
  const std::time_t seconds = unixSeconds;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

long long RealtimeMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// "2026-12-15 12:15:26.731", local time in this process's zone, as
// milliseconds since 1970.
std::optional<long long> LocalInstantMs(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  ::tzset();
  return static_cast<long long>(std::mktime(&tm)) * 1000 + ms;
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) {
      return i;
    }
  }
  return lines.size();
}

// One receiver and the program, each in the same sandbox.
class TolvaneRun : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      if (program_) {
        std::cerr << "Tolvane " << program_->Transcript();
      }
      if (gps_) {
        std::cerr << "gps-sim " << gps_->Transcript();
      }
      if (relay_) {
        std::cerr << "relay-sim " << relay_->Transcript();
      }
    }
    if (program_) {
      program_->Kill();
    }
    // Let the simulators unregister their ports, as at any normal end.
    for (auto* sim : {&gps_, &relay_}) {
      if (*sim) {
        (*sim)->Terminate();
      }
    }
  }

  // Starts the receiver and then the program, both in `zone`, as this test
  // reads its own clock; true once the program has opened the receiver's
  // port.
  void StartRun(const std::vector<std::string>& faults, bool withRelay = false,
                const std::string& zone = "Asia/Tokyo") {
    ASSERT_NO_FATAL_FAILURE(StartDevices(faults, withRelay, zone));
    started_ = Clock::now();
    program_.emplace(TOLVANE_PROGRAM, std::vector<std::string>{"--dry-run"}, sandbox_, "Tolvane");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(program_->ReadUntil("Panel_start 待機", started_ + kStartPatience))
        << "the receiver's port was never opened";
    // The port is picked a second after start and opened a second later.
    EXPECT_GE(Clock::now() - started_, 1500ms);
  }

  // The receiver (and the relay, when asked), both in `zone`.
  void StartDevices(const std::vector<std::string>& faults, bool withRelay,
                    const std::string& zone) {
    ASSERT_TRUE(sandbox_.ok());
    zone_.emplace("TZ", zone);
    sandbox_.Set("TZ", zone);
    if (withRelay) {
      relay_.emplace(TOLVANE_RELAY_SIM, std::vector<std::string>{"--state"}, sandbox_, "relay-sim");
      ASSERT_TRUE(relay_->started());
      const auto port = relay_->ReadLine(Clock::now() + kStartPatience);
      ASSERT_TRUE(port.has_value()) << "relay-sim did not register a port";
      ASSERT_EQ(port->rfind("COM", 0), 0u) << *port;
    }
    std::vector<std::string> args{"--rate", "9600", "--start", kGpsStart, "--count", kBursts};
    for (const auto& fault : faults) {
      args.insert(args.end(), {"--fault", fault});
    }
    gps_.emplace(TOLVANE_GPS_SIM, args, sandbox_, "gps-sim");
    ASSERT_TRUE(gps_->started());
    const auto port = gps_->ReadLine(Clock::now() + kStartPatience);
    ASSERT_TRUE(port.has_value()) << "gps-sim did not register a port";
    ASSERT_EQ(port->rfind("COM", 0), 0u) << *port;
  }

  std::optional<ScopedEnv> zone_;
  Sandbox sandbox_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> relay_;
  std::optional<ChildProcess> program_;
  Clock::time_point started_;
};

// Runs that reach the eighth counted sentence and end by themselves.
struct EndingCase {
  const char* name;
  std::vector<std::string> faults;
  // Every n-th burst of the receiver is damaged and must not count (0: none).
  int damagedEvery;
  // With a relay on a port of its own, which the close must leave alone: by
  // then the relay list points at the receiver's port.
  bool withRelay;
  const char* zone;
  // The zone is unknown here: the program says so once and keeps UTC.
  bool unknownZone = false;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingRun : public TolvaneRun, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingRun, SetsTheClockOnceAtTheFifthValidSentenceAndEndsAfterTheEighth) {
  const EndingCase& param = GetParam();
  StartRun(param.faults, param.withRelay, param.zone);
  if (HasFatalFailure()) {
    return;
  }
  const auto deadline = started_ + kRunPatience;
  const long long before = RealtimeMs();
  const auto set = program_->ReadUntil("SetLocalTime ", deadline);
  const long long after = RealtimeMs();
  ASSERT_TRUE(set.has_value()) << "the clock was never set";
  program_->Drain(deadline);
  ASSERT_EQ(program_->Wait(deadline), 0) << "the program did not end by itself with status 0";

  const auto& lines = program_->lines();
  EXPECT_EQ(program_->LinesWith("SetLocalTime ").size(), 1u);

  // The receiver's seconds as the program saw them: one a burst, from where
  // the open port joined in, without the damaged ones.
  const auto utc = program_->LinesWith("Panel_utc ");
  ASSERT_EQ(utc.size(), 8u) << "eight counted sentences, then the end";
  std::vector<int> seconds;
  for (const auto& line : utc) {
    const auto value = PanelSeconds(line);
    ASSERT_TRUE(value.has_value()) << line;
    seconds.push_back(*value);
  }
  // The receiver's first second as this zone's local time; the runs stay
  // clear of midnight and of summer time's changes.
  const std::tm first = Local(kGpsStartSeconds);
  const int firstLocal = SecondsOfDay(first.tm_hour, first.tm_min, first.tm_sec);
  const auto damaged = [&](int second) {
    const int burst = second - firstLocal + 1;
    return param.damagedEvery > 0 && burst % param.damagedEvery == 0;
  };
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    EXPECT_GE(seconds[i], firstLocal) << utc[i];
    EXPECT_FALSE(damaged(seconds[i])) << "a damaged sentence was counted: " << utc[i];
    if (i > 0) {
      int next = seconds[i - 1] + 1;
      while (damaged(next)) {
        ++next;
      }
      EXPECT_EQ(seconds[i], next) << "a good sentence was lost before " << utc[i];
    }
  }
  if (param.damagedEvery > 0) {
    EXPECT_GT(seconds.back() - seconds.front(), 7) << "no damaged sentence fell into the run";
  }

  // The receiver's time of the fifth counted sentence, half a second in, on
  // the day nearest the PC's clock. The clock is moved by an offset taken as
  // the sentence was handled and applied once its burst is over, so the
  // instant printed (local time) is that, and the time the rest of the
  // burst and the quiet line after it took.
  const long long fifthUtc = (kGpsStartSeconds + seconds[4] - firstLocal) % 86400;
  const auto setInstant = LocalInstantMs(set->substr(13));
  ASSERT_TRUE(setInstant.has_value()) << *set;
  long long late = *setInstant - NearestUtcMs(before, fifthUtc * 1000 + 500);
  if (late < 0 || late >= 1000) {
    late = *setInstant - NearestUtcMs(after, fifthUtc * 1000 + 500);
  }
  EXPECT_GE(late, 0) << *set << ", the fifth at " << Hms(seconds[4]);
  EXPECT_LT(late, 1000) << *set << ", the fifth at " << Hms(seconds[4]);

  // How far off the PC was: the instant set minus the PC's clock, which
  // this test read as the setting's line came.
  const auto offsets = program_->LinesWith("Clock offset ");
  ASSERT_EQ(offsets.size(), 1u);
  double offsetSeconds = 0;
  char way[16] = {};
  ASSERT_EQ(std::sscanf(offsets[0].c_str(), "Clock offset %lf s (the PC was %15[a-z])",
                        &offsetSeconds, way),
            2)
      << offsets[0];
  const long long setMs = NearestUtcMs(after, fifthUtc * 1000 + 500);
  EXPECT_NEAR(offsetSeconds, static_cast<double>(setMs - after) / 1000.0, 1.0) << offsets[0];
  EXPECT_EQ(std::string(way), offsetSeconds > 0 ? "behind" : "ahead") << offsets[0];
  EXPECT_EQ(IndexOf(lines, offsets[0]), IndexOf(lines, *set) + 1);

  // In order: opened, five counted, set, success shown, three more counted.
  const std::size_t setAt = IndexOf(lines, *set);
  EXPECT_LT(IndexOf(lines, "Panel_start 待機"), IndexOf(lines, utc[0]));
  EXPECT_LT(IndexOf(lines, utc[4]), setAt);
  EXPECT_LT(setAt, IndexOf(lines, "Panel_start 成功"));
  EXPECT_LT(IndexOf(lines, "Panel_start 成功"), IndexOf(lines, utc[5]));
  EXPECT_TRUE(program_->LinesWith("Panel_start 失敗").empty());
  EXPECT_FALSE(program_->LinesWith("Panel_pc ").empty());

  const std::string errors = program_->Errors();
  const std::size_t said = errors.find("Tolvane: no time zone information for TZ=");
  EXPECT_EQ(said != std::string::npos, param.unknownZone) << errors;
  if (said != std::string::npos) {
    EXPECT_EQ(errors.find("no time zone information", errors.find('\n', said)), std::string::npos)
        << errors;
  }

  // The close switches the relay off on the selected port, the receiver's.
  EXPECT_TRUE(gps_->ReadUntil("received A0 01 00 A1", Clock::now() + 10s))
      << "the relay's OFF command never reached the port";
  if (relay_) {
    relay_->Signal(SIGTERM);
    relay_->Drain(Clock::now() + 10s);
    EXPECT_EQ(relay_->Wait(Clock::now() + 10s), 0);
    const std::vector<std::string> expected{relay_->lines().front(), "state OFF"};
    EXPECT_EQ(relay_->lines(), expected) << "the relay's own port was written to";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndingRun,
    ::testing::Values(EndingCase{"clean", {}, 0, false, "Asia/Tokyo"},
                      EndingCase{"checksum", {"checksum"}, 3, false, "Asia/Tokyo"},
                      EndingCase{"checksum_form", {"checksum-form"}, 3, false, "Asia/Tokyo"},
                      EndingCase{"long_gga", {"long-gga"}, 3, false, "Asia/Tokyo"},
                      EndingCase{"bad_time", {"bad-time"}, 3, false, "Asia/Tokyo"},
                      EndingCase{"clean_with_relay", {}, 0, true, "Asia/Tokyo"},
                      // West and east of UTC, and UTC itself.
                      EndingCase{"clean_new_york", {}, 0, false, "America/New_York"},
                      EndingCase{"clean_kathmandu", {}, 0, false, "Asia/Kathmandu"},
                      EndingCase{"clean_utc", {}, 0, false, "UTC"},
                      EndingCase{"unknown_zone", {}, 0, false, "Nowhere/Atlantis", true}),
    [](const ::testing::TestParamInfo<EndingCase>& c) { return std::string(c.param.name); });

// Runs in which nothing counts: the program waits on, and is ended by the test.
struct StuckCase {
  const char* name;
  const char* fault;
  // Whether the "$GNGGA" lines are still taken as such (then the PC time is
  // shown for each).
  bool logged;
  // The program joins the stream wherever the port opens. Where the damage
  // only stands in front of "$GNGGA" (junk), it may join right behind it,
  // and that first line is then a whole sentence: at most it counts.
  bool firstMayCount = false;
};

void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.name; }

class StuckRun : public TolvaneRun, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckRun, NeverSetsTheClockNorShowsReceiverTime) {
  const StuckCase& param = GetParam();
  StartRun({param.fault});
  if (HasFatalFailure()) {
    return;
  }
  program_->Drain(Clock::now() + kWatch);
  EXPECT_TRUE(program_->Running()) << "the program ended without eight counted sentences";
  EXPECT_TRUE(program_->LinesWith("SetLocalTime").empty());
  const std::size_t joined = param.firstMayCount ? 1 : 0;
  EXPECT_LE(program_->LinesWith("Panel_utc").size(), joined);
  EXPECT_TRUE(program_->LinesWith("Panel_start 成功").empty());
  if (param.logged) {
    EXPECT_FALSE(program_->LinesWith("Panel_pc ").empty());
  } else {
    EXPECT_LE(program_->LinesWith("Panel_pc ").size(), joined);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, StuckRun,
                         ::testing::Values(StuckCase{"short_time", "short-time", true},
                                           StuckCase{"no_fix", "no-fix", true},
                                           StuckCase{"lf_only", "lf-only", false},
                                           StuckCase{"lowercase", "lowercase", false},
                                           StuckCase{"junk", "junk", false, true}),
                         [](const ::testing::TestParamInfo<StuckCase>& c) {
                           return std::string(c.param.name);
                         });

// `Tolvane --dry-run | head -n 2`: the reader leaves after two lines, and
// the writes after them fail; the run goes on to its end all the same, and
// closes as always, with the relay's OFF.
TEST_F(TolvaneRun, AStandardOutputClosedEarlyEndsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartDevices({}, false, "Asia/Tokyo"));
  program_.emplace(
      "/bin/bash",
      std::vector<std::string>{
          "-c", R"("$0" --dry-run | head -n 2; echo "status ${PIPESTATUS[0]}")", TOLVANE_PROGRAM},
      sandbox_, "Tolvane | head -n 2");
  ASSERT_TRUE(program_->started());
  const auto deadline = Clock::now() + 60s;
  program_->Drain(deadline);
  EXPECT_EQ(program_->Wait(deadline), 0);
  const auto& lines = program_->lines();
  ASSERT_EQ(lines.size(), 3u) << program_->Transcript();
  EXPECT_EQ(lines[2], "status 0");
  EXPECT_TRUE(gps_->ReadUntil("received A0 01 00 A1", Clock::now() + 10s))
      << "the relay's OFF command never reached the port";
}

TEST_F(TolvaneRun, OutlivesAReceiverThatVanishesWithoutSpinning) {
  // Long enough for a slow start to open the port and take a few sentences.
  StartRun({"hangup-after=6"});
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_EQ(gps_->Wait(Clock::now() + kStartPatience), 0) << "the receiver did not hang up";
  program_->Drain(Clock::now() + 500ms);
  EXPECT_FALSE(program_->LinesWith("Panel_pc ").empty()) << "no sentence came before the hang-up";

  const auto cpuBefore = program_->CpuSeconds();
  const auto wallBefore = Clock::now();
  program_->Drain(Clock::now() + 6s);
  const auto cpuAfter = program_->CpuSeconds();
  const std::chrono::duration<double> wall = Clock::now() - wallBefore;
  ASSERT_TRUE(program_->Running()) << "the program ended when the receiver vanished";
  ASSERT_TRUE(cpuBefore && cpuAfter);
  EXPECT_LT(*cpuAfter - *cpuBefore, 0.3 * wall.count()) << "busy after the hang-up";
}

}  // namespace
}  // namespace e2e
