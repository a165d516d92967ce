// gps-sim as the program meets it: a registered port that sends a burst of
// sentences a second (as long after the second as it is told), hears
// commands, survives being opened and closed, and takes its registration
// away when it ends.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Simulator.h"
#include "gps_sim/Nmea.h"
#include "platform/SerialPortMap.h"

namespace tools::test {
namespace {

const std::string kGpsSim = TOLVANE_GPS_SIM;

const std::vector<std::string> kBurstTags = {"$GNRMC", "$GNVTG", "$GNGGA", "$GNGSA", "$GNGSA",
                                             "$GPGSV", "$GPGSV", "$GLGSV", "$GNGLL"};

// Lines split at CR LF; a last piece without one is left out.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The line as the generator's own writer makes it from its body: the "$",
// the body, "*", the two checksum digits and nothing after.
bool ChecksumValid(const std::string& line) {
  const auto star = line.find('*');
  return !line.empty() && line[0] == '$' && star != std::string::npos &&
         line == gps_sim::NmeaSentence(std::string_view(line).substr(1, star - 1), "");
}

std::string Field(const std::string& line, int index) {
  std::stringstream fields(line.substr(0, line.find('*')));
  std::string field;
  for (int i = 0; i <= index && std::getline(fields, field, ','); ++i) {
  }
  return field;
}

using SystemClock = std::chrono::system_clock;  // CLOCK_REALTIME

// A burst as the program's end of the line sees it: the system clock when
// its first byte came, and its bytes.
struct TimedBurst {
  SystemClock::time_point start;
  std::string text;
};

// Reads `port` until the device hangs up, cut into bursts at the first byte
// after each quiet gap of 100 ms or more. A loaded machine can stall a
// burst in its middle too: after the first, a burst begins only where
// `opening`, its first sentence, does.
std::vector<TimedBurst> ReadTimedBursts(Terminal& port, std::string_view opening) {
  std::string text;
  std::vector<std::pair<SystemClock::time_point, std::size_t>> gaps;  // when, where in `text`
  std::optional<SystemClock::time_point> last;
  const auto deadline = Clock::now() + kPatience;
  while (!port.hungUp && Clock::now() < deadline) {
    const std::string chunk =
        port.ReadUntil([](const std::string& got) { return !got.empty(); },
                       std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    const SystemClock::time_point arrived = SystemClock::now();
    if (chunk.empty()) {
      continue;
    }
    if (!last || arrived - *last >= 100ms) {
      gaps.emplace_back(arrived, text.size());
    }
    text += chunk;
    last = arrived;
  }
  std::vector<TimedBurst> bursts;
  std::size_t from = 0;
  for (const auto& [when, at] : gaps) {
    if (at > 0 && text.compare(at, opening.size(), opening) != 0) {
      continue;
    }
    if (!bursts.empty()) {
      bursts.back().text = text.substr(from, at - from);
    }
    bursts.push_back({when, {}});
    from = at;
  }
  if (!bursts.empty()) {
    bursts.back().text = text.substr(from);
  }
  return bursts;
}

double MsAfterTheSecond(SystemClock::time_point at) {
  return std::chrono::duration<double, std::milli>(at -
                                                   std::chrono::floor<std::chrono::seconds>(at))
      .count();
}

// The NMEA time field of the UTC second that `at` falls in.
std::string TimeField(SystemClock::time_point at) {
  const std::time_t second = SystemClock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  ::gmtime_r(&second, &utc);
  char field[16];
  std::snprintf(field, sizeof field, "%02d%02d%02d.00", utc.tm_hour, utc.tm_min, utc.tm_sec);
  return field;
}

// For failure messages: when each burst came, its size and how it begins.
std::string Describe(const std::vector<TimedBurst>& bursts) {
  std::ostringstream text;
  for (const TimedBurst& burst : bursts) {
    text << "\n  " << TimeField(burst.start) << " +" << MsAfterTheSecond(burst.start) << " ms, "
         << burst.text.size() << " bytes: " << burst.text.substr(0, 12);
  }
  return text.str();
}

// Each burst whole, with the tags in `order`, one a second, each saying the
// second of the system clock that it starts in.
void ExpectWholeBurstsOfTheirSeconds(const std::vector<TimedBurst>& bursts,
                                     const std::vector<std::string>& order) {
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    SCOPED_TRACE("burst " + std::to_string(i));
    const std::string& text = bursts[i].text;
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), order.size()) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "nothing cut off";
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].substr(0, 6), order[k]) << lines[k];
      EXPECT_TRUE(ChecksumValid(lines[k])) << lines[k];
      if (order[k] == "$GNGGA" || order[k] == "$GNRMC") {
        EXPECT_EQ(Field(lines[k], 1), TimeField(bursts[i].start)) << lines[k];
      }
    }
    if (i > 0) {
      EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(bursts[i].start) -
                    std::chrono::floor<std::chrono::seconds>(bursts[i - 1].start),
                std::chrono::seconds(1));
    }
  }
}

class GpsSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.ok()); }
  Sandbox sandbox_;
};

TEST_F(GpsSimTest, RegistersSendsBurstsAndUnregistersAtTheEnd) {
  Child sim(kGpsSim, {"--rate", "0", "--start", "2026-12-15T03:15:22Z", "--count", "2"}, sandbox_);
  ASSERT_TRUE(sim.started());
  const auto started = FirstLine(sim);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->port, "COM10");
  const std::string link = sandbox_.portsDir() + "/COM10";
  EXPECT_TRUE(Exists(link));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), started->tty);
  struct stat info {};
  ASSERT_EQ(::stat(sandbox_.portsDir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  {
    // What the program would find: the port under its device name.
    const ScopedEnv ports(platform::kPortsDirVariable, sandbox_.portsDir());
    const ScopedEnv sysfs(platform::kSysfsRootVariable, sandbox_.sysfsDir());
    const auto map = platform::ReadSerialPortMap();
    ASSERT_EQ(map.entries.size(), 1u) << map.error;
    EXPECT_EQ(map.entries[0].portName, "COM10");
    EXPECT_EQ(map.entries[0].deviceName, "Prolific USB-to-Serial Comm Port (simulated)");
  }

  Terminal port(started->tty);
  ASSERT_TRUE(port.ok());
  // Until the device hangs up at the end; the first burst may have gone
  // before we opened the port, as with a real receiver.
  const std::string text = port.ReadUntil([](const std::string&) { return false; });
  EXPECT_TRUE(port.hungUp) << "the device end closes when gps-sim ends";
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_FALSE(Exists(link));
  EXPECT_FALSE(Exists(link + ".name"));

  const std::vector<std::string> lines = SplitLines(text);
  ASSERT_GE(lines.size(), kBurstTags.size()) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "nothing cut off";
  for (const auto& line : lines) {
    EXPECT_TRUE(ChecksumValid(line)) << line;
  }
  // The last burst whole and in order, for the second second of the run.
  const std::vector<std::string> last(lines.end() - static_cast<std::ptrdiff_t>(kBurstTags.size()),
                                      lines.end());
  for (std::size_t i = 0; i < last.size(); ++i) {
    EXPECT_EQ(last[i].substr(0, 6), kBurstTags[i]) << last[i];
  }
  EXPECT_EQ(Field(last[0], 1), "031523.00");
  EXPECT_EQ(Field(last[0], 9), "151226");
  EXPECT_EQ(Field(last[2], 1), "031523.00");
  EXPECT_EQ(Field(last[2], 6), "1");
  // Anything before it is the whole first burst, one second earlier.
  if (lines.size() > last.size()) {
    ASSERT_EQ(lines.size(), 2 * kBurstTags.size());
    EXPECT_EQ(Field(lines[2], 1), "031522.00");
  }
}

TEST_F(GpsSimTest, BurstsStartTheirPhaseAfterTheSystemClocksSecondAndJitterSpreadsThem) {
  // Both at once, so that the test takes the four seconds once. Each port is
  // open before the first burst, which goes out 0.3 s after the next second.
  Child steady(kGpsSim, {"--phase", "0.3", "--count", "4"}, sandbox_);
  const auto one = FirstLine(steady);
  ASSERT_TRUE(one);
  Terminal steadyPort(one->tty);
  ASSERT_TRUE(steadyPort.ok());
  Child jittery(
      kGpsSim,
      {"--phase", "0.3", "--jitter", "0.05", "--date-last", "--tell-bursts", "--count", "4"},
      sandbox_);
  const auto two = FirstLine(jittery);
  ASSERT_TRUE(two);
  Terminal jitteryPort(two->tty);
  ASSERT_TRUE(jitteryPort.ok());

  std::vector<TimedBurst> jittered;
  std::thread reader([&] { jittered = ReadTimedBursts(jitteryPort, "$GNVTG"); });
  const std::vector<TimedBurst> phased = ReadTimedBursts(steadyPort, "$GNRMC");
  reader.join();
  EXPECT_EQ(steady.Wait(), 0) << steady.Errors();
  EXPECT_EQ(jittery.Wait(), 0) << jittery.Errors();

  // Within 15 ms: the first byte's own time on the line (1 ms at 9600 bit/s)
  // and how soon each end wakes.
  ASSERT_EQ(phased.size(), 4u) << Describe(phased);
  for (const TimedBurst& burst : phased) {
    EXPECT_NEAR(MsAfterTheSecond(burst.start), 300.0, 15.0) << Describe(phased);
  }
  ExpectWholeBurstsOfTheirSeconds(phased, kBurstTags);

  ASSERT_EQ(jittered.size(), 4u) << Describe(jittered);
  double earliest = 1000.0;
  double latest = 0.0;
  for (const TimedBurst& burst : jittered) {
    const double after = MsAfterTheSecond(burst.start);
    EXPECT_NEAR(after, 300.0, 65.0) << Describe(jittered);
    earliest = std::min(earliest, after);
    latest = std::max(latest, after);
  }
  EXPECT_GT(latest - earliest, 2.0) << "the starts do not spread" << Describe(jittered);

  // What it told of each burst: its second, and the time its first byte
  // went, which the other end saw then (within the same 15 ms).
  jittery.Drain(Clock::now() + kPatience);
  const std::vector<std::string> told = jittery.LinesWith("burst ");
  ASSERT_EQ(told.size(), jittered.size()) << jittery.Transcript();
  for (std::size_t i = 0; i < told.size(); ++i) {
    long long second = 0;
    double at = 0;
    ASSERT_EQ(std::sscanf(told[i].c_str(), "burst %lld %lf", &second, &at), 2) << told[i];
    const auto start = std::chrono::floor<std::chrono::seconds>(jittered[i].start);
    EXPECT_EQ(second, start.time_since_epoch().count()) << told[i];
    const double seen = std::chrono::duration<double>(jittered[i].start.time_since_epoch()).count();
    EXPECT_NEAR(at, seen, 0.015) << told[i] << Describe(jittered);
  }
  std::vector<std::string> dateLast(kBurstTags.begin() + 1, kBurstTags.end());
  dateLast.push_back("$GNRMC");
  ExpectWholeBurstsOfTheirSeconds(jittered, dateLast);
}

TEST_F(GpsSimTest, PrintsTheCommandsItHears) {
  Child sim(kGpsSim, {"--rate", "0"}, sandbox_);
  const auto started = FirstLine(sim);
  ASSERT_TRUE(started);
  Terminal port(started->tty);
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write(std::string("\xA0\x01\x00\xA1", 4)));
  EXPECT_EQ(sim.ReadLine(), "received A0 01 00 A1");
  ASSERT_TRUE(port.Write("\x41\x42"));
  EXPECT_EQ(sim.ReadLine(), "received 41 42") << "short groups after 200 ms";
  // The program writes and closes at once, as it does with the relay's OFF.
  ASSERT_TRUE(port.Write(std::string("\xA0\x01\x01\xA2", 4)));
  port.Close();
  EXPECT_EQ(sim.ReadLine(), "received A0 01 01 A2");

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_FALSE(Exists(sandbox_.portsDir() + "/" + started->port));
  EXPECT_FALSE(Exists(sandbox_.portsDir() + "/" + started->port + ".name"));
}

