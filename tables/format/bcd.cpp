// BCD values: the 17 stored bytes from and to decimal text, and the blank
// and unmarked forms other programs left.
#include "tables/format/format.h"

#include <string>

#include "tables/storage/error.h"

namespace lumo {

std::string DecodeBcd(const uint8_t* p, int decimals) {
  if (decimals > 32) decimals = 32;
  const bool negative = (p[0] & 0x80) == 0;
  // Tables with many decimals were seen with non-decimal nibbles after the
  // first twenty or so digits (left over from a conversion of a double);
  // the first such nibble ends the digits and the rest read as zeros.
  char digits[32];
  bool garbage = false;
  for (int i = 0; i < 32; ++i) {
    uint8_t b = negative ? uint8_t(~p[1 + i / 2]) : p[1 + i / 2];
    int nibble = i % 2 ? b & 0xF : b >> 4;
    if (nibble > 9) garbage = true;
    digits[i] = garbage ? '0' : char('0' + nibble);
  }
  const int int_digits = 32 - decimals;
  int first = 0;
  while (first < int_digits - 1 && digits[first] == '0') ++first;
  std::string s;
  if (negative) s += '-';
  if (int_digits == 0) {
    s += '0';
  } else {
    s.append(digits + first, digits + int_digits);
  }
  if (decimals > 0) {
    s += '.';
    s.append(digits + int_digits, digits + 32);
  }
  bool all_zero = true;
  for (char c : s)
    if (c >= '1' && c <= '9') all_zero = false;
  if (negative && all_zero) s.erase(0, 1);
  return s;
}

bool IsBlankBcd(const uint8_t* p) { return (p[0] & 0x40) == 0 && IsBlankBytes(p + 1, 16); }

bool IsUnmarkedBcd(const uint8_t* p) { return (p[0] & 0x40) == 0 && !IsBlankBytes(p + 1, 16); }

void EncodeBcd(std::string_view text, int decimals, uint8_t* p) {
  if (decimals < 0 || decimals > 32) throw TableError("", "BCD decimals must be 0..32");
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  std::string int_part, frac_part;
  bool seen_point = false, any_digit = false;
  for (char c : t) {
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      (seen_point ? frac_part : int_part) += c;
      any_digit = true;
    } else {
      throw TableError("", "'" + std::string(text) + "' is not a decimal number");
    }
  }
  if (!any_digit) throw TableError("", "'" + std::string(text) + "' is not a decimal number");

  // 32 digits: int part right-aligned in 32 - decimals, fraction left-aligned.
  bool round_up = frac_part.size() > size_t(decimals) && frac_part[size_t(decimals)] >= '5';
  frac_part.resize(size_t(decimals), '0');
  size_t lead = int_part.find_first_not_of('0');
  int_part = lead == std::string::npos ? "" : int_part.substr(lead);
  std::string all = int_part + frac_part;
  if (round_up) {
    int i = int(all.size()) - 1;
    while (i >= 0 && all[size_t(i)] == '9') all[size_t(i--)] = '0';
    if (i >= 0) {
      ++all[size_t(i)];
    } else {
      all.insert(all.begin(), '1');
    }
  }
  if (all.size() > 32)
    throw TableError("", "'" + std::string(text) + "' has too many digits for " +
                             std::to_string(decimals) + " decimals");
  all.insert(0, 32 - all.size(), '0');
  if (all.find_first_not_of('0') == std::string::npos) negative = false;
  p[0] = uint8_t((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < 16; ++i) {
    uint8_t b = uint8_t((all[size_t(2 * i)] - '0') << 4 | (all[size_t(2 * i + 1)] - '0'));
    p[1 + i] = negative ? uint8_t(~b) : b;
  }
}

}  // namespace lumo
