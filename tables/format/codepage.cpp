#include "tables/format/codepage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <cerrno>

#include <array>
#include <map>
#include <memory>
#include <utility>
#endif

namespace lumo {

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16, the same on every platform.

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) { return DecodeUtf8(utf8, BadUtf8::kReplace); }

bool IsOemCodePage(int code_page) {
  switch (code_page) {
    case 437:
    case 720:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
      return true;
    default:
      return false;
  }
}

std::string AnsiToUtf8(std::string_view bytes, int code_page) {
  return Utf16ToUtf8(AnsiToUtf16(bytes, code_page));
}

std::string Utf8ToAnsi(std::string_view utf8, int code_page) {
  return Utf16ToAnsi(Utf8ToUtf16(utf8), code_page);
}

std::string Utf16ToAnsi(std::u16string_view text, int code_page) {
  bool substituted = false;
  return Utf16ToAnsi(text, code_page, &substituted);
}

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Windows: the platform's own conversion.

int SystemAnsiCodePage() { return static_cast<int>(GetACP()); }

bool IsKnownCodePage(int code_page) {
  return code_page > 0 && IsValidCodePage(static_cast<UINT>(code_page));
}

std::u16string AnsiToUtf16(std::string_view bytes, int code_page) {
  if (!IsKnownCodePage(code_page)) {
    throw CodePageError("unknown code page " + std::to_string(code_page));
  }
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(static_cast<UINT>(code_page), 0, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(static_cast<UINT>(code_page), 0, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), n);
  return std::u16string(wide.begin(), wide.end());
}

