// How right the clock is set, against the truth: gps-sim sends on this
// machine's own seconds (a chosen time after each, its phase, moved by its
// jitter) and tells when each burst's first byte went; the program, in a
// dry run, says how far off the PC was. The PC's clock is right (nothing
// here sets it), so the offset it tells is its error.
// Also: the program held up (SIGSTOP) before the fifth sentence sets the
// clock from what the receiver sends after, not from what waited; the
// receiver's delay measured once (--calibrate) and stored in the test's own
// settings file; and values of the delay that cannot be used.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "gps_sim/Nmea.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::EndProgramAndDevice;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr auto kRunPatience = 60s;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

#ifdef TOLVANE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// "Clock offset -0.004 s (...)" -> -0.004.
std::optional<double> OffsetTold(const ChildProcess& program) {
  static const std::regex kTold(R"(^Clock offset ([+-][0-9]+\.[0-9]{3}) s \()");
  const auto lines = program.LinesWith("Clock offset ");
  std::smatch m;
  if (lines.size() != 1 || !std::regex_search(lines[0], m, kTold)) {
    return std::nullopt;
  }
  return std::stod(m[1]);
}

// Where gps-sim's GGA ends in its burst, in seconds at 9600 bit/s: the
// half-second rule sets the clock half a second after its second at that
// moment, so a right PC reads 0.5 - phase - this.
double GgaEndInBurst() {
  std::string burst;
  for (const std::string& line : gps_sim::BuildBurst(1'800'000'000, 0, {})) {
    burst += line;
  }
  const std::size_t cr = burst.find('\r', burst.find("$GNGGA"));
  return static_cast<double>(cr + 1) * 10 / 9600;
}

// How far the program's measure of a burst may be from gps-sim's own: the
// first byte's time on the line (1 ms at 9600 bit/s) and the offset's
// rounding to the millisecond.
constexpr double kMeasured = 0.003;

// gps-sim's "burst S T" lines so far: how long after each second S its
// burst's first byte went on the line, by this machine's clock.
std::map<std::int64_t, double> BurstStarts(ChildProcess& gps) {
  gps.Drain(Clock::now());
  std::map<std::int64_t, double> starts;
  for (const std::string& line : gps.LinesWith("burst ")) {
    long long second = 0;
    long long whole = 0;
    long long micros = 0;
    if (std::sscanf(line.c_str(), "burst %lld %lld.%6lld", &second, &whole, &micros) == 3) {
      starts[second] = static_cast<double>(whole - second) + static_cast<double>(micros) / 1e6;
    }
  }
  return starts;
}

// What a right program tells of each second it showed before it set the
// clock, timing bursts with `delay`: the second plus the delay, minus when
// the burst's first byte went.
std::vector<double> TrueOffsets(const ChildProcess& program,
                                const std::map<std::int64_t, double>& starts, double delay) {
  std::vector<double> offsets;
  for (const std::string& line : program.lines()) {
    if (line.rfind("SetLocalTime ", 0) == 0) {
      break;
    }
    // The panel shows the sandbox's zone (Tokyo's, whole hours from UTC).
    int h = 0;
    int m = 0;
    int sec = 0;
    if (std::sscanf(line.c_str(), "Panel_utc %d:%d:%d", &h, &m, &sec) != 3) {
      continue;
    }
    for (const auto& [second, after] : starts) {
      if (second % 3600 == m * 60 + sec) {
        offsets.push_back(delay - after);
      }
    }
  }
  return offsets;
}

// The median of `values` when one of them may be left out (the first burst
// can begin before the program could time it): from the lower middle value
// with the highest left out to the upper one with the lowest left out.
std::pair<double, double> MedianRange(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {values[(n - 2) / 2], values[(n + 1) / 2]};
}

constexpr const char* kChrt = "/usr/bin/chrt";

// Whether this machine lets a test's child run at real-time priority.
bool RealTimeAllowed(const Sandbox& sandbox) {
  static const bool allowed = [&sandbox] {
    ChildProcess probe(kChrt, {"--fifo", "10", "/bin/true"}, sandbox, "chrt");
    const bool ok = probe.Wait() == 0;
    if (!ok) {
      std::cerr << "No real-time priority here; the receiver runs at normal priority.\n";
    }
    return ok;
  }();
  return allowed;
}

class ReceiverTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) {
      GTEST_SKIP() << "measures real time, which a sanitizer's build slows";
    }
    ASSERT_TRUE(sandbox_.ok());
  }

  void TearDown() override { EndProgramAndDevice(HasFailure(), program_, gps_); }

  // The receiver, on this machine's seconds. A real one keeps them whatever
  // the PC is doing; so that the tests running beside this one cannot make
  // the simulator late, it runs at real-time priority where that is allowed.
  void StartReceiver(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--rate", "9600", "--tell-bursts"};
    all.insert(all.end(), args.begin(), args.end());
    if (RealTimeAllowed(sandbox_)) {
      all.insert(all.begin(), {"--fifo", "10", TOLVANE_GPS_SIM});
      gps_.emplace(kChrt, all, sandbox_, "gps-sim");
    } else {
      gps_.emplace(TOLVANE_GPS_SIM, all, sandbox_, "gps-sim");
    }
    ASSERT_TRUE(gps_->ReadLine(Clock::now() + 30s).has_value()) << "gps-sim did not register";
  }

  // The program to its end, without the right to set the clock;
  // `whileRunning` is called once it has shown two counted sentences.
  void Run(std::vector<std::string> args,
           const std::function<void(ChildProcess&)>& whileRunning = {}) {
    args.insert(args.begin(),
                {"--bounding-set=-sys_time", "--inh-caps=-sys_time", TOLVANE_PROGRAM});
    ranFrom_ = UtcSecond();
    program_.emplace(kSetpriv, args, sandbox_, "Tolvane");
    const auto deadline = Clock::now() + kRunPatience;
    if (whileRunning) {
      ASSERT_TRUE(program_->ReadUntil("Panel_utc ", deadline));
      ASSERT_TRUE(program_->ReadUntil("Panel_utc ", deadline));
      whileRunning(*program_);
    }
    program_->Drain(deadline);
    ASSERT_EQ(program_->Wait(deadline), 0) << "the program did not end by itself";
    ranUntil_ = UtcSecond();
  }

  // The offset told against what gps-sim says its bursts did: the median of
  // the seconds the program showed, within what the program can measure.
  void ExpectTheTruth(double told, double delay) {
    std::vector<double> truth = TrueOffsets(*program_, BurstStarts(*gps_), delay);
    ASSERT_GE(truth.size(), 3u) << "no seconds shown that gps-sim told of";
    const auto [low, high] = MedianRange(truth);
    std::ostringstream all;
    for (const double t : truth) {
      all << ' ' << t;
    }
    EXPECT_GE(told, low - kMeasured) << "the bursts' own offsets:" << all.str();
    EXPECT_LE(told, high + kMeasured) << "the bursts' own offsets:" << all.str();
  }

  static std::int64_t UtcSecond() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
  }

  Sandbox sandbox_;
  std::int64_t ranFrom_ = 0;  // the UTC seconds of the last run
  std::int64_t ranUntil_ = 0;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
};

