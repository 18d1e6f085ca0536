#include "tables/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lumo {
namespace {

// "İıŞşĞğÇçÖöÜü" in code page 1254 and in UTF-16.
const std::string kTurkish1254 = "\xDD\xFD\xDE\xFE\xD0\xF0\xC7\xE7\xD6\xF6\xDC\xFC";
const std::u16string kTurkish16 = u"İıŞşĞğÇçÖöÜü";

TEST(CodePage, TurkishRoundTripsThrough1254) {
  EXPECT_EQ(AnsiToUtf16(kTurkish1254, 1254), kTurkish16);
  EXPECT_EQ(Utf16ToAnsi(kTurkish16, 1254), kTurkish1254);
  EXPECT_EQ(AnsiToUtf8(kTurkish1254, 1254), "İıŞşĞğÇçÖöÜü");
  EXPECT_EQ(Utf8ToAnsi("DEVİR", 1254), "DEV\xDDR");
}

TEST(CodePage, TheSameBytesReadDifferentlyInAnotherCodePage) {
  // 0xDD is İ in 1254 but Ý in 1252; 0x9E is ž in 1252 and Ş in Turkish DOS (857).
  EXPECT_EQ(AnsiToUtf16("\xDD", 1252), u"Ý");
  EXPECT_EQ(AnsiToUtf16("\x9E", 1252), u"ž");
  EXPECT_EQ(AnsiToUtf16("\x9E\x87", 857), u"Şç");
}

TEST(CodePage, UnmappableCharactersBecomeTheSubstitute) {
  // Ş exists in 1254 but not in 1252; the euro sign and Chinese nowhere in 1254's
  // neighbourhood of Latin; a character outside the BMP is one substitute.
  EXPECT_EQ(Utf16ToAnsi(u"aŞb", 1252), "a?b");
  EXPECT_EQ(Utf16ToAnsi(u"x中y", 1254), "x?y");
  EXPECT_EQ(Utf16ToAnsi(u"\U0001F600!", 1254), "?!");
  EXPECT_EQ(Utf8ToAnsi("€", 1254), "\x80");
  // A lone surrogate is not a character.
  EXPECT_EQ(Utf16ToAnsi(std::u16string(1, char16_t{0xD800}) + u"a", 1254), "?a");
}

TEST(CodePage, UndefinedBytesKeepTheirNumber) {
  // 0x81 and 0x8D have no character in 1254.
  EXPECT_EQ(AnsiToUtf16("a\x81z\x8D", 1254), (std::u16string{u'a', 0x81, u'z', 0x8D}));
}

TEST(CodePage, EmptyAndNulBytes) {
  EXPECT_EQ(AnsiToUtf16("", 1254), u"");
  EXPECT_EQ(Utf16ToAnsi(u"", 1254), "");
  const std::string with_nul("a\0\xDD", 3);
  const std::u16string with_nul16(u"a\0İ", 3);
  EXPECT_EQ(AnsiToUtf16(with_nul, 1254), with_nul16);
  EXPECT_EQ(Utf16ToAnsi(with_nul16, 1254), with_nul);
}

TEST(CodePage, LongTextCrossesTheConversionBuffer) {
  std::string ansi;
  std::u16string wide;
  for (int i = 0; i < 5000; ++i) {
    ansi += kTurkish1254;
    wide += kTurkish16;
  }
  ansi += "\x81";
  wide += char16_t{0x81};
  EXPECT_EQ(AnsiToUtf16(ansi, 1254), wide);
  wide.back() = u'中';
  ansi.back() = '?';
  bool substituted = false;
  EXPECT_EQ(Utf16ToAnsi(wide, 1254, &substituted), ansi);
  EXPECT_TRUE(substituted);  // the last character, beyond the first buffer
  wide.back() = u'?';
  EXPECT_EQ(Utf16ToAnsi(wide, 1254, &substituted), ansi);
  EXPECT_FALSE(substituted);  // a question mark of its own is no substitute
}

TEST(CodePage, Utf8AndUtf16) {
  EXPECT_EQ(Utf16ToUtf8(u"İ\U0001F600"), "İ\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("İ\U0001F600"), u"İ\U0001F600");
  // Malformed UTF-8: a stray continuation byte, a cut sequence, an overlong form.
  EXPECT_EQ(Utf8ToUtf16("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToUtf16("a\xC4"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");
}

class SystemCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("LUMOEX_CODEPAGE");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("LUMOEX_CODEPAGE", old_.c_str(), 1);
    } else {
      unsetenv("LUMOEX_CODEPAGE");
    }
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(SystemCodePage, DefaultsToTurkishAndFollowsTheEnvironment) {
  unsetenv("LUMOEX_CODEPAGE");
  EXPECT_EQ(SystemAnsiCodePage(), 1254);
  EXPECT_EQ(AnsiToUtf16("\xDD"), u"İ");
  setenv("LUMOEX_CODEPAGE", "1252", 1);
  EXPECT_EQ(SystemAnsiCodePage(), 1252);
  EXPECT_EQ(AnsiToUtf16("\xDD"), u"Ý");
}

TEST_F(SystemCodePage, UnknownCodePageIsAnError) {
  for (const char* bad : {"99999", "abc", "-5", "12x"}) {
    setenv("LUMOEX_CODEPAGE", bad, 1);
    EXPECT_THROW(SystemAnsiCodePage(), CodePageError) << bad;
  }
  EXPECT_FALSE(IsKnownCodePage(4242));
  EXPECT_THROW(AnsiToUtf16("a", 4242), CodePageError);
}

}  // namespace
}  // namespace lumo
