// The relay's two commands, and everything else it must refuse.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay_sim/Relay.h"

namespace relay_sim {
namespace {

// Takes ints, so that bytes above 0x7F can be listed without a narrowing error, and a 0x00 stays
// in the string as a byte of its own instead of ending it.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int v : values) {
    bytes += static_cast<char>(v);
  }
  return bytes;
}

// In both valid commands the fourth byte is the sum of the first three: A0 + 01 + 01 = A2 for ON,
// A0 + 01 + 00 = A1 for OFF. The bad cases break one rule at a time: sum, state, channel, first
// byte, alignment or length.
TEST(ParseCommand, OnlyTheTwoCommandsAsTheyStand) {
  struct Case {
    std::string bytes;
    Command command;
  };
  const std::vector<Case> cases = {
      {Bytes({0xA0, 0x01, 0x01, 0xA2}), Command::kOn},
      {Bytes({0xA0, 0x01, 0x00, 0xA1}), Command::kOff},
      {Bytes({0xA0, 0x01, 0x01, 0xA1}), Command::kBad},  // ON with OFF's sum
      {Bytes({0xA0, 0x01, 0x00, 0xA2}), Command::kBad},
      {Bytes({0xA0, 0x01, 0x02, 0xA3}), Command::kBad},  // sum right, no such state
      {Bytes({0xA0, 0x02, 0x01, 0xA3}), Command::kBad},  // a second channel we lack
      {Bytes({0xA1, 0x01, 0x01, 0xA3}), Command::kBad},
      {Bytes({0x00, 0xA0, 0x01, 0x01}), Command::kBad},
      {Bytes({0xA0, 0x01, 0x01}), Command::kBad},
      {Bytes({0xA0, 0x01, 0x01, 0xA2, 0x00}), Command::kBad},
      {"", Command::kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(ParseCommand(c.bytes), c.command);
  }
}

TEST(Relay, FollowsValidCommandsAndReportsEachGroup) {
  struct Step {
    std::string bytes;
    const char* report;
    bool on;
  };
  // The steps share one relay, so their order matters: a BAD group must leave the state of the
  // step before it, on after ON and off after OFF.
  const std::vector<Step> steps = {
      {Bytes({0xA0, 0x01, 0x00, 0xA1}), "OFF", false},
      {Bytes({0xA0, 0x01, 0x01, 0xA2}), "ON", true},
      {Bytes({0xA0, 0x01, 0x01, 0xA2}), "ON", true},
      {Bytes({0xA0, 0x01, 0x02, 0xA3}), "BAD A0 01 02 A3", true},
      {Bytes({0x0F, 0xFF}), "BAD 0F FF", true},
      {Bytes({0xA0, 0x01, 0x00, 0xA1}), "OFF", false},
      {Bytes({0xA0, 0x01, 0x01, 0xA1}), "BAD A0 01 01 A1", false},
  };
  Relay relay;
  EXPECT_FALSE(relay.on()) << "a relay starts released";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // Apply has to run before on() is read, since the state expected is the one after this step.
    EXPECT_EQ(relay.Apply(steps[i].bytes), steps[i].report);
    EXPECT_EQ(relay.on(), steps[i].on);
  }
}

}  // namespace
}  // namespace relay_sim
