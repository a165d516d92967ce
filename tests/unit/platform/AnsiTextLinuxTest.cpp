// Received bytes as text on Linux: Latin-1, one character for each byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/AnsiText.h"

namespace platform {
namespace {

struct Reading {
  std::string_view bytes;
  std::u16string_view text;
};

TEST(AnsiTextLinux, EachByteIsTheLatin1CharacterOfItsValue) {
  const Reading cases[] = {
      {"", u""},
      {"$GNGGA,031522.00", u"$GNGGA,031522.00"},
      {"\xE9t\xE9", u"\u00E9t\u00E9"},
      // What Windows' code pages would make one character or a euro sign.
      {"\x82\xA0", u"\u0082\u00A0"},
      {"\x80\xFF\xFE~", u"\u0080\u00FF\u00FE~"},
  };
  for (const Reading& c : cases) {
    EXPECT_EQ(AnsiToText(c.bytes), c.text) << "bytes of length " << c.bytes.size();
  }
}

}  // namespace
}  // namespace platform
