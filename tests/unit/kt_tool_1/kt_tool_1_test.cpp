/*
 * Checks number padding and comma-field extraction by running tables of inputs through each
 * function, with non-fatal expectations so one failing row does not hide the rest.
 */
#include "kt_tool_1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KetaCase {
  std::int32_t data;
  std::int32_t keta;
  std::int32_t md;
  std::u16string expected;
};

TEST(KetaMoji, PadsOnTheLeftAndNeverCuts) {
  // The minus sign counts toward the width and padding goes before it, so -5 at width 3 becomes
  // "0-5". An md of 7 pads with zeros, as 1 does.
  const KetaCase cases[] = {
      {7, 3, 1, u"007"},
      {12, 2, 1, u"12"},
      {0, 2, 1, u"00"},
      {123, 2, 1, u"123"},
      {1000, 3, 1, u"1000"},
      {5, 3, 2, u"  5"},
      {5, 3, 3, u"\uFF65\uFF655"},
      {5, 3, 7, u"005"},
      {-5, 3, 1, u"0-5"},
      {5, 0, 1, u"5"},
      {5, -2, 1, u"5"},
      {-2147483647 - 1, 12, 2, u" -2147483648"},
      {2147483647, 1, 1, u"2147483647"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keta_moji(c.data, c.keta, c.md), c.expected)
        << "data " << c.data << " keta " << c.keta << " md " << c.md;
  }
}

struct FieldCase {
  std::u16string m;
  std::int32_t no;
  std::u16string expected;
};

TEST(KanmaStrCutHi, CutsTheNthCommaField) {
  // Fields count from 1, and a number out of range gives the same empty text as an empty field.
  // The rows with \0 pass a length because construction from a bare pointer would stop there.
  const FieldCase cases[] = {
      {u"a,b,c", 1, u"a"},
      {u"a,b,c", 3, u"c"},
      {u"a,b,c", 4, u""},
      {u"a,b,c", 0, u""},
      {u"a,b,c", -1, u""},
      {u"a,,b", 2, u""},
      {u"a,,b", 3, u"b"},
      {u"", 1, u""},
      {u"abc", 1, u"abc"},
      {u"abc", 2, u""},
      {u"$GNGGA,031522.00,3541.12345,N", 2, u"031522.00"},
      {u"$GNGGA,031522.00,3541.12345,N", 4, u"N"},
      {u"a,b,", 3, u""},
      {u",", 2, u""},
      {u"x,*7F", 2, u"*7F"},
      {u"\u65E5,\u672C", 2, u"\u672C"},
      {std::u16string(u"a\0b,c", 5), 1, std::u16string(u"a\0b", 3)},
      {std::u16string(u"a,\0", 3), 2, std::u16string(u"\0", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kanma_str_cut_hi(c.m, c.no), c.expected) << "field " << c.no;
  }
}

// The comma sits at index 5000, so a fixed-size buffer shorter than that would cut field 1 or lose
// the tail.
TEST(KanmaStrCutHi, TakesInputOfAnyLength) {
  std::u16string m(5000, u'x');
  m += u",tail";
  EXPECT_EQ(kanma_str_cut_hi(m, 1).size(), 5000U);
  EXPECT_EQ(kanma_str_cut_hi(m, 2), u"tail");
}

}  // namespace
