// The dataset's master-detail walk over a damaged index.
//
// Input: a family of files (see WriteFamily), the table being T.DB. The table
// is its own master: the detail follows it on the first field of the first
// index in the input (the one FindIndex picks for its name), through the
// index when its headers agree with the table and through locators when not.
#include <string>
#include <vector>

#include "tables/dataset/dataset.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxMasterRows = 32;
constexpr int kMaxDetailRows = 128;

void ReadRow(lumo::DataSet& d) {
  for (int i = 0; i < d.FieldCount(); ++i) {
    lumo::Field& f = d.Fields(i);
    (void)f.IsNull();
    (void)f.AsAnsiString();
  }
}

}  // namespace

LUMOEX_FUZZ_TARGET(dataset_link) {
  const auto dir = lumo::fuzz::ScratchDir() / "dataset_link";
  std::vector<fs::path> files = lumo::fuzz::WriteFamily(dir, data, size);
  const std::vector<lumo::fuzz::SecondaryIndex> indexes = lumo::fuzz::SecondaryIndexes(files);
  if (indexes.empty()) return 0;
  const std::string& index = indexes[0].name;
  const std::string& field = indexes[0].first_field;
  try {
    lumo::Table master, detail;
    lumo::DataSource link(&master);
    master.SetDatabaseName(dir);
    master.SetTableName("T.DB");
    detail.SetDatabaseName(dir);
    detail.SetTableName("T.DB");
    detail.SetMasterSource(&link);
    detail.SetMasterFields(field);
    detail.SetIndexName(index);
    detail.SetDetailFields(field);
    master.Open();
    detail.Open();
    for (int m = 0; m < kMaxMasterRows && !master.Eof(); ++m, master.Next()) {
      (void)detail.RecordCount();
      for (int d = 0; d < kMaxDetailRows && !detail.Eof(); ++d, detail.Next()) ReadRow(detail);
    }
  } catch (const lumo::TableError&) {
  }
  return 0;
}