struct PhaseCase {
  const char* name;
  const char* phase;
};

void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class ReceiverPhase : public ReceiverTiming, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(ReceiverPhase, TheDelayBringsTheClockToMillisecondsAndWithoutItTheHalfSecondRuleHolds) {
  const PhaseCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"--phase", c.phase, "--jitter", "0.01"}));

  ASSERT_NO_FATAL_FAILURE(Run({"--dry-run", "--receiver-delay", c.phase}));
  EXPECT_EQ(program_->LinesWith("Receiver delay ").front(),
            std::string("Receiver delay ") + c.phase + "00 s (--receiver-delay)");
  auto offset = OffsetTold(*program_);
  ASSERT_TRUE(offset.has_value()) << program_->Transcript();
  ExpectTheTruth(*offset, std::atof(c.phase));

  ASSERT_NO_FATAL_FAILURE(Run({"--dry-run"}));
  offset = OffsetTold(*program_);
  ASSERT_TRUE(offset.has_value()) << program_->Transcript();
  // The rule reads the PC's clock when the program handles the CR, so
  // beside the receiver's jitter (10 ms either way) only the program's own
  // lateness moves it, and only one way: later handling, a smaller offset.
  // Under a loaded machine that lateness is tens of milliseconds, still far
  // from the other phase's rule (0.6 s away).
  const double halfSecondRule = 0.5 - std::atof(c.phase) - GgaEndInBurst();
  EXPECT_LE(*offset, halfSecondRule + 0.012) << "set before the sentence had come";
  EXPECT_GE(*offset, halfSecondRule - 0.060) << "the half-second rule not held";
}

INSTANTIATE_TEST_SUITE_P(Receivers, ReceiverPhase,
                         ::testing::Values(PhaseCase{"early", "0.1"}, PhaseCase{"late", "0.7"}),
                         [](const ::testing::TestParamInfo<PhaseCase>& c) {
                           return std::string(c.param.name);
                         });

