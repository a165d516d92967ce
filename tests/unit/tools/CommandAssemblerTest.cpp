// Grouping received bytes into 4-byte commands, with the 200 ms time-out
// for groups that never fill up. Time is given, never waited for.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/CommandAssembler.h"
#include "tools/Output.h"

namespace tools {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

struct Step {
  int ms;            // when, from the start
  std::string feed;  // bytes arriving then; empty: only look for a time-out
};

// Bytes arriving over time and the groups that must come out. A fed string with a zero byte needs
// the s suffix, since a plain literal would end at that byte.
struct GroupingCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> groups;  // as hex, in order
};

TEST(CommandAssembler, GroupsByFourAndGivesUpOnStragglers) {
  // A byte at 199 ms still joins its group, while at 200 ms the group has run out. In the late
  // split, the bytes at 250 ms open a new group that lasts until 450; Feed must not add them to
  // the old one, or A0 01 01 A2 would come out. In the first-byte case the group opens at 150 and
  // closes at 350, although another byte came at 300.
  const std::vector<GroupingCase> cases = {
      {"one command at once", {{0, "\xA0\x01\x00\xA1"s}}, {"A0 01 00 A1"}},
      {"two commands at once",
       {{0, "\xA0\x01\x01\xA2\xA0\x01\x00\xA1"s}},
       {"A0 01 01 A2", "A0 01 00 A1"}},
      {"split, in time", {{0, "\xA0\x01"s}, {199, "\x01\xA2"s}}, {"A0 01 01 A2"}},
      {"one byte at a time",
       {{0, "\x01"s}, {50, "\x02"s}, {100, "\x03"s}, {150, "\x04"s}},
       {"01 02 03 04"}},
      {"split, too late: two short groups",
       {{0, "\xA0\x01"s}, {250, "\x01\xA2"s}, {449, ""}, {450, ""}},
       {"A0 01", "01 A2"}},
      {"short group waits exactly the time-out", {{0, "\x41"s}, {199, ""}, {200, ""}}, {"41"}},
      {"five bytes: one command, one straggler",
       {{0, "\xA0\x01\x00\xA1\x55"s}, {100, ""}, {200, ""}},
       {"A0 01 00 A1", "55"}},
      {"the time-out counts from the group's first byte",
       {{0, "\xA0\x01\x00\xA1"s}, {150, "\x11"s}, {300, "\x22"s}, {349, ""}, {350, ""}},
       {"A0 01 00 A1", "11 22"}},
      {"nothing arrives", {{0, ""}, {1000, ""}}, {}},
  };
  for (const GroupingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new assembler for each case, so no open group is carried over from the one before.
    CommandAssembler assembler;
    // Times are made up from a fixed point, so the test doesn't sleep or depend on the machine's
    // speed.
    const auto start = CommandAssembler::Clock::time_point{} + 1h;
    std::vector<std::string> groups;
    for (const Step& step : c.steps) {
      const auto now = start + std::chrono::milliseconds(step.ms);
      if (!step.feed.empty()) {
        for (const auto& group : assembler.Feed(step.feed, now)) {
          groups.push_back(FormatHex(group));
        }
      }
      // Asked after every step, also right after a feed, so a group that runs out lands in the
      // list in the order it ended.
      if (auto expired = assembler.Expire(now)) {
        groups.push_back(FormatHex(*expired));
      }
    }
    EXPECT_EQ(groups, c.groups);
  }
}

// A caller can use the deadline to know how long to wait for more bytes; with no group open there
// is nothing to wait for. It is set by the first byte, at 100 ms here, and the fourth byte clears
// it.
TEST(CommandAssembler, DeadlineOnlyWhileAGroupIsOpen) {
  CommandAssembler assembler(100ms);
  const auto start = CommandAssembler::Clock::time_point{} + 1h;
  EXPECT_FALSE(assembler.Deadline());
  EXPECT_TRUE(assembler.Feed("\x01\x02"s, start).empty());
  EXPECT_EQ(assembler.Deadline(), start + 100ms);
  EXPECT_TRUE(assembler.Feed("\x03"s, start + 60ms).empty());
  EXPECT_EQ(assembler.Deadline(), start + 100ms) << "not moved by later bytes";
  EXPECT_EQ(assembler.Feed("\x04"s, start + 70ms).size(), 1u);
  EXPECT_FALSE(assembler.Deadline());
}

// Bytes from 80 up are negative where char is signed, so they must be widened as unsigned or A0
// would print as FFFFFFA0. A single zero byte gives "00", unlike empty input.
TEST(FormatHex, TwoUppercaseDigitsPerByte) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\xA0\x01\x00\xA1"s, "A0 01 00 A1"},
      {"\x00"s, "00"},
      {"\x0F\xF0\xFF\x7E"s, "0F F0 FF 7E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatHex(c.bytes), c.text);
  }
}

TEST(FormatTimeOfDay, FixedWidthWithMilliseconds) {
  EXPECT_EQ(FormatTimeOfDay(12, 34, 56, 789), "12:34:56.789");
  EXPECT_EQ(FormatTimeOfDay(1, 2, 3, 4), "01:02:03.004");
  EXPECT_EQ(FormatTimeOfDay(0, 0, 0, 0), "00:00:00.000");
  EXPECT_EQ(FormatTimeOfDay(23, 59, 59, 999), "23:59:59.999");
}

}  // namespace
}  // namespace tools