std::string Utf16ToAnsi(std::u16string_view text, int code_page, bool* substituted) {
  if (!IsKnownCodePage(code_page)) {
    throw CodePageError("unknown code page " + std::to_string(code_page));
  }
  *substituted = false;
  if (text.empty()) return {};
  const std::wstring wide(text.begin(), text.end());
  // No best-fit mapping: a character the code page lacks becomes its default
  // character instead of a look-alike (which could turn into a path separator).
  const bool unicode = code_page == CP_UTF8 || code_page == CP_UTF7;
  const DWORD flags = unicode ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(static_cast<UINT>(code_page), flags, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  BOOL used_default = FALSE;
  WideCharToMultiByte(static_cast<UINT>(code_page), flags, wide.data(),
                      static_cast<int>(wide.size()), out.data(), n, nullptr,
                      unicode ? nullptr : &used_default);
  *substituted = used_default != FALSE;
  return out;
}

#else
// ---------------------------------------------------------------------------
// Elsewhere: iconv, with Windows code page numbers mapped to iconv's names.

namespace {

std::string IconvName(int code_page) {
  switch (code_page) {
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 10000:
      return "MACINTOSH";
    default:
      break;
  }
  if (code_page >= 28591 && code_page <= 28606) {
    return "ISO-8859-" + std::to_string(code_page - 28590);
  }
  if (code_page > 0 && code_page < 10000) return "CP" + std::to_string(code_page);
  return {};
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

// One converter per (code page, direction) and thread; nullptr when unknown.
iconv_t ConverterFor(int code_page, bool to_unicode) {
  thread_local std::map<std::pair<int, bool>, Converter> cache;
  const auto key = std::make_pair(code_page, to_unicode);
  auto it = cache.find(key);
  if (it == cache.end()) {
    const std::string name = IconvName(code_page);
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    if (!name.empty()) {
      cd = to_unicode ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
    }
    Converter conv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
    it = cache.emplace(key, std::move(conv)).first;
  }
  return static_cast<iconv_t>(it->second.get());
}

// Where Windows puts a byte that a single-byte ANSI code page leaves without
// a character: MultiByteToWideChar reads it as a character of its own and
// WideCharToMultiByte writes that character back as the same byte, so such
// bytes pass through Unicode unchanged. Most of these bytes lie in 0x80..0x9F
// and read as the C1 control of the same number; the few above read as
// private-use characters (and 0xCA of 1255 as the Hebrew point Windows puts
// there). Any other byte iconv does not define keeps its number as well.
char16_t WindowsPlaceOf(int code_page, uint8_t byte) {
  struct Place {
    int code_page;
    uint8_t byte;
    char16_t unit;
  };
  static constexpr Place kPlaces[] = {
      {874, 0xDB, 0xF8C1},  {874, 0xDC, 0xF8C2},  {874, 0xDD, 0xF8C3},  {874, 0xDE, 0xF8C4},
      {874, 0xFC, 0xF8C5},  {874, 0xFD, 0xF8C6},  {874, 0xFE, 0xF8C7},  {874, 0xFF, 0xF8C8},
      {1253, 0xAA, 0xF8F9}, {1253, 0xD2, 0xF8FA}, {1253, 0xFF, 0xF8FB}, {1255, 0xCA, 0x05BA},
      {1255, 0xD9, 0xF88D}, {1255, 0xDA, 0xF88E}, {1255, 0xDB, 0xF88F}, {1255, 0xDC, 0xF890},
      {1255, 0xDD, 0xF891}, {1255, 0xDE, 0xF892}, {1255, 0xDF, 0xF893}, {1255, 0xFB, 0xF894},
      {1255, 0xFC, 0xF895}, {1255, 0xFF, 0xF896}, {1257, 0xA1, 0xF8FC}, {1257, 0xA5, 0xF8FD},
  };
  for (const Place& p : kPlaces) {
    if (p.code_page == code_page && p.byte == byte) return p.unit;
  }
  return byte;
}

// A single-byte code page as Windows converts it: one character per byte,
// each byte its own (none composed with its neighbour, as iconv's 1255 and
// 1258 would), and a character written back only as the byte that reads as
// it (no decomposition into a letter and an accent).
struct SingleByteTable {
  char16_t to_unicode[256] = {};
  // The byte of each character, by the character's high byte and then its
  // low one; -1 where the code page lacks it (a page no character of it
  // lies in is left out).
  std::unique_ptr<std::array<int16_t, 256> > byte_of[256];
  int ByteOf(char16_t c) const {
    const auto& page = byte_of[c >> 8];
    return page ? (*page)[c & 0xFF] : -1;
  }
};

// The table of `code_page`, or nullptr when a byte of it starts a longer
// sequence (a multi-byte code page, converted by iconv as it comes).
const SingleByteTable* SingleByteTableOf(int code_page, iconv_t to_unicode) {
  thread_local std::map<int, std::unique_ptr<SingleByteTable> > cache;
  auto it = cache.find(code_page);
  if (it != cache.end()) return it->second.get();
  auto table = std::make_unique<SingleByteTable>();
  for (int b = 0; b < 256 && table != nullptr; ++b) {
    char byte = static_cast<char>(b);
    char* in = &byte;
    size_t in_left = 1;
    char out[16];
    char* dst = out;
    size_t dst_left = sizeof out;
    iconv(to_unicode, nullptr, nullptr, nullptr, nullptr);
    const size_t rc = iconv(to_unicode, &in, &in_left, &dst, &dst_left);
    if (rc == static_cast<size_t>(-1) && errno == EILSEQ) {
      table->to_unicode[b] = WindowsPlaceOf(code_page, static_cast<uint8_t>(b));
    } else if (rc == static_cast<size_t>(-1) ||
               iconv(to_unicode, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1) ||
               dst - out != 2) {
      table.reset();  // a lead byte, or a byte that reads as more than one character
    } else {
      table->to_unicode[b] =
          static_cast<char16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
    }
  }
  iconv(to_unicode, nullptr, nullptr, nullptr, nullptr);
  if (table != nullptr) {
    // Where two bytes read as one character, it is written as the lower.
    for (int b = 255; b >= 0; --b) {
      const char16_t c = table->to_unicode[b];
      auto& page = table->byte_of[c >> 8];
      if (!page) {
        page = std::make_unique<std::array<int16_t, 256> >();
        page->fill(-1);
      }
      (*page)[c & 0xFF] = int16_t(b);
    }
  }
  return cache.emplace(code_page, std::move(table)).first->second.get();
}

iconv_t RequireConverter(int code_page, bool to_unicode) {
  iconv_t cd = ConverterFor(code_page, to_unicode);
  if (cd == nullptr) throw CodePageError("unknown code page " + std::to_string(code_page));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  return cd;
}

}  // namespace

bool IsKnownCodePage(int code_page) {
  return ConverterFor(code_page, true) != nullptr && ConverterFor(code_page, false) != nullptr;
}

int SystemAnsiCodePage() {
  const char* env = std::getenv("LUMOEX_CODEPAGE");
  if (env == nullptr || *env == '\0') return 1254;
  const std::string text(env);
  int code_page = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || code_page > 100000) {
      throw CodePageError("LUMOEX_CODEPAGE=" + text + " is not a code page number");
    }
    code_page = code_page * 10 + (c - '0');
  }
  if (!IsKnownCodePage(code_page)) {
    throw CodePageError("LUMOEX_CODEPAGE=" + text + " is not a code page known on this machine");
  }
  return code_page;
}

