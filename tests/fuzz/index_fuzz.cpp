// The index readers over damaged index files beside a table: the cursor a
// linked detail searches with (every .Xnn/.XGn with its .Ynn/.YGn), and the
// trees the writer seeks through (.PX and the secondary trees), by updating
// rows in place.
//
// Input: a family of files (see WriteFamily), the table being T.DB.
#include <string>
#include <vector>

#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxValues = 16;  // values sought per index
constexpr int kMaxSteps = 512;  // rows walked per seek
constexpr int kMaxRows = 16;    // rows updated through the writer

// Walks the index whole, then seeks every value met on the way.
void WalkIndex(const lumo::TableHeader& db_header, const lumo::IndexFiles& files) {
  lumo::IndexCursor cursor(db_header, files);
  std::vector<std::string> values;
  int steps = 0;
  for (auto at = cursor.SeekStart(); at == lumo::IndexStep::kRow && steps < kMaxSteps;
       at = cursor.Next()) {
    if (++steps % 8 == 1 && int(values.size()) < kMaxValues)
      values.emplace_back(cursor.first_value());
    (void)cursor.primary_key();
    (void)cursor.block_hint();
  }
  // And a value of blanks, which sorts before every other.
  if (!values.empty()) values.emplace_back(values[0].size(), '\0');
  for (const std::string& v : values) {
    steps = 0;
    for (auto at = cursor.SeekEqual(v); at == lumo::IndexStep::kRow && steps < kMaxSteps;
         at = cursor.Next()) {
      ++steps;
      (void)cursor.primary_key();
    }
  }
}

}  // namespace

LUMOEX_FUZZ_TARGET(index) {
  const auto dir = lumo::fuzz::ScratchDir() / "index";
  std::vector<fs::path> files = lumo::fuzz::WriteFamily(dir, data, size);
  const fs::path db = dir / "T.DB";

  std::vector<std::vector<lumo::Value>> rows;
  try {
    lumo::TableReader reader(db);
    const lumo::TableHeader& h = reader.header();
    try {
      while (int(rows.size()) < kMaxRows && reader.Next()) {
        std::vector<lumo::Value> row;
        for (size_t i = 0; i < h.fields.size(); ++i) row.push_back(reader.field(i));
        rows.push_back(std::move(row));
      }
    } catch (const lumo::TableError&) {
    }
    for (const lumo::fuzz::SecondaryIndex& x : lumo::fuzz::SecondaryIndexes(files)) {
      try {
        auto index = lumo::FindIndex(db, x.name);
        if (index) WalkIndex(h, *index);
      } catch (const lumo::TableError&) {
      }
    }
  } catch (const lumo::TableError&) {
  }

  try {
    lumo::TableWriter writer(db);
    for (const auto& row : rows) {
      try {
        writer.Update(row, row);
      } catch (const lumo::TableError&) {
      }
    }
    writer.Flush();
  } catch (const lumo::TableError&) {
  }
  return 0;
}
