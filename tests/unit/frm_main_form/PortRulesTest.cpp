// The port number rule of the GPS start and the relay commands.
#include <gtest/gtest.h>

#include <string>

#include "frm_main_rules.h"

namespace {

struct PortNumberCase {
  std::u16string name;
  // The rows mix -1 and 0 so that a fixed fallback would fail; COM0 with -1 expects 0, which tells
  // a parsed zero from a missing number.
  std::int32_t defaultNo;
  std::int32_t expected;
};

class PortNumberTest : public ::testing::TestWithParam<PortNumberCase> {};

TEST_P(PortNumberTest, ReadsTheWholeNumberAfterTheFirstThreeCharacters) {
  const PortNumberCase& c = GetParam();
  EXPECT_EQ(PortNumberOf(c.name, c.defaultNo), c.expected);
}

// Everything from index 3 on must be ASCII digits: COM1X gives its default 0, not 1, and a sign, a
// space or a full-width digit is refused as well. 2147483647 is the largest std::int32_t, and one
// more gives the default instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNumberTest,
    ::testing::Values(PortNumberCase{u"COM3", -1, 3}, PortNumberCase{u"COM12", -1, 12},
                      PortNumberCase{u"COM100", -1, 100}, PortNumberCase{u"COM256", 0, 256},
                      PortNumberCase{u"COM12345678", -1, 12345678}, PortNumberCase{u"COM03", -1, 3},
                      PortNumberCase{u"COM0", -1, 0},
                      // No number: the caller's default.
                      PortNumberCase{u"COM", -1, -1}, PortNumberCase{u"COM", 0, 0},
                      PortNumberCase{u"CO", -1, -1}, PortNumberCase{u"", 0, 0},
                      PortNumberCase{u"COMX", -1, -1}, PortNumberCase{u"COM1X", 0, 0},
                      PortNumberCase{u"COM 1", -1, -1}, PortNumberCase{u"COM-1", 0, 0},
                      PortNumberCase{u"COM+1", -1, -1}, PortNumberCase{u"COM１", -1, -1},
                      PortNumberCase{u"COM2147483647", -1, 2147483647},
                      PortNumberCase{u"COM2147483648", -1, -1},
                      PortNumberCase{u"COM99999999999999999999", 0, 0}));

}  // namespace
