/*
 * Parses JSON text by recursive descent into a tree of Json values. Document() reads one value
 * through Value(), which calls itself for members and items and String() for quoted text. All of
 * them share the cursor pos_, which moves only forward, and each leaves it just behind what it has
 * read. Errors leave through Fail() as an exception, so a half-built tree never reaches the
 * caller.
 */
#include "cli/json_read.h"

#include <cstdlib>

namespace lumo::cli {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Json Document() {
    Json v = Value(0);
    Space();
    if (pos_ != s_.size()) Fail("unexpected text after the value");
    return v;
  }

 private:
  // pos_ counts bytes from 0 and the message from 1: an empty text gives "value missing at
  // character 1".
  [[noreturn]] void Fail(const std::string& what) {
    throw JsonError(what + " at character " + std::to_string(pos_ + 1));
  }
  void Space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  // Skips white space first, and that stays skipped when the answer is false; callers can test for
  // one character after another.
  bool Eat(char c) {
    Space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Word(std::string_view w) {
    // substr() stops at the end of the text, so a cut-off "tru" compares unequal instead of being
    // read past its end.
    if (s_.substr(pos_, w.size()) != w) Fail("unknown word");
    pos_ += w.size();
  }

  Json Value(int depth) {
    // The outermost value has depth 0. The limit bounds the recursion, so deeply nested input ends
    // in a JsonError rather than an exhausted stack.
    if (depth > 64) Fail("nesting too deep");
    Space();
    if (pos_ >= s_.size()) Fail("value missing");
    Json v;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = Json::Kind::kObject;
      if (Eat('}')) return v;
      do {
        Space();
        if (pos_ >= s_.size() || s_[pos_] != '"') Fail("member name expected");
        std::string key = String();
        if (!Eat(':')) Fail("':' expected");
        // Repeated names are all kept, in order; Find() then returns the first.
        v.members.emplace_back(std::move(key), Value(depth + 1));
      } while (Eat(','));
      if (!Eat('}')) Fail("'}' expected");
    } else if (c == '[') {
      ++pos_;
      v.kind = Json::Kind::kArray;
      if (Eat(']')) return v;
      // A comma must be followed by another value: in "[1,]" Value() meets the ']' and fails with
      // "bad number".
      do v.items.push_back(Value(depth + 1));
      while (Eat(','));
      if (!Eat(']')) Fail("']' expected");
    } else if (c == '"') {
      v.kind = Json::Kind::kString;
      v.text = String();
    } else if (c == 't') {
      Word("true");
      v.kind = Json::Kind::kBool;
      v.boolean = true;
    } else if (c == 'f') {
      Word("false");
      v.kind = Json::Kind::kBool;
    } else if (c == 'n') {
      Word("null");
    } else {
      // Anything that starts no other kind of value lands here. The loop only gathers characters
      // that can occur in a number; strtod decides whether they form one.
      size_t start = pos_;
      if (s_[pos_] == '-') ++pos_;
      while (pos_ < s_.size() &&
             ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' ||
              s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-'))
        ++pos_;
      // strtod needs a terminated string, which a string_view does not promise, hence the copy.
      v.text = std::string(s_.substr(start, pos_ - start));
      char* end = nullptr;
      v.number = std::strtod(v.text.c_str(), &end);
      // Empty text means the first character cannot belong to a number. For "1-2" strtod stops at
      // the '-', so end falls short and the value is refused.
      if (v.text.empty() || end != v.text.c_str() + v.text.size()) Fail("bad number");
      v.kind = Json::Kind::kNumber;
    }
    return v;
  }

  // Appends one code point as one to four bytes: U+00E7 becomes C3 A7. Surrogates must be resolved
  // before the call, as String() does.
  void Utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  uint32_t Hex4() {
    // Tested once up front, so the four reads below stay inside the text.
    if (pos_ + 4 > s_.size()) Fail("bad \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= uint32_t(c - 'A' + 10);
      else
        Fail("bad \\u escape");
    }
    return v;
  }

  std::string String() {
    // The caller has already seen the quote at pos_; it is skipped here without a test.
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) Fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (uint8_t(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = Hex4();
          // A high surrogate counts only together with the escape right behind it: D83D and DE00
          // give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            uint32_t lo = Hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) Fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // stands in for it.
            cp = 0xFFFD;
          }
          Utf8(cp, out);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// The pointer leads into this object's members and lasts only as long as they do. Values without
// members, scalars and arrays included, give nullptr.
const Json* Json::Find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Json ParseJson(std::string_view text) { return Parser(text).Document(); }

}  // namespace lumo::cli
