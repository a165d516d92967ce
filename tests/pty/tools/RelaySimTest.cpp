// relay-sim as the program meets it: a port opened for each command, the
// two commands and everything else reported, the state kept to the end.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Simulator.h"

namespace tools::test {
namespace {

// Runs the simulator as a child process and plays the program's part on the tty named in its first
// output line. FirstLine supplies port and tty, commands go in through a Terminal, and the child's
// printed lines are then compared one by one. Those lines are read in order, so each ReadLine has
// to match the next thing printed: command reports first, then the state line once a signal has
// ended the child.
const std::string kRelaySim = TOLVANE_RELAY_SIM;

class RelaySimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.ok()); }
  Sandbox sandbox_;
};

// "12:34:56.789 <report>" -> "<report>"; the stamp's form is checked.
std::string Report(const std::optional<std::string>& line) {
  // Dereferences the line and cuts at fixed offsets, so it may run only after the checks below for
  // a line of at least 13 characters. The limit rejects impossible times: "24:00:00.000 ON" comes
  // back as unexpected.
  const auto number = [&](std::size_t at, std::size_t digits, int max) {
    const std::string part = line->substr(at, digits);
    return AllDigits(part) && std::stoi(part) <= max;
  };
  if (!line || line->size() < 13 || (*line)[2] != ':' || (*line)[5] != ':' || (*line)[8] != '.' ||
      (*line)[12] != ' ' || !number(0, 2, 23) || !number(3, 2, 59) || !number(6, 2, 59) ||
      !number(9, 3, 999)) {
    return "unexpected: " + line.value_or("(none)");
  }
  return line->substr(13);
}

TEST_F(RelaySimTest, ReportsEachCommandAsTheProgramSendsIt) {
  Child relay(kRelaySim, {"--state"}, sandbox_);
  ASSERT_TRUE(relay.started());
  const auto started = FirstLine(relay);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->port, "COM20");
  const std::string tty = started->tty;

  struct Step {
    std::string bytes;
    const char* report;
  };
  // The explicit lengths keep the zero byte of OFF, where a plain C string would end after two
  // bytes. The last byte is the sum of the others, A0+01+02=A3, so the third step is BAD although
  // its sum is right.
  const std::vector<Step> steps = {
      {std::string("\xA0\x01\x01\xA2", 4), "ON"},
      {std::string("\xA0\x01\x00\xA1", 4), "OFF"},
      {std::string("\xA0\x01\x02\xA3", 4), "BAD A0 01 02 A3"},
      {std::string("\xA0\x01", 2), "BAD A0 01"},
      {std::string("\xA0\x01\x01\xA2", 4), "ON"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.report);
    // Opened, written and closed at once, for every command.
    Terminal port(tty);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(port.Write(step.bytes));
    port.Close();
    // Waiting for the report before the next step keeps the two-byte fragment from running into
    // the ON that follows.
    EXPECT_EQ(Report(relay.ReadLine()), step.report);
  }

  // Both commands in one write, port held open.
  Terminal port(tty);
  ASSERT_TRUE(port.Write(std::string("\xA0\x01\x00\xA1\xA0\x01\x01\xA2", 8)));
  EXPECT_EQ(Report(relay.ReadLine()), "OFF");
  EXPECT_EQ(Report(relay.ReadLine()), "ON");

  relay.Signal(SIGTERM);
  EXPECT_EQ(relay.Wait(), 0) << relay.Errors();
  EXPECT_EQ(relay.ReadLine(), "state ON");
  // Exists uses lstat, so even a dangling link left behind would count.
  EXPECT_FALSE(Exists(sandbox_.portsDir() + "/COM20"));
  EXPECT_FALSE(Exists(sandbox_.portsDir() + "/COM20.name"));
}

TEST_F(RelaySimTest, RegistersUnderItsNameAndEndsCleanlyWithoutCommands) {
  Child relay(kRelaySim, {"--port", "COM21", "--state"}, sandbox_);
  const auto started = FirstLine(relay);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->port, "COM21");
  std::ifstream nameFile(sandbox_.portsDir() + "/COM21.name");
  std::string name;
  std::getline(nameFile, name);
  EXPECT_EQ(name, "USB Serial Relay (simulated)");

  relay.Signal(SIGINT);
  EXPECT_EQ(relay.Wait(), 0) << relay.Errors();
  EXPECT_EQ(relay.ReadLine(), "state OFF") << "a relay starts released";
  EXPECT_FALSE(Exists(sandbox_.portsDir() + "/COM21"));

  // A refused option ends the child by itself, with no signal sent.
  Child bad(kRelaySim, {"--rate", "9600"}, sandbox_);
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_NE(bad.Errors().find("relay-sim: "), std::string::npos);
}

}  // namespace
}  // namespace tools::test