TEST_F(ReceiverTiming, AProgramHeldUpSetsTheClockFromWhatComesAfterNotFromWhatWaited) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"--phase", "0.3"}));
  ASSERT_NO_FATAL_FAILURE(Run({"--dry-run"}));
  const auto unheld = OffsetTold(*program_);
  ASSERT_TRUE(unheld.has_value()) << program_->Transcript();

  for (const auto hold : {6s, 20s}) {
    SCOPED_TRACE(std::to_string(hold.count()) + " s held");
    ASSERT_NO_FATAL_FAILURE(Run({"--dry-run"}, [hold](ChildProcess& program) {
      program.Signal(SIGSTOP);
      std::this_thread::sleep_for(hold);
      program.Signal(SIGCONT);
    }));
    EXPECT_EQ(program_->LinesWith("SetLocalTime ").size(), 1u);
    const auto held = OffsetTold(*program_);
    ASSERT_TRUE(held.has_value()) << program_->Transcript();
    // A sentence that waited is a second or more old; the rule's own spread
    // is the program's lateness in handling a CR (see above).
    EXPECT_NEAR(*held, *unheld, 0.060) << "set from sentences that waited";
  }
}

TEST_F(ReceiverTiming, CalibrationMeasuresTheDelayOnceAndTheRunsAfterUseIt) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"--phase", "0.4", "--jitter", "0.01"}));
  ASSERT_NO_FATAL_FAILURE(Run({"--calibrate", "--bursts", "20"}));
  // One line, and nothing else on standard output.
  const auto& lines = program_->lines();
  ASSERT_EQ(lines.size(), 1u) << program_->Transcript();
  static const std::regex kLine(
      R"(^Receiver delay (0\.[0-9]{3}) s \(median of 20 bursts, spread \xC2\xB1(0\.[0-9]{3}) s\)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
  const std::string delay = m[1];
  // The median of 20 bursts that the program saw, by gps-sim's own account.
  const auto starts = BurstStarts(*gps_);
  std::vector<double> during;
  for (const auto& [second, after] : starts) {
    if (second >= ranFrom_ && second <= ranUntil_) {
      during.push_back(after);
    }
  }
  ASSERT_GE(during.size(), 20u) << "gps-sim told of too few bursts";
  double low = 1;
  double high = 0;
  for (std::size_t i = 0; i + 20 <= during.size(); ++i) {
    const auto [lower, upper] = MedianRange({during.begin() + i, during.begin() + i + 20});
    low = std::min(low, lower);
    high = std::max(high, upper);
  }
  EXPECT_GE(std::stod(delay), low - kMeasured) << "the bursts' medians from " << low;
  EXPECT_LE(std::stod(delay), high + kMeasured) << "the bursts' medians up to " << high;
  EXPECT_LE(std::stod(m[2]), 0.015);
  // No time service on the test's bus: it cannot tell the clock is right.
  EXPECT_NE(program_->Errors().find("cannot tell that the PC's clock is synchronised"),
            std::string::npos)
      << program_->Errors();
  EXPECT_NE(program_->Errors().find("stored in " + sandbox_.configFile()), std::string::npos)
      << program_->Errors();
  std::ifstream stored(sandbox_.configFile());
  std::stringstream content;
  content << stored.rdbuf();
  EXPECT_EQ(content.str(), "ReceiverDelay=" + delay + "\n");

  ASSERT_NO_FATAL_FAILURE(Run({"--dry-run"}));
  EXPECT_EQ(program_->LinesWith("Receiver delay ").front(),
            "Receiver delay " + delay + " s (" + sandbox_.configFile() + ")");
  const auto offset = OffsetTold(*program_);
  ASSERT_TRUE(offset.has_value()) << program_->Transcript();
  ExpectTheTruth(*offset, std::stod(delay));
}

// Values of the delay that cannot be used: the start ends at once, with
// status 2 and one line that says what is wrong. A stored value is not read
// at all when the command line gives one.
struct BadDelay {
  const char* name;
  std::vector<std::string> args;
  const char* stored;  // the settings file, or none
  // The one line on standard error, "{config}" standing for the settings
  // file; none: the start goes on.
  const char* said;
};

void PrintTo(const BadDelay& c, std::ostream* out) { *out << c.name; }

class BadDelayValue : public ::testing::TestWithParam<BadDelay> {};

