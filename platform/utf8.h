// UTF-8 to UTF-16: the one decoder of the program, for text (code pages,
// messages, the console) and for file names alike.
//
// A well-formed sequence is the shortest form of a character up to U+10FFFF
// that is no surrogate. Anything else is a bad sequence: a byte that starts
// no well-formed sequence, together with the continuation bytes (0x80..0xBF)
// right after it, at most as many as it announces (0xC0..0xDF one, 0xE0..0xEF
// two, 0xF0..0xF7 three, any other byte none). Every byte of a bad sequence is
// 0x80 or above. What stands for a bad sequence is the caller's choice:
//   - kReplace: one U+FFFD. Text has nothing to give back to; the user sees
//     that something was lost there.
//   - kKeepBytes: each of its bytes b as U+DC00 + b (U+DC80..U+DCFF), which no
//     well-formed sequence decodes to. File names: a name read as text must
//     go back to the same bytes (platform/file_names.h).
#pragma once

#include <string>
#include <string_view>

namespace lumo {

enum class BadUtf8 { kReplace, kKeepBytes };

// kKeepBytes gives a byte b of a bad sequence as kKeptByte + b.
inline constexpr char16_t kKeptByte = 0xDC00;

std::u16string DecodeUtf8(std::string_view utf8, BadUtf8 bad);

}  // namespace lumo
