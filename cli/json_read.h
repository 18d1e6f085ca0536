// Reading the small JSON documents the console program takes: a table
// schema and rows, one object per line.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::cli {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings (UTF-8); numbers keep their written form here too
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in document order

  const Json* Find(std::string_view key) const;
};

// Parses one complete JSON value; JsonError says what is wrong and where.
// Nesting deeper than 64 levels is refused.
Json ParseJson(std::string_view text);

}  // namespace lumo::cli
