// Order of text keys, by the table's sort order (language driver).
//
// Numbers, dates, times and logicals sort by their encoded bytes; text keys
// sort by the table's sort order, named at the end of the header ("ascii",
// "ANTURK", ...). A text field is compared up to its first NUL byte, so a
// shorter text sorts before any text it begins.
#pragma once

#include <string_view>
#include <vector>

#include "tables/format/format.h"
#include "tables/index/key_compare.h"

namespace lumo {

// A sort order name with its header code and the code page that goes with it.
struct SortOrderInfo {
  const char* name;
  uint8_t code;
  uint16_t code_page;
};
// nullptr for a name not in the list.
const SortOrderInfo* FindSortOrder(std::string_view name);

// The code page of a table's text: the one its header records; for a table
// that records none (code page 0), the OEM code page of its language driver
// when that is a DOS one ("ascii", "intl", "turk", ...; a header that names
// no driver is known by its sort order byte), OEM 437 for the DOS-era levels
// 3.0 and 3.5, and `ansi_code_page` otherwise.
int TableTextCodePage(const TableHeader& h, int ansi_code_page);

class Collation {
 public:
  virtual ~Collation() = default;
  // Negative, zero or positive. `a` and `b` are the field's bytes (NUL-padded).
  virtual int Compare(std::string_view a, std::string_view b, bool case_insensitive) const = 0;

  // The order named `sort_order`, or nullptr when the engine does not know it.
  static const Collation* Find(std::string_view sort_order);
};

// One field of a key as it is compared.
struct KeyPart {
  FieldType type = FieldType::kAlpha;
  int width = 0;
  bool case_insensitive = false;
  bool descending = false;
};

// Compares the leading key parts of two rows. `collation` may be null only
// when no part is text.
KeyCompare MakeKeyCompare(std::vector<KeyPart> parts, const Collation* collation);

}  // namespace lumo
