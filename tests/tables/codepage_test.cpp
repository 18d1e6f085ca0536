#include "tables/format/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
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

// Every byte of the single-byte ANSI code pages reads as one character of its
// own and is written back as itself, as Windows converts them: no byte of a
// legacy table is lost on its way through the user interface's text.
TEST(CodePage, EveryByteOfTheAnsiCodePagesRoundTripsThroughUtf16) {
  for (int code_page : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    SCOPED_TRACE(code_page);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = AnsiToUtf16(all, code_page);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(std::set<char16_t>(wide.begin(), wide.end()).size(), 256u) << "two bytes read alike";
    bool substituted = true;
    EXPECT_EQ(Utf16ToAnsi(wide, code_page, &substituted), all);
    EXPECT_FALSE(substituted);
    for (int b = 0; b < 256; ++b) {  // one at a time: no help from a neighbour
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(one, code_page), code_page), one) << b;
    }
  }
}

// The bytes each code page leaves without a character, and what Windows reads
// them as (MultiByteToWideChar) and writes back (WideCharToMultiByte).
TEST(CodePage, BytesWithoutACharacterReadAsWindowsReadsThem) {
  struct Case {
    int code_page;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {1254, "\x81\x8D\x8E\x8F\x90\x9D\x9E", u"\u0081\u008D\u008E\u008F\u0090\u009D\u009E"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {1250, "\x81\x83\x88\x90\x98", u"\u0081\u0083\u0088\u0090\u0098"},
      {1251, "\x98", u"\u0098"},
      {1253, "\x81\x88\x8A\x8C\x8D\x8E\x8F\x90\x98\x9A\x9C\x9D\x9E\x9F\xAA\xD2\xFF",
       u"\u0081\u0088\u008A\u008C\u008D\u008E\u008F\u0090\u0098\u009A\u009C\u009D\u009E"
       u"\u009F\uF8F9\uF8FA\uF8FB"},
      {1255, "\x81\x8A\x8C\x8D\x8E\x8F\x90\x9A\x9C\x9D\x9E\x9F\xCA\xD9\xDF\xFB\xFC\xFF",
       u"\u0081\u008A\u008C\u008D\u008E\u008F\u0090\u009A\u009C\u009D\u009E\u009F\u05BA"
       u"\uF88D\uF893\uF894\uF895\uF896"},
      {1257, "\x81\x83\x88\x8A\x8C\x90\x98\x9A\x9C\x9F\xA1\xA5",
       u"\u0081\u0083\u0088\u008A\u008C\u0090\u0098\u009A\u009C\u009F\uF8FC\uF8FD"},
      {1258, "\x81\x8A\x8D\x8E\x8F\x90\x9A\x9D\x9E",
       u"\u0081\u008A\u008D\u008E\u008F\u0090\u009A\u009D\u009E"},
      {874, "\x81\x84\x86\x90\x98\x9F\xDB\xDE\xFC\xFF",
       u"\u0081\u0084\u0086\u0090\u0098\u009F\uF8C1\uF8C4\uF8C5\uF8C8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(AnsiToUtf16(c.bytes, c.code_page), c.wide);
    bool substituted = true;
    EXPECT_EQ(Utf16ToAnsi(c.wide, c.code_page, &substituted), c.bytes);
    EXPECT_FALSE(substituted);
  }
  // A control a code page gives a byte of its own stays a character it lacks:
  // 0x80 is the euro sign in 1254, so U+0080 has no byte there.
  bool substituted = false;
  EXPECT_EQ(Utf16ToAnsi(u"\u0080\u0081", 1254, &substituted), "?\x81");
  EXPECT_TRUE(substituted);
  EXPECT_EQ(Utf16ToAnsi(u"\uF8F9", 1254), "?");  // 1253's place, not 1254's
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
