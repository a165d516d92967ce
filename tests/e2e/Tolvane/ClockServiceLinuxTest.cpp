// The program for real, without --dry-run, run as an ordinary user (nobody)
// the way a person runs it: its clock goes to Debian's own systemd-timedated
// on a private bus, which asks a stand-in polkit authority that takes as
// long as a person typing a password. The service's clock_settime is a
// preloaded recorder (LD_PRELOAD) that sets nothing. Our stand-in timedated
// remains for the refusal the real one cannot cheaply give (NTP running),
// and with no bus or no timedated there the program falls back to
// clock_settime. The machine's clock is out of reach three times over: the
// bus is the test's own, the recorder sets nothing, and every child runs
// without CAP_SYS_TIME (setpriv drops sys_time from the bounding and
// inheritable sets), which is checked before any run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LaunchProbe.h"
#include "NearestDay.h"
#include "OrdinaryUser.h"
#include "PrivateBus.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::EndProgramAndDevice;
using test_support::OrdinaryUser;
using test_support::PrivateBus;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
// The capture's fifth sentence with a fix is 03:15:26 UTC; the clock is set
// half a second in.
constexpr long long kFifthTimeOfDayMs = (3 * 3600 + 15 * 60 + 26) * 1000LL + 500;

long long RealtimeMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The offsets the program told on standard output, in milliseconds.
std::vector<long long> OffsetsTold(const ChildProcess& program) {
  static const std::regex kTold(R"(^Clock offset ([+-])([0-9]+)\.([0-9]{3}) s \()");
  std::vector<long long> told;
  for (const auto& line : program.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, kTold)) {
      const long long ms = std::stoll(m[2]) * 1000 + std::stoll(m[3]);
      told.push_back(m[1] == "-" ? -ms : ms);
    }
  }
  return told;
}

class ClockService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(user_.ok());
    for (auto* copy : {&program_copy_, &gps_sim_copy_, &capture_copy_}) {
      ASSERT_FALSE(copy->empty());
    }
    bus_.emplace(sandbox_);
    ASSERT_TRUE(bus_->ok()) << bus_->Errors();

    // Who the program will run as: the ordinary user, and nothing may hold
    // CAP_SYS_TIME.
    const auto probe = test_support::ProbeLaunch(kSetpriv, OrdinaryUser::Command({}), sandbox_);
    ASSERT_TRUE(probe.WithoutClockRight()) << probe.transcript;
    const std::string id = std::to_string(OrdinaryUser::kId);
    EXPECT_EQ(probe.UidLine(), "Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id);
  }

  void TearDown() override {
    EndProgramAndDevice(HasFailure(), program_, gps_,
                        HasFailure() && bus_ ? bus_->Transcripts() : "");
  }

  // Our stand-in timedated, answering `answer`.
  void StartStandIn(const std::string& answer) {
    ASSERT_TRUE(bus_->StartTimeService(TOLVANE_TIMEDATE1_STANDIN, answer))
        << bus_->TimeService().Transcript();
  }

  // Debian's timedated, and polkit answering `answer` `delay` after it asks.
  void StartRealService(const std::string& answer, std::chrono::milliseconds delay) {
    ASSERT_TRUE(bus_->StartPolicyKit(TOLVANE_POLKIT1_STANDIN, answer, delay))
        << bus_->PolicyKit().Transcript();
    ASSERT_TRUE(bus_->StartRealTimeService(TOLVANE_CLOCK_RECORDER))
        << bus_->TimeService().Transcript();
  }

  // What polkit was asked: "<action> <flags>" for each call.
  std::vector<std::string> PolkitAsked() {
    ChildProcess& polkit = bus_->PolicyKit();
    polkit.Drain(Clock::now() + 200ms);
    std::vector<std::string> asked;
    for (const auto& line : polkit.LinesWith("CheckAuthorization ")) {
      char action[128] = {};
      unsigned flags = 0;
      if (std::sscanf(line.c_str(), "CheckAuthorization %127s %u", action, &flags) == 2) {
        asked.push_back(std::string(action) + " " + std::to_string(flags));
      }
    }
    return asked;
  }

  // A whole run, both programs as the ordinary user, against the receiver's
  // capture at the receiver's own rate: two seconds without a fix, which
  // the port's purge at opening may take a bite of, then eight with one;
  // the fifth of those sets the clock. The capture plays twice: the program
  // waits for the service's answer, and of what the receiver sends during a
  // dialog of three seconds too little comes through to end on the first
  // play. The program's exit status.
  int Run() {
    if (!Start(2)) {
      return -1;
    }
    const auto deadline = Clock::now() + 60s;
    program_->Drain(deadline);
    return program_->Wait(deadline);
  }

  // The receiver playing the capture `plays` times, and the program; false
  // when the receiver did not register.
  bool Start(int plays) {
    gps_.emplace(kSetpriv,
                 OrdinaryUser::Command({gps_sim_copy_, "--replay", capture_copy_, "--count",
                                        std::to_string(plays), "--rate", "9600"}),
                 sandbox_, "gps-sim");
    if (!gps_->ReadLine(Clock::now() + 30s)) {
      ADD_FAILURE() << "gps-sim did not register a port";
      return false;
    }
    program_.emplace(kSetpriv,
                     OrdinaryUser::Command({program_copy_, "--screenshots", pictures_.string()}),
                     sandbox_, "Tolvane");
    return true;
  }

  // Waits until polkit has been asked, as the dialog opens.
  bool WaitForTheDialog(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      bus_->PolicyKit().Drain(Clock::now() + 100ms);
      if (!bus_->PolicyKit().LinesWith("CheckAuthorization ").empty()) {
        return true;
      }
    }
    return false;
  }

  bool Pictured(const char* name) const { return std::filesystem::exists(pictures_ / name); }

  // The one line on standard error that says why the clock was not set.
  std::vector<std::string> NotSetLines() const {
    return program_->ErrorLinesWith("Tolvane: the clock was not set: ");
  }

  Sandbox sandbox_;
  OrdinaryUser user_{sandbox_};
  const std::string program_copy_ = user_.Copy(TOLVANE_PROGRAM);
  const std::string gps_sim_copy_ = user_.Copy(TOLVANE_GPS_SIM);
  const std::string capture_copy_ = user_.Copy(TOLVANE_GPS_CAPTURES "/gn-tokyo-10s.nmea");
  const std::filesystem::path pictures_ = std::filesystem::path(user_.Home()) / "pictures";
  std::optional<PrivateBus> bus_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
};

