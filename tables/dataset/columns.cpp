// The column rules of columns.h, and the kind names and groups of dataset.h.
#include "columns.h"

#include "tables/format/codepage.h"
#include "tables/index/collation.h"

namespace lumo {

namespace {

// Gives each kind the number of its group. SameKindGroup only tests two of these for equality, so
// their order means nothing, but kinds sharing a number become interchangeable when BindFields
// checks a declaration.
int Group(FieldKind k) {
  switch (k) {
    case FieldKind::Integer:
    case FieldKind::Smallint:
    case FieldKind::AutoInc:
      return 0;
    case FieldKind::Float:
    case FieldKind::Currency:
      return 1;
    case FieldKind::Date:
      return 2;
    case FieldKind::String:
      return 3;
    case FieldKind::Memo:
      return 4;
    case FieldKind::Boolean:
      return 5;
    case FieldKind::Other:
      return 6;
  }
  // Reached only by a value outside the enumerators, which then counts as Other.
  return 6;
}

}  // namespace

// BindFields puts this kind into the column list and checks declarations against it, so moving a
// type to another group changes which declared fields open.
FieldKind KindOf(FieldType t) {
  switch (t) {
    case FieldType::kAlpha:
      return FieldKind::String;
    case FieldType::kDate:
    // The column shows as a plain Date, so a field declared Date binds to a timestamp column too.
    case FieldType::kTimestamp:
      return FieldKind::Date;
    case FieldType::kShort:
      return FieldKind::Smallint;
    case FieldType::kLong:
      return FieldKind::Integer;
    case FieldType::kAutoInc:
      return FieldKind::AutoInc;
    case FieldType::kCurrency:
      return FieldKind::Currency;
    case FieldType::kNumber:
    // Shows as Float, although IsNumberType does not include kBcd.
    case FieldType::kBcd:
      return FieldKind::Float;
    case FieldType::kLogical:
      return FieldKind::Boolean;
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      return FieldKind::Memo;
    default:
      return FieldKind::Other;
  }
}

int OemCodePageOf(const TableHeader& h) {
  const int code_page = TableTextCodePage(h, SystemAnsiCodePage());
  // 0 stands for any code page that is not OEM: 857 comes back as 857, an ANSI page as 0.
  return IsOemCodePage(code_page) ? code_page : 0;
}

std::optional<double> NumberOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
      return static_cast<double>(v.integer());
    case Value::Kind::kNumber:
      return v.number();
    // A blank lands here with the other kinds, so it stays distinct from a stored 0, which gives
    // 0.0.
    default:
      return std::nullopt;
  }
}

const char* FieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Integer:
      return "Integer";
    case FieldKind::AutoInc:
      return "AutoInc";
    case FieldKind::Smallint:
      return "Smallint";
    case FieldKind::String:
      return "String";
    case FieldKind::Float:
      return "Float";
    case FieldKind::Currency:
      return "Currency";
    case FieldKind::Date:
      return "Date";
    case FieldKind::Boolean:
      return "Boolean";
    case FieldKind::Memo:
      return "Memo";
    case FieldKind::Other:
      return "Other";
  }
  // Keeps the result non-null for a value outside the enumerators, since BindFields appends it to
  // a std::string.
  return "?";
}

// Declared Integer over an AutoInc column compares 0 with 0 and passes; over a Float column, 0
// with 1 fails.
bool SameKindGroup(FieldKind declared, FieldKind column) {
  return Group(declared) == Group(column);
}

}  // namespace lumo
