// The Linux clock against a time service on a private bus: Debian's own
// timedated where it sets the clock (its clock_settime a preloaded recorder
// that sets nothing, the service without CAP_SYS_TIME), our stand-in for
// each way timedated can say no (the real one lets this root test program
// through without asking polkit), and the fallback where there is no bus or
// no timedated; and whether the clock is synchronised, as the stand-in is
// told to say or as Debian's timedated finds it. The fallback here only
// records: nothing in this file can set the machine's clock, and the test
// program holds no CAP_SYS_TIME besides (NoClockCapabilityLinux.cpp drops it
// with capset and PR_CAPBSET_DROP before main).
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateBus.h"
#include "ScopedEnv.h"
#include "linux/SystemClock.h"
#include "platform/Clock.h"

namespace platform {
namespace {

using test_support::ChildProcess;
using test_support::PrivateBus;
using test_support::Sandbox;
using test_support::ScopedEnv;

// 2026-12-15 03:15:26.500 UTC.
const SYSTEMTIME kInstant{2026, 12, 2, 15, 3, 15, 26, 500};
constexpr long long kInstantMs = 1797304526500;

class TimeService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    bus_.emplace(sandbox_);
    ASSERT_TRUE(bus_->ok()) << bus_->Errors();
    busEnv_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address());
  }

  // The stand-in timedated, answering `answer`; what it records.
  ChildProcess& StartService(const std::string& answer) {
    EXPECT_TRUE(bus_->StartTimeService(TOLVANE_TIMEDATE1_STANDIN, answer))
        << bus_->TimeService().Transcript();
    return bus_->TimeService();
  }

  // The clock under test, its fallback answering `fallbackError` (0: set).
  std::unique_ptr<Clock> MakeClock(int fallbackError = 0,
                                   linux_os::NtpOn ntpOn = linux_os::NtpOn::kRefuse) {
    return linux_os::MakeTimeServiceClock(
        [this, fallbackError](const timespec& instant) {
          fallbackCalls_.push_back(instant);
          return fallbackError;
        },
        err_, linux_os::kAnswerPatienceUsec, ntpOn);
  }

  Sandbox sandbox_;
  std::optional<PrivateBus> bus_;
  std::optional<ScopedEnv> busEnv_;
  std::vector<timespec> fallbackCalls_;
  std::ostringstream err_;

  // Debian's timedated, its clock_settime recorded.
  void StartRealService() {
    ASSERT_TRUE(bus_->StartRealTimeService(TOLVANE_CLOCK_RECORDER))
        << bus_->TimeService().Transcript();
  }
};

// The service adds the offset it is given to its own clock: the instant
// lands, give or take the moments between the two clock readings.
void ExpectSetTo(const std::vector<PrivateBus::Setting>& recorded) {
  ASSERT_EQ(recorded.size(), 1u) << "the service set the clock other than once";
  EXPECT_NEAR(static_cast<double>(recorded[0].askedNs), kInstantMs * 1e6, 0.5e9);
}

TEST_F(TimeService, DebiansTimedatedSetsTheUtcInstant) {
  StartRealService();
  EXPECT_EQ(MakeClock()->SetSystemTime(kInstant), TRUE);
  ExpectSetTo(bus_->Recorded());
  EXPECT_TRUE(fallbackCalls_.empty());
  EXPECT_EQ(err_.str(), "");
}

TEST_F(TimeService, TheStandInIsAskedForTheOffsetWithTheUserAskedIfNeeded) {
  ChildProcess& service = StartService("set");
  EXPECT_EQ(MakeClock()->SetSystemTime(kInstant), TRUE);
  long long usec = 0;
  long long instantUsec = 0;
  char relative[8] = {};
  char interactive[8] = {};
  char flag[8] = {};
  const auto line = service.ReadLine();
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(std::sscanf(line->c_str(), "SetTime %lld %7s %7s %7s %lld", &usec, relative,
                        interactive, flag, &instantUsec),
            5)
      << *line;
  // An offset: the time polkit takes to ask the user is then not lost.
  EXPECT_EQ(std::string(relative), "true");
  EXPECT_EQ(std::string(interactive), "true");
  EXPECT_EQ(std::string(flag), "true");
  EXPECT_NEAR(static_cast<double>(instantUsec), kInstantMs * 1e3, 0.5e6) << *line;
}

struct Refusal {
  const char* answer;
  const char* said;  // in the one line on standard error
};

