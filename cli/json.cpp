/*
 * Turns one string or one double into a complete JSON value, quotes included where the value needs
 * them.
 */
#include "cli/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace lumo::cli {

std::string JsonString(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          s += buf;
        } else {
          s += c;
        }
    }
  }
  return s + "\"";
}

std::string JsonNumber(double v) {
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char buf[64];
  // The shortest form of a double fits easily in 64 characters, so r.ec is not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace lumo::cli
