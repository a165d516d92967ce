// The unit that sets the clock at boot (packaging/tolvane.service), as
// systemd takes it and as it runs. systemd-analyze finds nothing to say
// about it, alone and enabled in this machine's boot, where an ordering
// cycle with time-set.target would show. Its ExecStart, read out of the
// file, runs with the environment systemd gives a service and nothing else
// (no display, the unit's own Environment=, STATE_DIRECTORY a folder of the
// sandbox), as root. What the test adds keeps the run off this machine: the
// sandbox's ports and device tree, no settings file, and a system bus of the
// test's own with Debian's systemd-timedated on it, whose clock_settime is a
// preloaded recorder. The unit's sandboxing is not applied here, its
// CapabilityBoundingSet= included: the unit leaves the program CAP_SYS_TIME,
// the test takes it away altogether (checked before the run).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "LaunchProbe.h"
#include "PrivateBus.h"
#include "RecordFile.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::PrivateBus;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// Where the package puts the program, as ExecStart names it.
constexpr const char* kPackagedProgram = "/usr/bin/Tolvane";
// What systemd 252 gives every service, as built for Debian.
constexpr const char* kServicePath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The unit file's settings, by "Section.Key", each value in the file's order.
using UnitSettings = std::map<std::string, std::vector<std::string>>;

UnitSettings ReadUnit(const std::string& path) {
  std::ifstream file(path);
  UnitSettings settings;
  std::string section;
  std::string line;
  for (std::string part; std::getline(file, part);) {
    // A backslash at the end carries the line on.
    if (!part.empty() && part.back() == '\\') {
      line += part.substr(0, part.size() - 1) + ' ';
      continue;
    }
    line += part;
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') {
      section = line.substr(first + 1, line.find(']') - first - 1);
    } else if (first != std::string::npos && line[first] != '#' && line[first] != ';') {
      const auto equals = line.find('=');
      if (equals != std::string::npos) {
        auto trim = [](std::string text) {
          text.erase(0, text.find_first_not_of(" \t"));
          text.erase(text.find_last_not_of(" \t") + 1);
          return text;
        };
        settings[section + "." + trim(line.substr(0, equals))].push_back(
            trim(line.substr(equals + 1)));
      }
    }
    line.clear();
  }
  return settings;
}

// Words as systemd splits a command line or a list of assignments: at
// blanks, quotes holding blanks together. Specifiers (%) and escapes are
// not taken: a line with them is none.
std::optional<std::vector<std::string>> Words(const std::string& text) {
  if (text.find_first_of("%\\$") != std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) {
        words.push_back(word);
      }
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) {
    return std::nullopt;
  }
  if (inWord) {
    words.push_back(word);
  }
  return words;
}

