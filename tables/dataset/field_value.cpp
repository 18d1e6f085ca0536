// The value rules of field_value.h: rounding, the text form of a Float, the
// user's decimal separator, text cutting and the TDateTime side of dates (the
// day arithmetic itself is the format's, tables/format/dates.cpp).
#include "field_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

#include "tables/format/format.h"

namespace lumo {

// Turns doubles into 32-bit integers, text and day numbers, and day numbers into text. The
// functions do not call one another: FloatToText takes the decimal separator as an argument, so
// the caller decides whether it comes from UserDecimalSeparator. The two conversions that can fail
// return false and leave their output untouched. The only state that changes between calls is the
// separator cache, which is kept per thread outside Windows.
bool RoundHalfEven(double value, int32_t* out) {
  if (!std::isfinite(value)) return false;
  double floor = std::floor(value);
  // floor goes down for negative values too, so diff is never negative: -2.5 gives floor -3 and
  // diff 0.5, and as -3 is odd the result is -2.
  double diff = value - floor;
  double rounded = floor;
  if (diff > 0.5) {
    rounded = floor + 1;
  } else if (diff == 0.5) {
    // Even neighbour: floor is even when floor/2 is whole.
    rounded = (std::fmod(floor, 2.0) == 0.0) ? floor : floor + 1;
  }
  // Tested after rounding and before the cast, which is undefined for a value out of range:
  // 2147483647.5 rounds up to 2147483648 and is refused.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

std::u16string FloatToText(double value, char16_t decimal_separator) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // Negative zero compares equal to 0 as well, so "-0" is never produced.
  if (value == 0) return u"0";

  // Fifteen significant digits: d.dddddddddddddde[+-]x, locale-free.
  char buf[64];
  // One digit before the point and 14 after make fifteen. Rounding happens here, so the exponent
  // read below is already the rounded one: 999999999999999.9 becomes 1.00000000000000e+15 and
  // takes the scientific branch.
  auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  std::string sci(buf, result.ptr);
  size_t e_pos = sci.find('e');
  // Skips the point at index 1: 123.4 arrives as 1.23400000000000e+02 and leaves digits "1234"
  // with exponent 2 once the zeros are trimmed.
  std::string digits = sci.substr(0, 1) + sci.substr(2, e_pos - 2);
  int exponent = std::atoi(sci.c_str() + e_pos + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text;
  if (value < 0) text += '-';
  const char sep = '\x01';  // placeholder, replaced below (the separator is UTF-16)
  if (exponent >= -4 && exponent < 15) {
    if (exponent < 0) {
      text += '0';
      text += sep;
      // 0.00123 has digits "123" and exponent -3, so two zeros go between the separator and the
      // digits.
      text.append(static_cast<size_t>(-exponent - 1), '0');
      text += digits;
    } else {
      size_t int_len = static_cast<size_t>(exponent) + 1;
      // The trimmed zeros may belong to the integer part: 1200 has digits "12" and int_len 4, so
      // two zeros are put back.
      if (digits.size() <= int_len) {
        text += digits;
        text.append(int_len - digits.size(), '0');
      } else {
        text += digits.substr(0, int_len);
        text += sep;
        text += digits.substr(int_len);
      }
    }
  } else {
    text += digits[0];
    if (digits.size() > 1) {
      text += sep;
      text += digits.substr(1);
    }
    text += 'E';
    text += std::to_string(exponent);
  }

  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += c == sep ? decimal_separator : static_cast<char16_t>(c);
  return out;
}

char16_t UserDecimalSeparator() {
#ifdef _WIN32
  wchar_t buf[8] = {};
  // The returned length counts the terminating NUL, so more than 1 means at least one character;
  // only the first is used.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) > 1 && buf[0] != 0) {
    return static_cast<char16_t>(buf[0]);
  }
  return u'.';
#else
  // Loading a locale reads its files, so the answer is kept for as long as
  // the variables that choose the locale stay as they are.
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "\x01");  // unset differs from empty
  };
  // The NULs keep the four values apart, since no environment value can contain one. They also
  // make the key non-empty, so an empty cached_for means nothing is cached yet.
  const std::string chosen_by = variable("LC_ALL") + '\0' + variable("LC_NUMERIC") + '\0' +
                                variable("LANG") + '\0' + variable("LOCPATH");
  thread_local std::string cached_for;
  thread_local char16_t cached = u'.';
  if (!cached_for.empty() && cached_for == chosen_by) return cached;
  char16_t sep = u'.';
  // Stored before the locale is loaded, so a failed load is remembered as a full stop and not
  // retried until a variable changes.
  cached_for = chosen_by;
  cached = sep;
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return sep;
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  if (radix != nullptr) {
    const auto* b = reinterpret_cast<const unsigned char*>(radix);
    // Reads the first character as UTF-8 of one to three bytes: D9 AB gives U+066B. A NUL fails
    // the continuation test, so a short string is not read past its end; other forms leave the
    // full stop.
    if (b[0] != 0 && b[0] < 0x80) {
      sep = static_cast<char16_t>(b[0]);
    } else if ((b[0] & 0xE0) == 0xC0 && (b[1] & 0xC0) == 0x80) {
      sep = static_cast<char16_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
    } else if ((b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
      sep = static_cast<char16_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
    }
  }
  freelocale(loc);
  cached = sep;
  return sep;
#endif
}

// The result is a view into the caller's bytes, valid only as long as they are. A negative size
// sets no length limit, but the cut at NUL still applies.
std::string_view CutText(std::string_view bytes, int size) {
  size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  if (size >= 0 && bytes.size() > static_cast<size_t>(size)) {
    bytes = bytes.substr(0, static_cast<size_t>(size));
  }
  return bytes;
}

namespace {

// 31 December 9999, the last day a date field takes.
const int32_t kLastDay = DayNumber({9999, 12, 31});

}  // namespace

bool DateTimeToDayNumber(double date_time, int32_t* day_number) {
  if (!std::isfinite(date_time)) return false;
  // trunc drops the time toward zero on both sides: -1.25 becomes -1, day number 693593, which is
  // 29 December 1899.
  double day = std::trunc(date_time) + kDateDayOfDelphiZero;
  // Compared as a double, so a huge value is refused before the cast could overflow.
  if (day < 1 || day > static_cast<double>(kLastDay)) return false;
  *day_number = static_cast<int32_t>(day);
  return true;
}

std::string DayNumberToText(int32_t day_number) {
  const CivilDate c = CivilFromDayNumber(day_number);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", static_cast<unsigned>(c.day),
                static_cast<unsigned>(c.month), static_cast<long long>(c.year));
  return buf;
}

}  // namespace lumo
