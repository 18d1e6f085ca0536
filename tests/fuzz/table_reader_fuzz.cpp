// libFuzzer target for the table reader.
//
// An input is a table and its blob file: a little-endian u16 with the length
// of the .DB part, the .DB bytes, then the .MB bytes. Both are written to a
// private directory and the table is read through, every field decoded. A
// TableError is the expected answer to a bad table; anything else (a crash,
// a sanitizer report, another exception, a hang) is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tables/error.h"
#include "tables/table_reader.h"

namespace {

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("lumoex-fuzz-" + std::to_string(getpid()));
    return d;
  }();
  return dir;
}

void WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t db_len = size_t(data[0] | data[1] << 8);
  if (db_len > size - 2) db_len = size - 2;
  // Made and removed around every input, so nothing is left behind.
  std::filesystem::create_directories(Dir());
  const std::filesystem::path db = Dir() / "T.DB";
  const std::filesystem::path mb = Dir() / "T.MB";
  WriteFile(db, data + 2, db_len);
  WriteFile(mb, data + 2 + db_len, size - 2 - db_len);
  try {
    lumo::TableReader reader(db);
    while (reader.Next()) {
      for (size_t i = 0; i < reader.header().fields.size(); ++i) reader.field(i);
    }
  } catch (const lumo::TableError&) {
  }
  std::filesystem::remove_all(Dir());
  return 0;
}
