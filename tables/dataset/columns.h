// What the handles know of a table's columns: names compared as Windows
// compares them, the kind a column shows as, the groups of stored types the
// conversions tell apart, and the code page a table's text is translated from.
#pragma once

#include <optional>
#include <string_view>

#include "tables/dataset/dataset.h"
#include "tables/format/format.h"
#include "tables/format/value.h"

namespace lumo {

// Field and table names, compared without regard to ASCII letter case.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The kind a column of type `t` shows as (Other for the types the migration
// never declares).
FieldKind KindOf(FieldType t);

inline bool IsIntegerType(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoInc;
}
inline bool IsNumberType(FieldType t) {
  return t == FieldType::kNumber || t == FieldType::kCurrency;
}
inline bool IsTextType(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kMemo || t == FieldType::kFmtMemo;
}

// The text an OEM table translates: alpha fields and memos. A formatted memo
// is a structure (lengths, offsets, font runs around its text) whose bytes
// above 0x7F are as often numbers as letters; it keeps its bytes.
inline bool IsTranslatedType(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kMemo;
}

// The OEM code page of a table made with a DOS language driver, whose text
// BDE translated to and from the program's ANSI code page; 0 otherwise. A
// table in another ANSI code page keeps its bytes, as BDE kept them.
int OemCodePageOf(const TableHeader& h);

// An integer or number value as a double; nullopt for a blank or any other
// kind.
std::optional<double> NumberOf(const Value& v);

}  // namespace lumo
