// Reading a few facts of a table through the engine's own handles, for tests.
#pragma once

#include <filesystem>
#include <string>

#include "tables/dataset/dataset.h"

namespace lumo::testing {

// The rows of the table `file` in `dir`, as its handle counts them.
inline int CountRows(const std::filesystem::path& dir, const std::string& file) {
  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(file);
  t.Open();
  return t.RecordCount();
}

}  // namespace lumo::testing