// How long the person takes in the password dialog.
struct Dialog {
  const char* name;
  std::chrono::milliseconds delay;
};

void PrintTo(const Dialog& c, std::ostream* out) { *out << c.name; }

class ClockServiceAuthorised : public ClockService, public ::testing::WithParamInterface<Dialog> {};

TEST_P(ClockServiceAuthorised, AppliesTheOffsetTheProgramToldHoweverLongTheDialogTakes) {
  const Dialog& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartRealService("grant", c.delay));
  const long long before = RealtimeMs();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(PolkitAsked(), std::vector<std::string>{"org.freedesktop.timedate1.set-time 1"});
  const auto told = OffsetsTold(*program_);
  ASSERT_EQ(told.size(), 1u) << "the program did not tell its offset once";
  const auto settings = bus_->Recorded();
  ASSERT_EQ(settings.size(), 1u) << "the time service did not set the clock once";
  const PrivateBus::Setting& set = settings[0];
  const double appliedMs = static_cast<double>(set.askedNs - set.realNs) / 1e6;
  EXPECT_NEAR(appliedMs, static_cast<double>(told[0]), 50.0)
      << "the service applied " << appliedMs << " ms where the program meant " << told[0] << " ms";
  // The PC's clock as the program read it, the fifth sentence's instant less
  // the offset: within the run, and the dialog's time before the setting.
  const long long setMs = set.realNs / 1'000'000;
  bool readInTime = false;
  for (const long long at : {before, setMs}) {
    const long long readMs = NearestUtcMs(at, kFifthTimeOfDayMs) - told[0];
    readInTime = readInTime || (readMs >= before - 2 && readMs + c.delay.count() <= setMs + 2);
  }
  EXPECT_TRUE(readInTime) << "offset " << told[0] << " ms, run from " << before << ", set at "
                          << setMs;
  EXPECT_TRUE(Pictured("success.png"));
  EXPECT_FALSE(Pictured("failure.png"));
  EXPECT_EQ(NotSetLines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ClockServiceAuthorised,
                         ::testing::Values(Dialog{"at_once", 0ms}, Dialog{"after_3s", 3000ms}),
                         [](const ::testing::TestParamInfo<Dialog>& c) {
                           return std::string(c.param.name);
                         });

