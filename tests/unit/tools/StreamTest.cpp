// Replay files without their comments, and bursts cut to a slow line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps_sim/Stream.h"

namespace gps_sim {
namespace {

using namespace std::string_literals;

// A comment line has '#' as its very first byte and goes away together with its LF, or up to the
// end of the capture. A '#' after a space or inside a line stays, empty lines stay, and a lone CR
// ends no line.
TEST(StripCommentLines, DropsWholeCommentLinesAndKeepsEveryOtherByte) {
  struct Case {
    std::string capture;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"#header\r\n$A*00\r\n", "$A*00\r\n"},
      {"$A*00\r\n#trailer without end", "$A*00\r\n"},
      {"#one\n#two\n", ""},
      {"$A*00\n#c\n$B*00\n", "$A*00\n$B*00\n"},
      {"$A*00\r\n #indented\r\n", "$A*00\r\n #indented\r\n"},
      {"$A#B*00\r\n", "$A#B*00\r\n"},
      {"$A*00\r\n\r\n#\n\n", "$A*00\r\n\r\n\n"},
      {"$A*00\rno LF#x\r\n", "$A*00\rno LF#x\r\n"},
      {"\xFF\xFE~$A\0*00\r\n"s, "\xFF\xFE~$A\0*00\r\n"s},
      {"$A*00", "$A*00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.capture));
    EXPECT_EQ(StripCommentLines(c.capture), c.kept);
  }
}

// The expected results allow a tenth of the rate in bytes: 960 at 9600. With 500, 500 and 50, the
// second 500 would make 1000 and is left out, but the 50 after it still fits. At 4800 the limit is
// 480, so 600 goes, 70 and 70 stay, and 400 would make 540. Rate 0 sets no limit.
TEST(FitToSecond, LeavesOutWhatTheLineCannotCarryInOrder) {
  struct Case {
    std::uint32_t rate;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> kept;
  };
  const std::vector<Case> cases = {
      {0, {5000, 5000}, {5000, 5000}},
      {9600, {500, 400}, {500, 400}},
      {9600, {500, 400, 100}, {500, 400}},
      {9600, {500, 500, 50}, {500, 50}},
      {9600, {960}, {960}},
      {9600, {961, 10}, {10}},
      {4800, {600, 70, 70, 400}, {70, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + " at " + std::to_string(c.rate));
    std::vector<std::string> lines;
    // Each line gets its own letter, so that two lines of equal size can still be told apart
    // below.
    char mark = 'a';
    for (const std::size_t size : c.sizes) {
      lines.emplace_back(size, mark++);
    }
    // FitToSecond edits the vector in place, so the order check needs a copy taken first.
    const std::vector<std::string> before = lines;
    const std::size_t left = FitToSecond(lines, c.rate);
    EXPECT_EQ(left, c.sizes.size() - c.kept.size());
    // Must stop the test on a mismatch, because the loop below indexes c.kept by the positions in
    // lines.
    ASSERT_EQ(lines.size(), c.kept.size());
    // Kept in their order: each is one of the originals, later than the last.
    std::size_t from = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].size(), c.kept[i]);
      while (from < before.size() && before[from] != lines[i]) {
        ++from;
      }
      EXPECT_LT(from, before.size()) << "line " << i << " out of order";
      ++from;
    }
  }
}

}  // namespace
}  // namespace gps_sim