// A duration as the unit gives it ("110s", "2min", "90"), in seconds.
std::optional<int> Seconds(const std::string& text) {
  std::size_t end = 0;
  int value = 0;
  try {
    value = std::stoi(text, &end);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string unit = text.substr(end);
  if (unit.empty() || unit == "s") {
    return value;
  }
  if (unit == "min") {
    return value * 60;
  }
  return std::nullopt;
}

class BootUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_EQ(::access(kSystemdAnalyze, X_OK), 0)
        << kSystemdAnalyze << " is missing: scripts/deps test installs systemd";
    unit_ = ReadUnit(TOLVANE_BOOT_UNIT);
    const auto& exec = unit_["Service.ExecStart"];
    ASSERT_EQ(exec.size(), 1u) << "one ExecStart= in " << TOLVANE_BOOT_UNIT;
    const auto words = Words(exec[0]);
    ASSERT_TRUE(words && !words->empty()) << "ExecStart=" << exec[0];
    command_ = *words;
    ASSERT_EQ(command_[0], kPackagedProgram) << "ExecStart=" << exec[0];
  }

  // The command line of ExecStart, the built program in the packaged one's
  // place.
  std::vector<std::string> BuiltCommand() const {
    std::vector<std::string> command = command_;
    command[0] = TOLVANE_PROGRAM;
    return command;
  }

  // `--end-after`'s seconds on the command line; none without it.
  std::optional<int> EndAfter() const {
    for (std::size_t i = 0; i + 1 < command_.size(); ++i) {
      if (command_[i] == "--end-after") {
        return Seconds(command_[i + 1]);
      }
    }
    return std::nullopt;
  }

  // A copy of the unit in a folder of the sandbox, with `extra` lines at
  // the end of [Unit] and ExecStart naming the built program; enabled there
  // as `systemctl enable` does it when `enable` is set. The copy's path.
  std::string Copy(const std::vector<std::string>& extra, bool enable) {
    const std::filesystem::path dir = sandbox_.base() + "/units";
    std::filesystem::create_directories(dir);
    std::ifstream in(TOLVANE_BOOT_UNIT);
    std::ofstream out(dir / "tolvane.service");
    for (std::string line; std::getline(in, line);) {
      if (line == "[Service]") {
        for (const auto& more : extra) {
          out << more << '\n';
        }
      }
      if (line.rfind("ExecStart=", 0) == 0) {
        line.replace(line.find(kPackagedProgram), std::string(kPackagedProgram).size(),
                     TOLVANE_PROGRAM);
      }
      out << line << '\n';
    }
    if (enable) {
      for (const auto& targets : unit_["Install.WantedBy"]) {
        for (const auto& target : Words(targets).value_or(std::vector<std::string>{})) {
          const auto wants = dir / (target + ".wants");
          std::filesystem::create_directories(wants);
          std::filesystem::create_symlink("../tolvane.service", wants / "tolvane.service");
        }
      }
      // Searched before systemd's own folders (the trailing colon keeps them).
      sandbox_.Set("SYSTEMD_UNIT_PATH", dir.string() + ":");
    }
    return (dir / "tolvane.service").string();
  }

  // systemd-analyze with `args`: its status, and all it said.
  std::pair<int, std::string> Analyze(const std::vector<std::string>& args) {
    ChildProcess analyze(kSystemdAnalyze, args, sandbox_, "systemd-analyze");
    const auto deadline = Clock::now() + 60s;
    analyze.Drain(deadline);
    const int status = analyze.Wait(deadline);
    std::string said;
    for (const auto& line : analyze.lines()) {
      said += line + '\n';
    }
    return {status, said + analyze.Errors()};
  }

  Sandbox sandbox_;
  UnitSettings unit_;
  std::vector<std::string> command_;
};

// What systemd-analyze verify is given, and what it must say.
struct Verify {
  const char* name;
  std::vector<std::string> extra;  // lines added to [Unit]
  bool enable;
  std::vector<std::string> alsoVerified;
  const char* said;  // a pattern found in what it says; nullptr: nothing at all
};

void PrintTo(const Verify& c, std::ostream* out) { *out << c.name; }

class BootUnitVerify : public BootUnit, public ::testing::WithParamInterface<Verify> {};

