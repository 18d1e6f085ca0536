// Reading a whole table for a handle: its header and every row, decoded, in
// chain order (key order for a keyed table), memos included. The rows are
// read with TableReader, which checks every count and link against the file,
// so the memory taken is bounded by the size of the table's files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tables/format.h"
#include "tables/value.h"

namespace lumo {

struct LoadedTable {
  TableHeader header;
  std::vector<std::vector<Value>> rows;
};

// Throws TableError naming the file for a missing, unreadable, damaged or
// password-protected table, and for a memo the .MB does not hold.
LoadedTable LoadTable(const std::filesystem::path& db);

// The first field of the table's secondary index named `index` (an .XGn whose
// stored name matches, or an .Xnn whose field has that name), compared
// without regard to case; empty when the table has no such index or its file
// cannot be read. Only reads.
std::string FindIndexFirstField(const std::filesystem::path& db, const std::string& index);

}  // namespace lumo
