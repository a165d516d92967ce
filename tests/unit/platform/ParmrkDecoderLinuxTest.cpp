/*
 * Checks the decoding of a serial byte stream in which 0xFF opens a mark: FF FF stands for one
 * data byte FF, FF 00 00 for a break, and FF 00 followed by another byte for a character received
 * with an error. DecodeChunks sends the pieces of a stream through one decoder, which remembers an
 * unfinished mark between calls, and gathers the data and the counts. The table fixes single
 * streams, and a later test cuts one stream at all pairs of places to show that the cuts change
 * nothing.
 */
#include "linux/ParmrkDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::linux_os {
namespace {

using namespace std::string_literals;

struct Decoded {
  std::string data;
  DecodeCounts counts;
};

Decoded DecodeChunks(const std::vector<std::string>& chunks,
                     const ParmrkDecoder::Options& options = {}) {
  ParmrkDecoder decoder;
  decoder.SetOptions(options);
  Decoded out;
  for (const std::string& chunk : chunks) {
    // One byte more than the chunk, because an FF held back from the chunk before may come out as
    // data now: "\xff" and then "A" makes two bytes from a chunk of one.
    std::vector<std::uint8_t> buffer(chunk.size() + 1);
    // The same counts go into each call and Decode adds to them, so they cover the whole stream.
    const std::size_t n = decoder.Decode(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                         chunk.size(), buffer.data(), out.counts);
    out.data.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::string data;
  std::size_t breaks;
  std::size_t errors;
  ParmrkDecoder::Options options;
};

class ParmrkDecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParmrkDecoderCases, DecodesDataAndMarks) {
  const Case& c = GetParam();
  const Decoded out = DecodeChunks(c.chunks, c.options);
  EXPECT_EQ(out.data, c.data);
  EXPECT_EQ(out.counts.breaks, c.breaks);
  EXPECT_EQ(out.counts.errors, c.errors);
}

// Strings with a zero byte need the s suffix, or they would end at the first zero. Literals are
// broken after \xff where a hex digit such as "b" follows, since the escape would otherwise
// swallow it. In NullsStripped the lone zero disappears, yet the zeros inside the mark still make
// a break.
INSTANTIATE_TEST_SUITE_P(
    Streams, ParmrkDecoderCases,
    ::testing::Values(Case{"Plain", {"$GNGGA,1\r\n"}, "$GNGGA,1\r\n", 0, 0, {}},
                      Case{"DoubledFF",
                           {"a\xff\xff"
                            "b"},
                           "a\xff"
                           "b",
                           0,
                           0,
                           {}},
                      Case{"DoubledFFSplit",
                           {"a\xff",
                            "\xff"
                            "b"},
                           "a\xff"
                           "b",
                           0,
                           0,
                           {}},
                      Case{"Break", {"x\xff\0\0y"s}, "xy", 1, 0, {}},
                      Case{"BreakSplitThreeWays", {"x\xff", "\0"s, "\0y"s}, "xy", 1, 0, {}},
                      Case{"ErrorKeepsTheCharacter", {"\xff\0A"s}, "A", 0, 1, {}},
                      Case{"ErrorSplit", {"ab\xff\0"s, "Xcd"}, "abXcd", 0, 1, {}},
                      Case{"ErroredFF", {"\xff\0\xff"s}, "\xff", 0, 1, {}},
                      Case{"Mixed",
                           {"a\xff\xff\xff\0\0"
                            "b\xff\0"
                            "c\xff\0\0"s},
                           "a\xff"
                           "bc",
                           2,
                           1,
                           {}},
                      Case{"StrayMarkIsData",
                           {"\xff"
                            "A"},
                           "\xff"
                           "A",
                           0,
                           0,
                           {}},
                      Case{"NullsStripped", {"a\0b\xff\0\0c"s}, "abc", 1, 0, {true, false, 0}},
                      Case{"ErrorCharReplaces", {"\xff\0A"s, "B"}, "?B", 0, 1, {false, true, '?'}}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The loops also produce empty chunks, at i = 0 and at j = i, so an empty call must not disturb a
// half-read mark.
TEST(ParmrkDecoder, EverySplitOfAStreamDecodesAlike) {
  const std::string stream =
      "a\xff\xff"
      "b\xff\0\0"
      "c\xff\0"
      "d\xff\xff\xff\0\0e"s;
  // Decoded in one piece as the reference, and checked against fixed data first, so that the
  // splits cannot all agree on a wrong result.
  const Decoded whole = DecodeChunks({stream});
  ASSERT_EQ(whole.data,
            "a\xff"
            "bcd\xff"
            "e");
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    for (std::size_t j = i; j <= stream.size(); ++j) {
      const Decoded split =
          DecodeChunks({stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)});
      ASSERT_EQ(split.data, whole.data) << "split at " << i << ", " << j;
      ASSERT_EQ(split.counts.breaks, 2u) << "split at " << i << ", " << j;
      ASSERT_EQ(split.counts.errors, 1u) << "split at " << i << ", " << j;
    }
  }
}

TEST(ParmrkDecoder, ResetForgetsAHalfMark) {
  ParmrkDecoder decoder;
  DecodeCounts counts;
  std::uint8_t out[8];
  const std::uint8_t head[] = {0xFF};
  // A lone FF gives no output yet, since the next byte decides what it means.
  EXPECT_EQ(decoder.Decode(head, 1, out, counts), 0u);
  decoder.Reset();
  const std::uint8_t tail[] = {0, 0};
  // Without the reset, these two zeros would complete FF 00 00 and count as a break; after it they
  // are plain data.
  ASSERT_EQ(decoder.Decode(tail, 2, out, counts), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(counts.breaks, 0u);
}

}  // namespace
}  // namespace platform::linux_os