class TimeServiceRefusal : public TimeService, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TimeServiceRefusal, IsAFailureSaidInOneLineWithoutFallingBack) {
  ChildProcess& service = StartService(GetParam().answer);
  EXPECT_EQ(MakeClock()->SetSystemTime(kInstant), FALSE);
  EXPECT_TRUE(service.ReadLine().has_value()) << "the service was never asked";
  EXPECT_TRUE(fallbackCalls_.empty());
  const std::string said = err_.str();
  EXPECT_EQ(said.rfind("Tolvane: the clock was not set: the time service refused: ", 0), 0u)
      << said;
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

INSTANTIATE_TEST_SUITE_P(Answers, TimeServiceRefusal,
                         ::testing::Values(
                             // polkit said no: not authorised, or the password dialog dismissed.
                             Refusal{"access-denied",
                                     "org.freedesktop.DBus.Error.AccessDenied: Access denied"},
                             // No agent to ask the user through.
                             Refusal{"interactive-required",
                                     "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"},
                             // timedated leaves the clock to NTP while that runs.
                             Refusal{"ntp", "Automatic time synchronization is enabled"}),
                         [](const ::testing::TestParamInfo<Refusal>& c) {
                           std::string name = c.param.answer;
                           for (char& letter : name) {
                             letter = letter == '-' ? '_' : letter;
                           }
                           return name;
                         });

// At start-up, ahead of NTP, the clock is set all the same where only NTP
// stands in the way; every other refusal stands.
TEST_F(TimeService, AnUnattendedRunSetsTheClockItselfWhereNtpIsOn) {
  StartService("ntp");
  EXPECT_EQ(MakeClock(0, linux_os::NtpOn::kSetAhead)->SetSystemTime(kInstant), TRUE);
  ASSERT_EQ(fallbackCalls_.size(), 1u);
  EXPECT_EQ(fallbackCalls_[0].tv_sec, kInstantMs / 1000);
  EXPECT_EQ(err_.str(), "");

  EXPECT_EQ(MakeClock(EPERM, linux_os::NtpOn::kSetAhead)->SetSystemTime(kInstant), FALSE);
  EXPECT_NE(err_.str().find("Automatic time synchronization is enabled; clock_settime: "
                            "Operation not permitted"),
            std::string::npos)
      << err_.str();
}

TEST_F(TimeService, AnUnattendedRunTakesEveryOtherRefusal) {
  StartService("access-denied");
  EXPECT_EQ(MakeClock(0, linux_os::NtpOn::kSetAhead)->SetSystemTime(kInstant), FALSE);
  EXPECT_TRUE(fallbackCalls_.empty());
  EXPECT_NE(err_.str().find("Access denied"), std::string::npos) << err_.str();
}

struct Missing {
  const char* name;
  bool bus;  // a bus without timedated, or no bus at all
  const char* said;
};

class NoTimeService : public TimeService, public ::testing::WithParamInterface<Missing> {};

TEST_P(NoTimeService, FallsBackToClockSettimeWithTheSameInstant) {
  std::optional<ScopedEnv> noBus;
  if (!GetParam().bus) {
    noBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->NoBusAddress());
  }
  EXPECT_EQ(MakeClock(0)->SetSystemTime(kInstant), TRUE);
  ASSERT_EQ(fallbackCalls_.size(), 1u);
  EXPECT_EQ(fallbackCalls_[0].tv_sec, kInstantMs / 1000);
  EXPECT_EQ(fallbackCalls_[0].tv_nsec, 500'000'000L);
  EXPECT_EQ(err_.str(), "");

