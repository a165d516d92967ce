// The program for real, without --dry-run: its clock goes to a stand-in
// time service on a private bus, or, with no bus or no timedated there, to
// clock_settime. The machine's clock is out of reach twice over: the bus is
// the test's own, and the program runs with CAP_SYS_TIME dropped from its
// bounding and inheritable sets (setpriv), which is checked before any run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClockCapability.h"
#include "NearestDay.h"
#include "PrivateBus.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::PrivateBus;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
// The capture's fifth sentence with a fix is 03:15:26 UTC; the clock is set
// half a second in.
constexpr long long kFifthTimeOfDayMs = (3 * 3600 + 15 * 60 + 26) * 1000LL + 500;

// `program` and its arguments, run without CAP_SYS_TIME.
std::vector<std::string> WithoutClockCapability(std::vector<std::string> command) {
  std::vector<std::string> args{"--inh-caps=-sys_time", "--bounding-set=-sys_time", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

long long RealtimeMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

class ClockService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    bus_.emplace(sandbox_);
    ASSERT_TRUE(bus_->ok()) << bus_->Errors();

    // What the program will run with: nothing may hold CAP_SYS_TIME.
    ChildProcess probe(kSetpriv, WithoutClockCapability({"/bin/cat", "/proc/self/status"}),
                       sandbox_, "probe");
    probe.Drain(Clock::now() + 10s);
    ASSERT_EQ(probe.Wait(), 0) << probe.Transcript();
    const auto found = test_support::ClockCapabilityIn(
        probe.lines(), {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"});
    ASSERT_EQ(found.setsFound, 5) << probe.Transcript();
    ASSERT_FALSE(found.anyHolds) << probe.Transcript();
  }

  void TearDown() override {
    if (HasFailure()) {
      for (auto* child : {&program_, &gps_}) {
        if (*child) {
          std::cerr << (*child)->Transcript();
        }
      }
      if (bus_ && bus_->TimeServiceStarted()) {
        std::cerr << bus_->TimeService().Transcript();
      }
    }
    if (gps_) {
      gps_->Signal(SIGTERM);
      gps_->Wait(Clock::now() + 10s);
    }
  }

  // The stand-in timedated, answering `answer`; what it records.
  ChildProcess& StartService(const std::string& answer) {
    EXPECT_TRUE(bus_->StartTimeService(TOLVANE_TIMEDATE1_STANDIN, answer))
        << bus_->TimeService().Transcript();
    return bus_->TimeService();
  }

  // A whole run against the receiver's capture at the receiver's own rate:
  // two seconds without a fix, which the port's purge at opening may take
  // a bite of, then eight with one; the fifth of those sets the clock. The
  // program's exit status.
  int Run() {
    gps_.emplace(TOLVANE_GPS_SIM,
                 std::vector<std::string>{"--replay", TOLVANE_GPS_CAPTURES "/gn-tokyo-10s.nmea",
                                          "--rate", "9600"},
                 sandbox_, "gps-sim");
    if (!gps_->ReadLine(Clock::now() + 30s)) {
      ADD_FAILURE() << "gps-sim did not register a port";
      return -1;
    }
    program_.emplace(kSetpriv,
                     WithoutClockCapability({TOLVANE_PROGRAM, "--screenshots", pictures_.string()}),
                     sandbox_, "Tolvane");
    return program_->Wait(Clock::now() + 60s);
  }

  bool Pictured(const char* name) const { return std::filesystem::exists(pictures_ / name); }

  Sandbox sandbox_;
  std::optional<PrivateBus> bus_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
  const std::filesystem::path pictures_ = std::filesystem::path(sandbox_.base()) / "pictures";
};

TEST_F(ClockService, SetsTheFifthSentencesUtcInstantThroughTheTimeService) {
  ChildProcess& service = StartService("set");
  const long long before = RealtimeMs();
  ASSERT_EQ(Run(), 0);
  const long long after = RealtimeMs();
  const auto call = service.ReadLine();
  ASSERT_TRUE(call.has_value()) << "the time service was never asked";
  long long usec = 0;
  char relative[8] = {};
  char interactive[8] = {};
  char flag[8] = {};
  ASSERT_EQ(
      std::sscanf(call->c_str(), "SetTime %lld %7s %7s %7s", &usec, relative, interactive, flag), 4)
      << *call;
  EXPECT_TRUE(usec == NearestUtcMs(before, kFifthTimeOfDayMs) * 1000 ||
              usec == NearestUtcMs(after, kFifthTimeOfDayMs) * 1000)
      << usec;
  EXPECT_EQ(std::string(relative), "false");
  EXPECT_EQ(std::string(interactive), "true");
  EXPECT_EQ(std::string(flag), "true");
  EXPECT_FALSE(service.ReadLine(1s).has_value()) << "asked more than once";
  EXPECT_TRUE(Pictured("success.png"));
  EXPECT_FALSE(Pictured("failure.png"));
  EXPECT_EQ(program_->Errors().find("clock was not set"), std::string::npos) << program_->Errors();
}

// How a setting fails, and the one line that says why.
struct Failure {
  const char* name;
  const char* answer;             // the stand-in's, or none on the bus
  bool bus;                       // a bus at all
  std::vector<std::string> said;  // each in the line
};

void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }

class ClockServiceFailure : public ClockService, public ::testing::WithParamInterface<Failure> {};

TEST_P(ClockServiceFailure, ShowsFailureAndSaysWhyInOneLine) {
  const Failure& c = GetParam();
  if (c.answer != nullptr) {
    StartService(c.answer);
  }
  if (!c.bus) {
    sandbox_.Set("DBUS_SYSTEM_BUS_ADDRESS", bus_->NoBusAddress());
  }
  // The run goes on to the eighth sentence after a failure, as after a success.
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Pictured("failure.png"));
  EXPECT_FALSE(Pictured("success.png"));
  std::istringstream errors(program_->Errors());
  std::vector<std::string> said;
  for (std::string line; std::getline(errors, line);) {
    if (line.rfind("Tolvane: the clock was not set: ", 0) == 0) {
      said.push_back(line);
    }
  }
  ASSERT_EQ(said.size(), 1u) << program_->Errors();
  for (const std::string& words : c.said) {
    EXPECT_NE(said[0].find(words), std::string::npos) << said[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClockServiceFailure,
    ::testing::Values(
        Failure{"not_authorised",
                "access-denied",
                true,
                {"the time service refused: org.freedesktop.DBus.Error.AccessDenied"}},
        Failure{"ntp_running", "ntp", true, {"Automatic time synchronization is enabled"}},
        // The fallback runs, and fails without the capability.
        Failure{
            "no_timedated",
            nullptr,
            true,
            {"no systemd-timedated on the system bus (org.freedesktop.DBus.Error.ServiceUnknown",
             "; clock_settime: Operation not permitted"}},
        Failure{"no_bus",
                nullptr,
                false,
                {"no system bus", "; clock_settime: Operation not permitted"}}),
    [](const ::testing::TestParamInfo<Failure>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace e2e
