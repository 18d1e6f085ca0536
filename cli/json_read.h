// Reading the small JSON documents the console program takes: a table
// schema and rows, one object per line.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::cli {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Json {
  struct Member;
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings (UTF-8); numbers keep their written form here too
  std::vector<Json> items;
  std::vector<Member> members;  // in document order

  const Json* Find(std::string_view key) const;
};

// A member of an object. A type of its own rather than a std::pair, which may
// not be instantiated while Json is still incomplete (clang's checks refuse it).
struct Json::Member {
  Member(std::string k, Json v) : key(std::move(k)), value(std::move(v)) {}
  std::string key;
  Json value;
};

// Parses one complete JSON value; JsonError says what is wrong and where.
// Nesting deeper than 64 levels is refused.
Json ParseJson(std::string_view text);

}  // namespace lumo::cli