  // Where only root may set the clock, the fallback's own failure is the
  // result, with both reasons.
  EXPECT_EQ(MakeClock(EPERM)->SetSystemTime(kInstant), FALSE);
  const std::string said = err_.str();
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  EXPECT_NE(said.find("clock_settime: Operation not permitted"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Machines, NoTimeService,
                         ::testing::Values(Missing{"no_timedated", true, "no systemd-timedated"},
                                           Missing{"no_bus", false, "no system bus"}),
                         [](const ::testing::TestParamInfo<Missing>& c) {
                           return std::string(c.param.name);
                         });

TEST_F(TimeService, NeverAsksForATimeBeforeTheEpochOrNoTimeAtAll) {
  StartRealService();
  const auto clock = MakeClock();
  EXPECT_EQ(clock->SetSystemTime(SYSTEMTIME{1969, 12, 3, 31, 23, 59, 59, 0}), FALSE);
  EXPECT_EQ(clock->SetSystemTime(SYSTEMTIME{2023, 2, 3, 29, 12, 0, 0, 0}), FALSE);
  EXPECT_TRUE(fallbackCalls_.empty());
  EXPECT_NE(err_.str().find("not a time this clock can be set to"), std::string::npos);
  // The service set nothing for them: the next call is the only one it set.
  EXPECT_EQ(clock->SetSystemTime(kInstant), TRUE);
  ExpectSetTo(bus_->Recorded());
}

// The slow setting runs where the caller puts it, after the clock that made
// it is gone, and moves the clock by the offset from the moment the service
// sets it.
TEST_F(TimeService, TheSlowSettingOutlivesItsClockAndSetsTheOffset) {
  StartRealService();
  std::function<BOOL()> setting = MakeClock()->SlowSettingRelative(-2'000'000);
  ASSERT_TRUE(setting);
  std::thread([&setting] { EXPECT_EQ(setting(), TRUE); }).join();
  const auto recorded = bus_->Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NEAR(static_cast<double>(recorded[0].askedNs - recorded[0].realNs), -2e9, 50e6);
  EXPECT_EQ(err_.str(), "");
}

// A dialog nobody answers in time is no refusal: the request may still be
// granted, and nothing else (the fallback) is tried meanwhile.
TEST_F(TimeService, NoAnswerInTimeSaysTheRequestMayStillSetTheClock) {
  ChildProcess& service = StartService("silent");
  const auto clock = linux_os::MakeTimeServiceClock(
      [this](const timespec& instant) {
        fallbackCalls_.push_back(instant);
        return 0;
      },
      err_, 1'000'000);
  EXPECT_EQ(clock->SetSystemTimeRelative(1'000'000), FALSE);
  EXPECT_TRUE(service.ReadLine().has_value()) << "the service was never asked";
  EXPECT_TRUE(fallbackCalls_.empty());
  const std::string said = err_.str();
  EXPECT_EQ(said,
            "Tolvane: the clock was not set: the time service did not answer in time (none in "
            "1 s); the request may still be granted and set the clock later\n");
}

struct SyncCase {
  const char* name;
  // The stand-in's --ntp-synchronized ("": not given); none: no service.
  const char* standin;
  bool bus;  // a bus at all
  ClockSync expected;
};
void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.name; }

class Synchronisation : public TimeService, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(Synchronisation, IsTimedatedsNtpSynchronizedOrWhyItCannotBeTold) {
  const SyncCase& c = GetParam();
  std::optional<ChildProcess> service;
  if (c.standin != nullptr) {
    std::vector<std::string> args{"--answer", "set"};
    if (*c.standin != '\0') {
      args.insert(args.end(), {"--ntp-synchronized", c.standin});
    }
    service.emplace(TOLVANE_TIMEDATE1_STANDIN, args, sandbox_, "timedate1-sync");
    ASSERT_EQ(service->ReadLine(), "ready") << service->Transcript();
  }
  std::optional<ScopedEnv> noBus;
  if (!c.bus) {
    noBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->NoBusAddress());
  }
  const ClockSync sync = ClockSynchronisation();
  EXPECT_EQ(sync.known, c.expected.known) << sync.why;
  EXPECT_EQ(sync.synchronised, c.expected.synchronised) << sync.why;
  // The reason begins with the few words given, then the bus's own.
  EXPECT_EQ(sync.why.substr(0, c.expected.why.size()), c.expected.why) << sync.why;
  EXPECT_EQ(sync.why.empty(), c.expected.known) << sync.why;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Synchronisation,
    ::testing::Values(SyncCase{"synchronised", "yes", true, {true, true, ""}},
                      SyncCase{"not_synchronised", "no", true, {true, false, ""}},
                      SyncCase{"not_said", "", true, {true, false, ""}},
                      SyncCase{"no_timedated",
                               nullptr,
                               true,
                               {false, false,
                                "timedated does not answer: org.freedesktop.DBus.Error."
                                "ServiceUnknown"}},
                      SyncCase{"no_bus", nullptr, false, {false, false, "no system bus: "}}),
    [](const ::testing::TestParamInfo<SyncCase>& c) { return std::string(c.param.name); });

TEST_F(TimeService, DebiansTimedatedTellsWhetherTheClockIsSynchronised) {
  StartRealService();
  // Whatever this machine's kernel says; but it is told.
  const ClockSync sync = ClockSynchronisation();
  EXPECT_TRUE(sync.known) << sync.why;
  EXPECT_EQ(sync.why, "");
}

}  // namespace
}  // namespace platform
