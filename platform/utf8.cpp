/*
 * Decodes from the front of the remaining input: SequenceLength measures a well-formed sequence,
 * and where it answers 0, BadLength measures the bad one instead. DecodeUtf8 writes the result,
 * drops the measured bytes and repeats. Both helpers read the first byte unchecked, so they need
 * input that is not empty.
 */
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>

namespace lumo {

namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of `s`, or 0.
size_t SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shorter forms
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // shorter forms
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so b(1) is read only where it exists. E0 80 80 fails here, because
  // its second byte is below A0.
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(b(i))) return 0;
  }
  return length;
}

// The length of the bad sequence at the start of `s` (see utf8.h).
size_t BadLength(std::string_view s) {
  const auto lead = static_cast<uint8_t>(s[0]);
  size_t announced = 0;
  if (lead >= 0xC0 && lead <= 0xDF) {
    announced = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    announced = 2;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    announced = 3;
  }
  // Counts the lead byte even when it announces nothing, so the decoder moves on. For E2 82 41 the
  // answer is 2, and 41 is decoded next as a character.
  size_t n = 1;
  while (n <= announced && n < s.size() && IsContinuation(static_cast<uint8_t>(s[n]))) ++n;
  return n;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view s, BadUtf8 bad) {
  std::u16string out;
  // Enough for all input: no byte gives more than one UTF-16 unit.
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t n = SequenceLength(s);
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    uint32_t c = 0;
    switch (n) {
      case 0: {
        const size_t length = BadLength(s);
        if (bad == BadUtf8::kReplace) {
          out.push_back(0xFFFD);
        } else {
          for (size_t i = 0; i < length; ++i)
            out.push_back(static_cast<char16_t>(kKeptByte + b(i)));
        }
        s.remove_prefix(length);
        continue;
      }
      case 1:
        c = b(0);
        break;
      case 2:
        c = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        break;
      case 3:
        c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        break;
      default:
        c = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
        break;
    }
    s.remove_prefix(n);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper bits 0x3D give D83D, its lower ten bits 0x200 give
      // DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace lumo