// A long dialog: the window reads on meanwhile, so the sixth to the eighth
// sentences, which the receiver sends while the password is being typed,
// count as they come (on one play of the capture), nothing overruns, and
// the run ends as soon as the answer is in, with the offset it asked for.
TEST_F(ClockService, TheWindowReadsOnWhileThePasswordIsTyped) {
  ASSERT_NO_FATAL_FAILURE(StartRealService("grant", 10s));
  ASSERT_TRUE(Start(1));
  const auto deadline = Clock::now() + 60s;
  program_->Drain(deadline);
  ASSERT_EQ(program_->Wait(deadline), 0) << program_->Transcript();
  const long long endedMs = RealtimeMs();
  const auto told = OffsetsTold(*program_);
  ASSERT_EQ(told.size(), 1u) << program_->Transcript();
  const auto settings = bus_->Recorded();
  ASSERT_EQ(settings.size(), 1u) << "the time service did not set the clock once";
  const double appliedMs = static_cast<double>(settings[0].askedNs - settings[0].realNs) / 1e6;
  EXPECT_NEAR(appliedMs, static_cast<double>(told[0]), 50.0);
  // The eighth was in before the answer: the end followed it at once. A
  // window held by the dialog would have found sentences too old to count.
  EXPECT_LT(endedMs - settings[0].realNs / 1'000'000, 3000) << program_->Transcript();
  EXPECT_EQ(program_->Errors().find("overrun"), std::string::npos) << program_->Errors();
  EXPECT_TRUE(Pictured("success.png"));
}

// A close while the dialog is up: the relay's OFF (to the port the relay
// list points at by then, the receiver's) and the end, without the answer.
TEST_F(ClockService, ASignalDuringTheDialogSendsOffAndEnds) {
  ASSERT_NO_FATAL_FAILURE(StartRealService("grant", 20s));
  ASSERT_TRUE(Start(2));
  ASSERT_TRUE(WaitForTheDialog(Clock::now() + 30s)) << program_->Transcript();
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(Clock::now() + 5s), 0) << program_->Transcript();
  EXPECT_TRUE(gps_->ReadUntil("received A0 01 00 A1", Clock::now() + 5s))
      << "the relay's OFF command never reached the port";
  EXPECT_TRUE(OffsetsTold(*program_).empty());
}

// How a setting fails, and the one line that says why.
struct Failure {
  enum class Service { kRealDenying, kStandInNtp, kNone, kNoBus };
  const char* name;
  Service service;
  std::vector<std::string> said;  // each in the line
};

void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }

class ClockServiceFailure : public ClockService, public ::testing::WithParamInterface<Failure> {};

TEST_P(ClockServiceFailure, ShowsFailureAndSaysWhyInOneLine) {
  const Failure& c = GetParam();
  using Service = Failure::Service;
  if (c.service == Service::kRealDenying) {
    ASSERT_NO_FATAL_FAILURE(StartRealService("deny", 0ms));
  } else if (c.service == Service::kStandInNtp) {
    ASSERT_NO_FATAL_FAILURE(StartStandIn("ntp"));
  } else if (c.service == Service::kNoBus) {
    sandbox_.Set("DBUS_SYSTEM_BUS_ADDRESS", bus_->NoBusAddress());
  }
  // The run goes on to the eighth sentence after a failure, as after a success.
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Pictured("failure.png"));
  EXPECT_FALSE(Pictured("success.png"));
  const auto said = NotSetLines();
  ASSERT_EQ(said.size(), 1u) << program_->Errors();
  for (const std::string& words : c.said) {
    EXPECT_NE(said[0].find(words), std::string::npos) << said[0];
  }
  // How far off the PC was is told all the same.
  EXPECT_EQ(OffsetsTold(*program_).size(), 1u);
  if (c.service == Service::kRealDenying) {
    EXPECT_EQ(PolkitAsked(), std::vector<std::string>{"org.freedesktop.timedate1.set-time 1"});
    EXPECT_TRUE(bus_->Recorded().empty()) << "the service set the clock all the same";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClockServiceFailure,
    ::testing::Values(
        Failure{"not_authorised",
                Failure::Service::kRealDenying,
                {"the time service refused: org.freedesktop.DBus.Error.AccessDenied"}},
        Failure{"ntp_running",
                Failure::Service::kStandInNtp,
                {"Automatic time synchronization is enabled"}},
        // The fallback runs, and fails without the capability.
        Failure{
            "no_timedated",
            Failure::Service::kNone,
            {"no systemd-timedated on the system bus (org.freedesktop.DBus.Error.ServiceUnknown",
             "; clock_settime: Operation not permitted"}},
        Failure{"no_bus",
                Failure::Service::kNoBus,
                {"no system bus", "; clock_settime: Operation not permitted"}}),
    [](const ::testing::TestParamInfo<Failure>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace e2e
