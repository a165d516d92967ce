// Received bytes as text on Windows: through the system's ANSI code page, as
// a Japanese system (932) or a Western one (1252) reads them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/AnsiText.h"
#include "platform/win32.h"

namespace platform {
namespace {

struct Reading {
  UINT codePage;
  std::string_view bytes;
  std::u16string_view text;
};

TEST(AnsiTextWin32, BytesReadThroughTheAnsiCodePage) {
  const Reading cases[] = {
      {932, "\x82\xA0", u"\u3042"},   // one hiragana from two bytes
      {932, "\xB1\x41", u"\uFF71A"},  // half-width katakana
      {1252, "\x80", u"\u20AC"},      // the euro sign, not U+0080
      {1252, "\xE9t\xE9", u"\u00E9t\u00E9"},
  };
  const UINT acp = ::GetACP();
  bool any = false;
  for (const Reading& c : cases) {
    if (c.codePage == acp) {
      any = true;
      EXPECT_EQ(AnsiToText(c.bytes), c.text) << "code page " << acp;
    }
  }
  if (!any) {
    GTEST_SKIP() << "no cases for the ANSI code page " << acp;
  }
}

TEST(AnsiTextWin32, AsciiReadsTheSameInEveryCodePage) {
  EXPECT_EQ(AnsiToText("$GNGGA,031522.00,3541.12345,N*7F"), u"$GNGGA,031522.00,3541.12345,N*7F");
  EXPECT_EQ(AnsiToText(""), u"");
}

}  // namespace
}  // namespace platform