TEST_F(GpsSimTest, ReopenedPortGetsFreshSentencesAndTheClosedPortCostsNoCpu) {
  // Unpaced, each burst is one write at its second: a whole burst or nothing.
  Child sim(kGpsSim, {"--rate", "0", "--start", "2026-12-15T03:15:22Z"}, sandbox_);
  const auto started = FirstLine(sim);
  ASSERT_TRUE(started);
  const auto endsWithGll = [](const std::string& got) {
    return got.find("$GNGLL") != std::string::npos && got.size() >= 2 &&
           got.substr(got.size() - 2) == "\r\n";
  };

  int previousSecond = -1;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Terminal port(started->tty);
    ASSERT_TRUE(port.ok());
    const std::string text = port.ReadUntil(endsWithGll);
    port.Close();
    ASSERT_TRUE(endsWithGll(text)) << text;
    EXPECT_EQ(text.rfind("$GNRMC", 0), 0u) << "not a burst's beginning: " << text;
    const int second = std::stoi(Field(text, 1).substr(4, 2));
    if (round == 1) {
      // The burst of the second after the close went to nobody; kept, it
      // would have come first now.
      EXPECT_GE(second, previousSecond + 2) << "stale sentences from while the port was closed";
    }
    previousSecond = second;
    if (round == 0) {
      // Closed for a while: gps-sim must neither die nor spin.
      const auto cpuBefore = sim.CpuSeconds();
      const auto wallBefore = Clock::now();
      ::usleep(1'500'000);
      const auto cpuAfter = sim.CpuSeconds();
      const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
      ASSERT_TRUE(cpuBefore && cpuAfter);
      EXPECT_LT(*cpuAfter - *cpuBefore, 0.2 * wall) << "busy while nobody listens";
    }
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
}