TEST_P(BadDelayValue, EndsTheStartWithOneLine) {
  const BadDelay& c = GetParam();
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  if (c.stored != nullptr) {
    std::ofstream(sandbox.configFile()) << c.stored;
  }
  std::vector<std::string> args{"--bounding-set=-sys_time", "--inh-caps=-sys_time", TOLVANE_PROGRAM,
                                "--dry-run"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildProcess program(kSetpriv, args, sandbox, "Tolvane");
  if (c.said == nullptr) {
    // The start goes on: it says which delay it uses, and runs on.
    const auto line = program.ReadUntil("Receiver delay ", Clock::now() + 30s);
    ASSERT_TRUE(line.has_value()) << program.Transcript();
    EXPECT_EQ(*line, "Receiver delay 0.250 s (--receiver-delay)");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(program.Running()) << program.Transcript();
    EXPECT_EQ(program.Errors().find("Tolvane: "), std::string::npos) << program.Errors();
    return;
  }
  program.Drain(Clock::now() + 30s);
  EXPECT_EQ(program.Wait(Clock::now() + 30s), 2) << program.Transcript();
  EXPECT_TRUE(program.lines().empty()) << program.Transcript();
  std::string said = c.said;
  if (const auto at = said.find("{config}"); at != std::string::npos) {
    said.replace(at, 8, sandbox.configFile());
  }
  EXPECT_EQ(program.Errors(), "Tolvane: " + said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadDelayValue,
    ::testing::Values(
        BadDelay{"negative",
                 {"--receiver-delay", "-0.1"},
                 nullptr,
                 "--receiver-delay wants seconds from 0 to 0.999 with up to three decimals, such "
                 "as 0.137, not \"-0.1\""},
        BadDelay{"a_second",
                 {"--receiver-delay", "1"},
                 nullptr,
                 "--receiver-delay wants seconds from 0 to 0.999 with up to three decimals, such "
                 "as 0.137, not \"1\""},
        BadDelay{"not_a_number",
                 {"--receiver-delay", "abc"},
                 nullptr,
                 "--receiver-delay wants seconds from 0 to 0.999 with up to three decimals, such "
                 "as 0.137, not \"abc\""},
        BadDelay{"empty",
                 {"--receiver-delay", ""},
                 nullptr,
                 "--receiver-delay wants seconds from 0 to 0.999 with up to three decimals, such "
                 "as 0.137, not \"\""},
        BadDelay{"four_decimals",
                 {"--receiver-delay", "0.1234"},
                 nullptr,
                 "--receiver-delay wants seconds from 0 to 0.999 with up to three decimals, such "
                 "as 0.137, not \"0.1234\""},
        BadDelay{"no_value", {"--receiver-delay"}, nullptr, "--receiver-delay wants a value"},
        BadDelay{"stored_negative",
                 {},
                 "ReceiverDelay=-0.1\n",
                 "ReceiverDelay in {config} is \"-0.1\"; it must be seconds from 0 to 0.999 with "
                 "up to three decimals, such as 0.137"},
        BadDelay{"stored_a_second",
                 {},
                 "# measured\nReceiverDelay = 1\n",
                 "ReceiverDelay in {config} is \"1\"; it must be seconds from 0 to 0.999 with up "
                 "to three decimals, such as 0.137"},
        BadDelay{"stored_empty",
                 {},
                 "ReceiverDelay=\n",
                 "ReceiverDelay in {config} is \"\"; it must be seconds from 0 to 0.999 with up "
                 "to three decimals, such as 0.137"},
        BadDelay{"stored_four_decimals",
                 {},
                 "ReceiverDelay=0.1234\n",
                 "ReceiverDelay in {config} is \"0.1234\"; it must be seconds from 0 to 0.999 "
                 "with up to three decimals, such as 0.137"},
        BadDelay{"stored_misspelt",
                 {},
                 "RecieverDelay=0.1\n",
                 "{config} holds a setting Tolvane does not know, RecieverDelay (it knows "
                 "ReceiverDelay)"},
        BadDelay{"stored_not_a_setting", {}, "0.137\n", "{config}, line 1: not Name=value"},
        BadDelay{"stored_but_the_command_line_wins",
                 {"--receiver-delay", "0.25"},
                 "ReceiverDelay=abc\n",
                 nullptr},
        BadDelay{"bursts_without_calibrate",
                 {"--bursts", "20"},
                 nullptr,
                 "--bursts goes with --calibrate"},
        BadDelay{"no_bursts",
                 {"--calibrate", "--bursts", "0"},
                 nullptr,
                 "--bursts wants a whole number from 1 to 100000, not \"0\""}),
    [](const ::testing::TestParamInfo<BadDelay>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace e2e
