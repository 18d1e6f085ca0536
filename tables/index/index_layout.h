// How the rows of a table map onto the rows of its indexes.
//
// A .PX entry starts with the table's key fields (the leading key_fields
// fields). A maintained .Xnn/.XGn row is: the indexed fields in index order,
// then the primary key fields, then "Blk Num" (short: the .DB block that
// holds the row). Its header lists, per field, the table field number (bit 15
// set when that field sorts descending) for the indexed fields and the
// position within the X row for the others; bit 0 of byte 0x55 marks a
// case-insensitive index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/format/format.h"
#include "tables/index/collation.h"

namespace lumo {

std::vector<int> FieldOffsets(const TableHeader& h);
std::vector<KeyPart> PrimaryParts(const TableHeader& db);
bool HasTextPart(const std::vector<KeyPart>& parts);
size_t KeyBytes(const std::vector<KeyPart>& parts);

struct SecondaryLayout {
  std::vector<int> fields;     // 0-based table fields, in index order
  std::vector<KeyPart> parts;  // the X key: indexed fields then the primary key
  size_t key_bytes = 0;        // X row size - 2
};

// Checks that `x` is an index over `db` and describes it; TableError naming
// `xname` otherwise.
SecondaryLayout DescribeSecondary(const TableHeader& db, const TableHeader& x,
                                  const std::string& xname);

// The X row of table row `row` held in DB block `block`.
std::string MakeXRow(const SecondaryLayout& s, const TableHeader& db,
                     const std::vector<int>& offsets, std::string_view row, uint16_t block);
// The same, into `x` (its room kept from row to row).
void MakeXRow(const SecondaryLayout& s, const TableHeader& db, const std::vector<int>& offsets,
              std::string_view row, uint16_t block, std::string& x);

}  // namespace lumo
