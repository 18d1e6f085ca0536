// Conversion between 8-bit table text and Unicode.
//
// Tables hold 8-bit text in a Windows code page; the user interface works in
// UTF-16 and the console in UTF-8. "The system ANSI code page" is:
//   - on Windows, GetACP();
//   - elsewhere, the number in the environment variable LUMOEX_CODEPAGE, or
//     1254 (Turkish) when it is unset.
// An unknown code page is an error (CodePageError), never a silent fallback.
//
// Embedded NUL bytes are converted like any other character. A byte that a
// single-byte code page leaves without a character reads as the character
// Windows gives it (the C1 control of the same number, U+0081 for 0x81 of
// 1252 or 1254; a private-use character for the few such bytes above 0x9F of
// 874, 1253, 1255 and 1257), and that character is written back as the same
// byte, so every byte survives a round trip through UTF-16 on every platform.
// A Unicode character the code page lacks becomes its substitute '?'.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lumo {

class CodePageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system ANSI code page; throws CodePageError when LUMOEX_CODEPAGE is set
// to something that is not a known code page number.
int SystemAnsiCodePage();

// True when text can be converted with `code_page` on this machine.
bool IsKnownCodePage(int code_page);

// True for the OEM (DOS) code pages: 437, 850, 857 and the like. Tables made
// with a DOS language driver hold their text in one of them.
bool IsOemCodePage(int code_page);

std::u16string AnsiToUtf16(std::string_view bytes, int code_page);
std::string Utf16ToAnsi(std::u16string_view text, int code_page);
// The same; `*substituted` tells whether a character the code page lacks
// became its substitute.
std::string Utf16ToAnsi(std::u16string_view text, int code_page, bool* substituted);
std::string AnsiToUtf8(std::string_view bytes, int code_page);
std::string Utf8ToAnsi(std::string_view utf8, int code_page);

// Unicode forms; a bad UTF-8 sequence becomes U+FFFD (platform/utf8.h).
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view utf8);

// The same, with the system ANSI code page.
inline std::u16string AnsiToUtf16(std::string_view bytes) {
  return AnsiToUtf16(bytes, SystemAnsiCodePage());
}
inline std::string Utf16ToAnsi(std::u16string_view text) {
  return Utf16ToAnsi(text, SystemAnsiCodePage());
}

}  // namespace lumo
