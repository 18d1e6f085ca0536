/*
 * Decodes one table of byte strings twice, once per way of treating bad UTF-8, and compares each
 * result with its own expected UTF-16 text. Well-formed input must come out the same both ways.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

// Each bad sequence as text (one U+FFFD) and as a file name (every byte kept).
TEST(Utf8, BadSequencesAreReplacedOnceOrKeptByteByByte) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string replaced;
    // A kept byte becomes 0xDC00 plus its value, so E2 82 gives DCE2 DC82 and the bytes can be
    // recovered.
    std::u16string kept;
  };
  // One U+FFFD covers a lead and the continuations it claims: C0 claims one, so in C0 80 80 the
  // last byte is stray and gets a second. F8 claims none, so F8 88 also gives two.
  const Case cases[] = {
      {"well formed, one to four bytes", "a\xC4\xB0\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"a\u0130\u20AC\U0001F600", u"a\u0130\u20AC\U0001F600"},
      {"a stray continuation byte", "a\x80z", u"a\uFFFDz", u"a\xDC80z"},
      {"a sequence cut by the end", "a\xE2\x82", u"a\uFFFD", u"a\xDCE2\xDC82"},
      {"a sequence cut by a character", "\xE2\x82z", u"\uFFFDz", u"\xDCE2\xDC82z"},
      {"a lead before a lead", "\xC2\xC2\xA9", u"\uFFFD\u00A9", u"\xDCC2\u00A9"},
      {"an overlong form", "\xC0\xAF", u"\uFFFD", u"\xDCC0\xDCAF"},
      {"an overlong form of three", "\xE0\x80\x80", u"\uFFFD", u"\xDCE0\xDC80\xDC80"},
      {"continuations past what the lead announces", "\xC0\x80\x80", u"\uFFFD\uFFFD",
       u"\xDCC0\xDC80\xDC80"},
      {"a surrogate", "\xED\xA0\x80", u"\uFFFD", u"\xDCED\xDCA0\xDC80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"a lead that announces nothing", "\xF8\x88", u"\uFFFD\uFFFD", u"\xDCF8\xDC88"},
      {"the last byte values", "\xFE\xFF", u"\uFFFD\uFFFD", u"\xDCFE\xDCFF"},
      {"NUL is a character", std::string("\0\x80", 2), std::u16string(u"\0\uFFFD", 2),
       std::u16string(u"\0\xDC80", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeUtf8(c.bytes, BadUtf8::kReplace), c.replaced);
    EXPECT_EQ(DecodeUtf8(c.bytes, BadUtf8::kKeepBytes), c.kept);
  }
}

}  // namespace
}  // namespace lumo
