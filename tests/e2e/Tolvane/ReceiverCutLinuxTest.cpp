// The built program, in dry-run mode, when the receiver's line is cut in the
// middle of a sentence. The test plays the receiver itself on a
// pseudo-terminal it registers as a virtual port, so that it decides the
// very byte after which the device goes away.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "ChildProcess.h"
#include "gps_sim/Nmea.h"
#include "tools/PortRegistration.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Sandbox;
using namespace std::chrono_literals;

constexpr auto kStartPatience = 30s;

// "$GNGGA,<time>,..." with its checksum and CR LF.
std::string Sentence(const std::string& time) {
  return gps_sim::NmeaSentence("GNGGA," + time +
                               ",3539.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");
}

bool WriteAll(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

TEST(ReceiverCut, InTheMiddleOfASentenceLeavesTheProgramUpAndIdle) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ASSERT_EQ(::mkdir(sandbox.portsDir().c_str(), 0700), 0);
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  int slave = -1;
  char slaveName[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, slaveName, &raw, nullptr), 0);
  ::close(slave);  // the program opens its own; the master keeps the pty alive
  std::string error;
  ASSERT_TRUE(tools::WritePortEntry(sandbox.portsDir(), "COM5", slaveName,
                                    "Prolific USB-to-Serial Comm Port (test)", error))
      << error;

  ChildProcess program(TOLVANE_PROGRAM, {"--dry-run"}, sandbox, "Tolvane");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.ReadUntil("Panel_start 待機", Clock::now() + kStartPatience))
      << program.Transcript();

  // Two whole sentences, seen as such, then the start of a third and the cut.
  ASSERT_TRUE(WriteAll(master, Sentence("031522.00") + Sentence("031523.00")));
  ASSERT_TRUE(program.ReadUntil("Panel_utc 12:15:23", Clock::now() + kStartPatience))
      << program.Transcript();
  ASSERT_TRUE(WriteAll(master, "$GNGGA,0315"));
  program.Drain(Clock::now() + 500ms);
  ::close(master);

  program.Drain(Clock::now() + 1s);
  const auto cpuBefore = program.CpuSeconds();
  const auto wallBefore = Clock::now();
  program.Drain(Clock::now() + 4s);
  const auto cpuAfter = program.CpuSeconds();
  const std::chrono::duration<double> wall = Clock::now() - wallBefore;
  ASSERT_TRUE(program.Running()) << "the program ended when the line was cut\n"
                                 << program.Transcript();
  ASSERT_TRUE(cpuBefore && cpuAfter);
  EXPECT_LT(*cpuAfter - *cpuBefore, 0.3 * wall.count()) << "busy after the cut";
  // The broken sentence never counts, nor does anything after it.
  EXPECT_EQ(program.LinesWith("Panel_utc ").size(), 2u) << program.Transcript();
  EXPECT_TRUE(program.LinesWith("SetLocalTime").empty());
  program.Kill();
}

}  // namespace
}  // namespace e2e
