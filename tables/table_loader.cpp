/*
 * Copies a table's header and decoded rows into memory, and separately resolves a secondary index
 * name to its first field by scanning the headers of index files beside the table.
 */
#include "tables/table_loader.h"

#include <fstream>

#include "tables/error.h"
#include "tables/file_lookup.h"
#include "tables/table_reader.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// The header of an index file, for its name and fields.
TableHeader ReadIndexHeader(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw TableError(PathToUtf8(p), "cannot open the file");
  uint8_t start[4] = {};
  in.read(reinterpret_cast<char*>(start), 4);
  if (!in) throw TableError(PathToUtf8(p), "file too short for a header");
  // Bytes 2 and 3 give the header's length, low byte first: 00 08 means 2048. Being 16 bits, it
  // caps the buffer at 65535 bytes.
  std::vector<uint8_t> bytes(GetLe16(start + 2));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw TableError(PathToUtf8(p), "header is truncated");
  return ParseTableHeader(PathToUtf8(p), bytes);
}

}  // namespace

LoadedTable LoadTable(const fs::path& db) {
  TableReader reader(db);
  const TableHeader& h = reader.header();
  if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
    throw TableError(reader.name(), "not a table file");
  }
  LoadedTable out;
  out.header = h;
  // A table without rows skips this loop and returns its header alone.
  while (reader.Next()) {
    std::vector<Value> row;
    row.reserve(h.fields.size());
    for (size_t i = 0; i < h.fields.size(); ++i) row.push_back(reader.field(i));
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::string FindIndexFirstField(const fs::path& db, const std::string& index) {
  std::error_code ec;
  const fs::path dir = db.parent_path();
  // Because ec is passed, a directory that cannot be listed ends the loop and gives the empty
  // result instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string ext = PathToUtf8(p.extension());
    // The extension keeps its dot, so T.X06 has X at ext[1]; the length check makes that access
    // valid.
    if (!SameFileName(p.stem(), db.stem()) || ext.size() < 3) continue;
    if (ext[1] != 'X' && ext[1] != 'x') continue;
    try {
      TableHeader h = ReadIndexHeader(p);
      if (h.fields.empty()) continue;
      bool named = !h.index_name.empty();
      const std::string& name = named ? h.index_name : h.fields[0].name;
      // If several indexes match, the first in the unspecified directory order wins.
      if (SameFileName(fs::path(name), fs::path(index))) return h.fields[0].name;
    } catch (const TableError&) {
      // An unreadable index is as good as none: the link then works without it.
    }
  }
  return "";
}

}  // namespace lumo
