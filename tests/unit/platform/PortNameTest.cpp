// The one rule of port names and device paths, on both sides of each pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PortName.h"

namespace platform {
namespace {

// Checks that port names turn into numbers and back, both bare and as device paths. One table
// drives a parameterised test that gives each name to the name parser and, behind the device
// prefix, to the path parser, and expects the same number or the same refusal from both. Two plain
// tests then pin the exact spelling that is written and the paths that must be refused.
struct NameCase {
  std::string name;
  std::optional<std::uint32_t> number;
};

// GoogleTest finds this by argument-dependent lookup; the quotes make the empty name and stray
// spaces visible in a failure message.
void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, ComInAnyCaseThenANumberWithoutLeadingZeros) {
  const NameCase& c = GetParam();
  EXPECT_EQ(PortNumberFromName(c.name), c.number);
  // The device path says the same, behind "\\.\".
  const std::u16string path = u"\\\\.\\" + std::u16string(c.name.begin(), c.name.end());
  EXPECT_EQ(PortNumberFromPath(path), c.number);
  // A refused name has no number to write back, so the round trip runs for accepted ones only.
  if (c.number) {
    // And back: one name and one path for each number.
    EXPECT_EQ(PortNumberFromName(PortNameOf(*c.number)), c.number);
    EXPECT_EQ(PortNumberFromPath(PortPathOf(*c.number)), c.number);
  }
}

// The bounds matter here: 999999999 is the last number accepted and 1000000000 the first refused.
// 4294967297 is 2^32 + 1, which would wrap round to 1 in 32-bit arithmetic and pass for COM1.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(NameCase{"COM1", 1}, NameCase{"COM10", 10}, NameCase{"com20", 20},
                      NameCase{"Com255", 255}, NameCase{"cOM7", 7},
                      NameCase{"COM999999999", kLastPortNumber},
                      NameCase{"COM1000000000", std::nullopt},
                      NameCase{"COM4294967297", std::nullopt}, NameCase{"COM", std::nullopt},
                      NameCase{"COM0", std::nullopt}, NameCase{"COM01", std::nullopt},
                      NameCase{"COM012", std::nullopt}, NameCase{"COMX", std::nullopt},
                      NameCase{"COM1 ", std::nullopt}, NameCase{" COM1", std::nullopt},
                      NameCase{"COM1.name", std::nullopt}, NameCase{"LPT1", std::nullopt},
                      NameCase{"COM-1", std::nullopt}, NameCase{"COM+1", std::nullopt},
                      NameCase{"", std::nullopt}));

TEST(PortName, NamesAndPathsAreWrittenOneWay) {
  EXPECT_EQ(PortNameOf(1), "COM1");
  EXPECT_EQ(PortNameOf(300), "COM300");
  EXPECT_EQ(PortPathOf(12), u"\\\\.\\COM12");
}

TEST(PortName, APathIsTheDevicePrefixAndANameOnly) {
  for (const std::u16string path :
       {u"COM12", u"\\\\?\\COM12", u"\\\\.\\\\COM12", u"//./COM12", u"\\\\.\\COM12\\", u""}) {
    EXPECT_EQ(PortNumberFromPath(path), std::nullopt) << std::string(path.begin(), path.end());
  }
}

}  // namespace
}  // namespace platform
