// One field value as the table stores it, blank or not.
//
// Paradox keeps "blank" (all bytes zero) apart from every real value: a short
// 0, a false logical and an empty-but-present number are not blank. A Value
// therefore is either blank or holds one of four representations; which one a
// field uses depends only on its type (see tables/format/format.h):
//
//   integer  short, long, autoinc; date (day number, 0001-01-01 = 1);
//            time (milliseconds since midnight)
//   number   number, currency; timestamp (milliseconds, same day base as date)
//   logical  logical
//   string   alpha, memo, formatted memo (8-bit text in the table's code
//            page, never converted here); bytes, blob, OLE, graphic (raw
//            bytes); BCD (decimal text such as "-12.50")
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace lumo {

class Value {
 public:
  enum class Kind { kBlank, kInteger, kNumber, kLogical, kString };

  Value() = default;  // blank

  static Value Integer(int64_t v) { return Value(Rep(std::in_place_index<1>, v)); }
  static Value Number(double v) { return Value(Rep(std::in_place_index<2>, v)); }
  static Value Logical(bool v) { return Value(Rep(std::in_place_index<3>, v)); }
  static Value String(std::string v) { return Value(Rep(std::in_place_index<4>, std::move(v))); }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  bool is_blank() const { return rep_.index() == 0; }

  // The accessors require the matching kind (std::bad_variant_access otherwise).
  int64_t integer() const { return std::get<1>(rep_); }
  double number() const { return std::get<2>(rep_); }
  bool logical() const { return std::get<3>(rep_); }
  const std::string& string() const { return std::get<4>(rep_); }

  bool operator==(const Value&) const = default;

 private:
  using Rep = std::variant<std::monostate, int64_t, double, bool, std::string>;
  explicit Value(Rep rep) : rep_(std::move(rep)) {}
  Rep rep_;
};

}  // namespace lumo