TEST_F(GpsSimTest, HangupAfterClosesTheLineUnregistersAndEndsWell) {
  Child sim(kGpsSim,
            {"--rate", "0", "--start", "2026-12-15T03:15:22Z", "--fault", "hangup-after=1"},
            sandbox_);
  const auto started = FirstLine(sim);
  ASSERT_TRUE(started);
  Terminal port(started->tty);
  ASSERT_TRUE(port.ok());
  port.ReadUntil([](const std::string&) { return false; });
  EXPECT_TRUE(port.hungUp);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_FALSE(Exists(sandbox_.portsDir() + "/" + started->port));
}

TEST_F(GpsSimTest, TwoAtOnceTakeTwoPortsAndATakenPortIsRefused) {
  Child first(kGpsSim, {"--rate", "0"}, sandbox_);
  const auto one = FirstLine(first);
  Child second(kGpsSim, {"--rate", "0"}, sandbox_);
  const auto two = FirstLine(second);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->port, "COM10");
  EXPECT_EQ(two->port, "COM11");
  EXPECT_NE(one->tty, two->tty);

  Child third(kGpsSim, {"--port", "COM11"}, sandbox_);
  EXPECT_EQ(third.Wait(), 1);
  EXPECT_NE(third.Errors().find("COM11"), std::string::npos);
  EXPECT_EQ(std::filesystem::read_symlink(sandbox_.portsDir() + "/COM11").string(), two->tty);

  Child named(kGpsSim, {"--port", "COM33", "--name", "Other GPS"}, sandbox_);
  const auto three = FirstLine(named);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->port, "COM33");
  std::ifstream nameFile(sandbox_.portsDir() + "/COM33.name");
  std::string name;
  std::getline(nameFile, name);
  EXPECT_EQ(name, "Other GPS");

  for (Child* child : {&first, &second, &named}) {
    child->Signal(SIGINT);
    EXPECT_EQ(child->Wait(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.portsDir()));
}

TEST_F(GpsSimTest, BadCommandLinesEndWithStatusTwoAndRegisterNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--rate", "fast"}, {"--fault", "bogus"}, {"--start", "yesterday"}, {"extra"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Child sim(kGpsSim, args, sandbox_);
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_NE(sim.Errors().find("gps-sim: "), std::string::npos);
    EXPECT_FALSE(sim.ReadLine(std::chrono::milliseconds(0)));
  }
  EXPECT_FALSE(Exists(sandbox_.portsDir()));

  Child help(kGpsSim, {"--help"}, sandbox_);
  EXPECT_EQ(help.Wait(), 0);
  const auto usage = help.ReadLine();
  ASSERT_TRUE(usage);
  EXPECT_NE(usage->find("Usage: gps-sim"), std::string::npos);
}

TEST_F(GpsSimTest, ReplaysACaptureByteForByteWithoutItsComments) {
  const std::string body =
      "$GNGGA,031522.00,3541.12345,N,13945.67890,E,1,08,1.10,40.2,M,39.6,M,,*7F\r\n"
      "$GNGGA,031523.00,,,,,0,00,99.99,,,,,,*7A\n"
      "\xFF\xFE junk #not a comment\r\n";
  const std::size_t cut = body.find('\n') + 1;
  const std::string capture =
      "# a capture\r\n" + body.substr(0, cut) + "#another\n" + body.substr(cut) + "# the end";
  const std::string path = sandbox_.base() + "/capture.nmea";
  std::ofstream(path, std::ios::binary) << capture;

  Child sim(kGpsSim, {"--replay", path, "--rate", "0", "--count", "2"}, sandbox_);
  const auto started = FirstLine(sim);
  ASSERT_TRUE(started);
  Terminal port(started->tty);
  ASSERT_TRUE(port.ok());
  const std::string got = port.ReadUntil([](const std::string&) { return false; });
  EXPECT_EQ(got, body + body);
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
}

TEST_F(GpsSimTest, TheCommittedCaptureReplaysAsValidSentences) {
  const std::string path = std::string(TOLVANE_GPS_CAPTURES) + "/gn-tokyo-10s.nmea";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::stringstream content;
  content << file.rdbuf();
  std::string expected;
  std::istringstream lines(content.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind('#', 0) != 0) {
      expected += line + "\n";
    }
  }

  Child sim(kGpsSim, {"--replay", path, "--rate", "0"}, sandbox_);
  const auto started = FirstLine(sim);
  ASSERT_TRUE(started);
  Terminal port(started->tty);
  ASSERT_TRUE(port.ok());
  const std::string got = port.ReadUntil([](const std::string&) { return false; });
  EXPECT_EQ(got, expected);
  int gga = 0;
  for (const auto& line : SplitLines(got)) {
    EXPECT_TRUE(ChecksumValid(line)) << line;
    gga += line.rfind("$GNGGA,", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(gga, 8) << "enough for a whole run of the program";
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
}

}  // namespace
}  // namespace tools::test
