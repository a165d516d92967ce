// gps-sim as the program meets it: a registered port that sends a burst of
// sentences a second, hears commands, survives being opened and closed, and
// takes its registration away when it ends.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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
