// The table reader over a damaged table and its blob file.
//
// Input: a little-endian u16 with the length of the .DB part, the .DB bytes,
// then the .MB bytes. The table is read through, every field decoded.
#include <string_view>

#include "tables/storage/error.h"
#include "tables/table/table_reader.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(table_reader) {
  if (size < 2) return 0;
  size_t db_len = size_t(data[0] | data[1] << 8);
  if (db_len > size - 2) db_len = size - 2;
  const auto dir = lumo::fuzz::ScratchDir() / "table_reader";
  lumo::fuzz::EmptyDir(dir);
  const char* bytes = reinterpret_cast<const char*>(data);
  lumo::fuzz::WriteFile(dir / "T.DB", std::string_view(bytes + 2, db_len));
  lumo::fuzz::WriteFile(dir / "T.MB", std::string_view(bytes + 2 + db_len, size - 2 - db_len));
  try {
    lumo::TableReader reader(dir / "T.DB");
    while (reader.Next()) {
      for (size_t i = 0; i < reader.header().fields.size(); ++i) reader.field(i);
    }
  } catch (const lumo::TableError&) {
  }
  return 0;
}
