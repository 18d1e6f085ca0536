// A row of a generated legacy table, its fields looked up by name as the
// transfers look them up (without regard to ASCII case).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sample/sample_site.h"

namespace lumo::testing {

class LegacyRow {
 public:
  LegacyRow(const sample::SampleTable& t, const std::vector<Value>& row, int64_t place = 0)
      : t_(t), row_(row), place_(place) {}

  // The value of field `name`; a column the legacy table lacks reads blank.
  const Value& operator[](std::string_view name) const {
    for (size_t i = 0; i < t_.layout.fields.size(); ++i) {
      const std::string& n = t_.layout.fields[i].name;
      if (std::equal(n.begin(), n.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
        return row_[i];
    }
    return kMissing;
  }
  bool Blank(std::initializer_list<const char*> names) const {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* n) { return (*this)[n].is_blank(); });
  }
  std::string Text(const char* name) const {
    const Value& v = (*this)[name];
    return v.is_blank() ? "" : v.string();
  }
  // The row's place in its table, counted from 1.
  int64_t place() const { return place_; }

 private:
  static inline const Value kMissing;
  const sample::SampleTable& t_;
  const std::vector<Value>& row_;
  int64_t place_;
};

}  // namespace lumo::testing