// The table of a known single-byte `code_page`, found again without a search
// when it is the one asked for last; nullptr for a multi-byte code page
// (throws CodePageError for an unknown one).
const SingleByteTable* KnownSingleByteTable(int code_page) {
  thread_local int last_code_page = -1;
  thread_local const SingleByteTable* last_table = nullptr;
  if (code_page == last_code_page) return last_table;
  RequireConverter(code_page, false);
  const SingleByteTable* table = SingleByteTableOf(code_page, RequireConverter(code_page, true));
  last_code_page = code_page;
  last_table = table;
  return table;
}

std::u16string AnsiToUtf16(std::string_view bytes, int code_page) {
  if (const SingleByteTable* table = KnownSingleByteTable(code_page)) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      out[i] = table->to_unicode[static_cast<uint8_t>(bytes[i])];
    }
    return out;
  }
  iconv_t cd = RequireConverter(code_page, true);
  std::u16string out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buffer[1024];
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    for (char* p = buffer; p + 1 < dst; p += 2) {
      out.push_back(
          static_cast<char16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8));
    }
    if (rc == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
      // A byte the code page does not define: keep its number.
      out.push_back(static_cast<char16_t>(static_cast<uint8_t>(*in)));
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

namespace {

// The units of a character that starts at text[i]: two for a surrogate pair,
// else one (a lone surrogate is one unit that no code page holds).
size_t UnitsOfCharacter(std::u16string_view text, size_t i) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    return 2;
  }
  return 1;
}

}  // namespace

std::string Utf16ToAnsi(std::u16string_view text, int code_page, bool* substituted) {
  *substituted = false;
  if (const SingleByteTable* table = KnownSingleByteTable(code_page)) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const size_t units = UnitsOfCharacter(text, i);
      const int byte = units == 1 ? table->ByteOf(text[i]) : -1;
      if (byte >= 0) {
        out.push_back(static_cast<char>(byte));
      } else {
        out.push_back('?');  // a character the code page lacks
        *substituted = true;
      }
      i += units;
    }
    return out;
  }
  iconv_t cd = RequireConverter(code_page, false);
  std::string le;
  le.reserve(text.size() * 2);
  for (char16_t c : text) {
    le.push_back(static_cast<char>(c & 0xFF));
    le.push_back(static_cast<char>(c >> 8));
  }
  std::string out;
  out.reserve(text.size());
  char* in = le.data();
  size_t in_left = le.size();
  char buffer[1024];
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
      // A character the code page lacks (or a broken surrogate): substitute.
      out.push_back('?');
      *substituted = true;
      const size_t done = (le.size() - in_left) / 2;
      const size_t skip = 2 * UnitsOfCharacter(text, done);
      in += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

#endif

}  // namespace lumo
