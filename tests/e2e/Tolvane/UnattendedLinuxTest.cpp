// --unattended as a boot runs it: as root, with no display and nobody to
// answer a message box, waiting for a receiver that comes late. The clock
// goes to Debian's own systemd-timedated on the test's private bus, whose
// clock_settime is a preloaded recorder, and the program runs without
// CAP_SYS_TIME (checked first): the machine's clock is never touched. Each
// run leaves its line in the record, in the sandbox's state folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LaunchProbe.h"
#include "PrivateBus.h"
#include "RecordFile.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::CsvFields;
using test_support::EndProgramAndDevice;
using test_support::FileLines;
using test_support::PrivateBus;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kWithoutClockRight{"--inh-caps=-sys_time",
                                                  "--bounding-set=-sys_time", "--"};

long long RealtimeMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    // A service's environment: no display of any kind, and no platform chosen.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      sandbox_.Set(name, "");
    }
    bus_.emplace(sandbox_);
    ASSERT_TRUE(bus_->ok()) << bus_->Errors();

    const auto probe = test_support::ProbeLaunch(kSetpriv, kWithoutClockRight, sandbox_);
    ASSERT_TRUE(probe.WithoutClockRight()) << probe.transcript;
  }

  void TearDown() override {
    EndProgramAndDevice(HasFailure(), program_, gps_,
                        HasFailure() && bus_ ? bus_->Transcripts() : "");
  }

  void StartRealService() {
    ASSERT_TRUE(bus_->StartRealTimeService(TOLVANE_CLOCK_RECORDER))
        << bus_->TimeService().Transcript();
  }

  // `preload`: what the program itself loads first (its clock_settime's
  // recorder).
  void StartProgram(const std::vector<std::string>& options,
                    const std::vector<std::string>& preload = {}) {
    std::vector<std::string> args = kWithoutClockRight;
    if (!preload.empty()) {
      args.push_back("/usr/bin/env");
      args.insert(args.end(), preload.begin(), preload.end());
    }
    args.insert(args.end(), {TOLVANE_PROGRAM, "--unattended"});
    args.insert(args.end(), options.begin(), options.end());
    program_.emplace(kSetpriv, args, sandbox_, "Tolvane");
    ASSERT_TRUE(program_->started());
  }

  // gps-sim on the machine's seconds; its port and tty.
  void StartReceiver() {
    gps_.emplace(TOLVANE_GPS_SIM, std::vector<std::string>{"--count", "40"}, sandbox_, "gps-sim");
    const auto line = gps_->ReadLine(Clock::now() + 30s);
    ASSERT_TRUE(line.has_value()) << "gps-sim did not register a port";
    std::istringstream words(*line);
    words >> port_ >> tty_;
    ASSERT_EQ(port_.rfind("COM", 0), 0u) << *line;
  }

  // The run to its end; its status.
  int Finish(std::chrono::seconds patience) {
    const auto deadline = Clock::now() + patience;
    program_->Drain(deadline);
    return program_->Wait(deadline);
  }

  // The offsets the program told on standard output, in milliseconds.
  std::vector<long long> OffsetsTold() const {
    static const std::regex kTold(R"(^Clock offset ([+-])([0-9]+)\.([0-9]{3}) s \()");
    std::vector<long long> told;
    for (const auto& line : program_->lines()) {
      std::smatch m;
      if (std::regex_search(line, m, kTold)) {
        const long long ms = std::stoll(m[2]) * 1000 + std::stoll(m[3]);
        told.push_back(m[1] == "-" ? -ms : ms);
      }
    }
    return told;
  }

  // The record's one line after its header, as fields.
  std::vector<std::string> OneRecord() const {
    const auto lines = FileLines(sandbox_.recordFile());
    EXPECT_EQ(lines.size(), 2u) << "the record is not its header and one line";
    if (lines.size() != 2) {
      return {};
    }
    EXPECT_EQ(lines[0], "utc,port,device,offset_s,receiver_delay_s,result,detail");
    return CsvFields(lines[1]);
  }

  // The clock set once through the service, by the offset the program told
  // and recorded.
  void ExpectSetOnceAsTold(const std::vector<std::string>& record) {
    const auto told = OffsetsTold();
    ASSERT_EQ(told.size(), 1u) << "the program did not tell its offset once";
    const auto settings = bus_->Recorded();
    ASSERT_EQ(settings.size(), 1u) << "the time service did not set the clock once";
    const double appliedMs = static_cast<double>(settings[0].askedNs - settings[0].realNs) / 1e6;
    EXPECT_NEAR(appliedMs, static_cast<double>(told[0]), 50.0);
    if (record.empty()) {
      return;
    }
    ASSERT_EQ(record.size(), 7u);
    EXPECT_NEAR(std::stod(record[3]) * 1000, static_cast<double>(told[0]), 0.5) << record[3];
  }

  Sandbox sandbox_;
  std::optional<PrivateBus> bus_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
  std::string port_;
  std::string tty_;
};

// The record's UTC time, "2026-12-18T05:40:12.345Z", in ms since 1970.
long long RecordedMs(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<long long>(::timegm(&tm)) * 1000 + ms;
}

