// The files that belong to a table: T.DB and, beside it, T.PX, T.MB, T.VAL
// and the secondary indexes T.Xnn/T.Ynn and T.XGn/T.YGn. Names are matched
// without regard to letter case, as on the Windows file system.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "tables/format/format.h"

namespace lumo {

struct Family {
  std::filesystem::path table;
  std::filesystem::path primary;   // .PX, empty when absent
  std::filesystem::path blob;      // .MB, empty when absent
  std::filesystem::path validity;  // .VAL, empty when absent
  // (.Xnn or .XGn, its .Ynn or .YGn; empty when that is missing), in name order.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> secondaries;

  // Every file of the family that is there, the table first.
  std::vector<std::filesystem::path> Files() const;
};

Family FindFamily(const std::filesystem::path& table);

// The header of a .DB/.PX/.X/.Y file as the process sees it now: a copy of
// its file's state (tables/table/table_file.h), read from the file when no
// handle holds it (TableError when the file cannot be read or its header is
// not sound).
TableHeader LoadTableHeader(const std::filesystem::path& file);

}  // namespace lumo