TEST_P(BootUnitVerify, SaysWhatItShould) {
  const Verify& c = GetParam();
  std::vector<std::string> args{"verify", Copy(c.extra, c.enable)};
  args.insert(args.end(), c.alsoVerified.begin(), c.alsoVerified.end());
  const auto [status, said] = Analyze(args);
  if (c.said == nullptr) {
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
  } else {
    EXPECT_TRUE(std::regex_search(said, std::regex(c.said))) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootUnitVerify,
    ::testing::Values(Verify{"alone", {}, false, {}, nullptr},
                      // The boot's own transaction, the unit in it as `systemctl enable`
                      // puts it.
                      Verify{"enabled_in_the_boot", {}, true, {"default.target"}, nullptr},
                      // The proof that the boot's check sees a cycle: ordered before
                      // sysinit.target as systemd-timesyncd is, which a unit that waits
                      // for the system bus cannot be. Which unit systemd starts the
                      // cycle's report from varies from run to run.
                      Verify{"before_sysinit_in_the_boot",
                             {"Before=sysinit.target"},
                             true,
                             {"default.target"},
                             "Found (ordering cycle|dependency) on tolvane\\.service/start"}),
    [](const ::testing::TestParamInfo<Verify>& c) { return std::string(c.param.name); });

// With no receiver or no fix the program ends by itself, at --end-after and
// the close after it, well before systemd's timeout; the timeout's SIGTERM
// and the SIGKILL after it hold the boot two minutes at the very most.
TEST_F(BootUnit, EndsByItselfBeforeSystemdsLimitAndHoldsTheBootTwoMinutesAtMost) {
  const auto endAfter = EndAfter();
  ASSERT_TRUE(endAfter) << "no --end-after in ExecStart";
  const auto& start = unit_["Service.TimeoutStartSec"];
  const auto& stop = unit_["Service.TimeoutStopSec"];
  ASSERT_EQ(start.size(), 1u);
  ASSERT_EQ(stop.size(), 1u);
  const auto startLimit = Seconds(start[0]);
  const auto stopLimit = Seconds(stop[0]);
  ASSERT_TRUE(startLimit && stopLimit) << start[0] << ", " << stop[0];
  // Qt's start and the close (the relay's OFF, at most a second more when
  // forced) fit into five seconds.
  EXPECT_LE(*endAfter + 5, *startLimit);
  EXPECT_LE(*startLimit + *stopLimit, 120);
}

// The unit's command as systemd runs it, against gps-sim on the machine's
// seconds: the time service sets the clock (the recorder sees it once), the
// program ends by itself with 0, and the record in STATE_DIRECTORY holds
// its header and the line of the setting.
TEST_F(BootUnit, ExecStartSetsTheClockThroughTheTimeServiceAndRecordsIt) {
  const auto endAfter = EndAfter();
  ASSERT_TRUE(endAfter) << "no --end-after in ExecStart";
  PrivateBus bus(sandbox_);
  ASSERT_TRUE(bus.ok()) << bus.Errors();
  ASSERT_TRUE(bus.StartRealTimeService(TOLVANE_CLOCK_RECORDER)) << bus.TimeService().Transcript();

  // systemd makes the folder before the start, root's, 0755.
  const auto& state = unit_["Service.StateDirectory"];
  ASSERT_EQ(state.size(), 1u);
  const std::string stateDir = sandbox_.base() + "/var/lib/" + state[0];
  std::filesystem::create_directories(stateDir);
  std::filesystem::permissions(stateDir, std::filesystem::perms(0755));

  // Only what a service gets, with the sandbox's redirections; root
  // without CAP_SYS_TIME.
  std::vector<std::string> launch{
      "--inh-caps=-sys_time", "--bounding-set=-sys_time", "--", "/usr/bin/env", "-i", kServicePath};
  for (const auto& assignments : unit_["Service.Environment"]) {
    const auto words = Words(assignments);
    ASSERT_TRUE(words) << "Environment=" << assignments;
    launch.insert(launch.end(), words->begin(), words->end());
  }
  for (const auto& name :
       {platform::kPortsDirVariable, platform::kSysfsRootVariable, platform::kConfigVariable}) {
    for (const auto& entry : sandbox_.Environment()) {
      if (entry.rfind(std::string(name) + "=", 0) == 0) {
        launch.push_back(entry);
      }
    }
  }
  // The sanitizers' settings of their builds (scripts/test's presets).
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      launch.push_back(std::string(name) + "=" + value);
    }
  }
  launch.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address());
  launch.push_back("STATE_DIRECTORY=" + stateDir);

  const auto probe = test_support::ProbeLaunch(kSetpriv, launch, sandbox_);
  ASSERT_TRUE(probe.WithoutClockRight()) << probe.transcript;
  EXPECT_EQ(probe.UidLine(), "Uid:\t0\t0\t0\t0");

  ChildProcess gps(TOLVANE_GPS_SIM, {"--count", "40"}, sandbox_, "gps-sim");
  const auto registered = gps.ReadLine(Clock::now() + 30s);
  ASSERT_TRUE(registered) << "gps-sim did not register a port";

  const auto command = BuiltCommand();
  launch.insert(launch.end(), command.begin(), command.end());
  ChildProcess program(kSetpriv, launch, sandbox_, "Tolvane");
  const auto deadline = Clock::now() + std::chrono::seconds(*endAfter + 30);
  program.Drain(deadline);
  const int status = program.Wait(deadline);
  gps.Terminate();
  EXPECT_EQ(status, 0) << program.Transcript() << bus.TimeService().Transcript();
  EXPECT_EQ(bus.Recorded().size(), 1u) << "the time service did not set the clock once";

  const std::vector<std::string> lines = test_support::FileLines(stateDir + "/clock.csv");
  ASSERT_EQ(lines.size(), 2u) << "the record is not its header and one line";
  EXPECT_EQ(lines[0], "utc,port,device,offset_s,receiver_delay_s,result,detail");
  const auto fields = test_support::CsvFields(lines[1]);
  ASSERT_EQ(fields.size(), 7u) << lines[1];
  EXPECT_EQ(fields[5], "set") << lines[1];
  EXPECT_EQ(fields[1], registered->substr(0, registered->find(' '))) << lines[1];
}

}  // namespace
}  // namespace e2e