TEST_F(Unattended, WaitsForAReceiverPluggedInLaterSetsTheClockAndRecordsIt) {
  ASSERT_NO_FATAL_FAILURE(StartRealService());
  const long long before = RealtimeMs();
  ASSERT_NO_FATAL_FAILURE(StartProgram({}));
  // Five seconds without a receiver: the port list is read again and again.
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(program_->Running()) << program_->Transcript();
  ASSERT_NO_FATAL_FAILURE(StartReceiver());

  ASSERT_EQ(Finish(60s), 0);
  const auto record = OneRecord();
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(record[1], port_);
  EXPECT_NE(record[2].find("Prolific"), std::string::npos) << record[2];
  EXPECT_EQ(record[4], "") << "no receiver delay was given: the half-second rule";
  EXPECT_EQ(record[5], "set");
  EXPECT_EQ(record[6], "");
  // Written as the setting was answered, by the clock set (the recorder
  // leaves the PC's own, so it is the PC's clock of the run).
  const long long at = RecordedMs(record[0]);
  EXPECT_GE(at, before + 5000) << record[0];
  EXPECT_LE(at, RealtimeMs()) << record[0];
  ExpectSetOnceAsTold(record);
  EXPECT_EQ(program_->ErrorLinesWith("Tolvane: the setting was not recorded"),
            std::vector<std::string>{});
}

TEST_F(Unattended, WithNoReceiverEndsWhenToldWithOneAndANoReceiverLine) {
  ASSERT_NO_FATAL_FAILURE(StartRealService());
  ASSERT_NO_FATAL_FAILURE(StartProgram({"--end-after", "3"}));
  EXPECT_EQ(Finish(30s), 1);
  const auto record = OneRecord();
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(record[1], "");
  EXPECT_EQ(record[3], "");
  EXPECT_EQ(record[5], "no receiver");
  EXPECT_TRUE(bus_->Recorded().empty());
}

// Another process holds the receiver's port: nobody is there for a message
// box, so the failure is a line on standard error, said once however often
// the open is tried again; once the port is free the run goes on and sets
// the clock. A record that cannot be written is a line too, and never
// stops the setting.
TEST_F(Unattended, APortThatCannotBeOpenedIsALineAndTheRunWaitsOnUnrecorded) {
  const std::string blocked = sandbox_.base() + "/not-a-folder";
  std::ofstream(blocked) << "a file where the record's folder would be\n";
  sandbox_.Set("STATE_DIRECTORY", blocked + "/state");
  ASSERT_NO_FATAL_FAILURE(StartRealService());
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  const int holder = ::open(tty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_NO_FATAL_FAILURE(StartProgram({"--end-after", "60"}));

  // The start and two more tries, a second or two apart.
  std::this_thread::sleep_for(7s);
  const std::string held = program_->Errors();
  ::close(holder);
  std::vector<std::string> said;
  std::istringstream errors(held);
  for (std::string line; std::getline(errors, line);) {
    if (line.rfind("Tolvane: ", 0) == 0 && line.find("Receiver delay") == std::string::npos) {
      said.push_back(line);
    }
  }
  EXPECT_EQ(said, std::vector<std::string>{"Tolvane: ポートをオープンできませんでした"}) << held;

  ASSERT_EQ(Finish(60s), 0);
  ExpectSetOnceAsTold({});
  const auto unrecorded = program_->ErrorLinesWith("Tolvane: the setting was not recorded: ");
  ASSERT_EQ(unrecorded.size(), 1u) << program_->Errors();
  EXPECT_NE(unrecorded[0].find(blocked), std::string::npos) << unrecorded[0];
}

// Beside NTP (systemd-timesyncd, which timedated knows of) the service
// leaves the clock to NTP; a run at start-up, ahead of NTP, sets it with
// clock_settime itself, as root may. Here that is the program's own
// clock_settime, a recorder that sets nothing.
TEST_F(Unattended, BesideNtpSetsTheClockItselfAheadOfIt) {
#ifdef TOLVANE_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded: no recorder before it";
#endif
  ASSERT_TRUE(bus_->StartTimeService(TOLVANE_TIMEDATE1_STANDIN, "ntp"))
      << bus_->TimeService().Transcript();
  const std::string settimes = sandbox_.base() + "/program-clock_settime.record";
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  ASSERT_NO_FATAL_FAILURE(StartProgram({}, {std::string("LD_PRELOAD=") + TOLVANE_CLOCK_RECORDER,
                                            "TOLVANE_CLOCK_RECORD=" + settimes}));
  ASSERT_EQ(Finish(60s), 0);
  EXPECT_EQ(FileLines(settimes).size(), 1u) << "the program did not set the clock once itself";
  bus_->TimeService().Drain(Clock::now() + 500ms);
  EXPECT_EQ(bus_->TimeService().LinesWith("SetTime ").size(), 1u)
      << "the service was not asked first";
  const auto record = OneRecord();
  ASSERT_EQ(record.size(), 7u);
  EXPECT_EQ(record[5], "set");
}

}  // namespace
}  // namespace e2e
