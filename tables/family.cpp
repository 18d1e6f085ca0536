/*
 * Gathers the companion files of a table by one scan of its directory, and reads table headers
 * from disk. FindFamily collects the files that share the table's stem in a map keyed by
 * upper-case extension, then picks the companions out of it. LoadTableHeader does not depend on
 * that scan: it reads the head of one file and leaves the checks to ParseTableHeader.
 */
#include "tables/family.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>

#include "tables/error.h"
#include "tables/shared_file.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

bool IsHex(char c) { return std::isxdigit(uint8_t(c)) != 0; }

}  // namespace

Family FindFamily(const fs::path& table) {
  Family fam;
  fam.table = table;
  const std::string stem = Upper(table.stem().string());
  fs::path dir = table.parent_path();
  if (dir.empty()) dir = ".";
  std::map<std::string, fs::path> by_ext;  // upper-case extension -> path
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const fs::path& p = e.path();
    if (Upper(p.stem().string()) != stem) continue;
    by_ext.emplace(Upper(p.extension().string()), p);
  }
  auto get = [&](const std::string& ext) {
    auto it = by_ext.find(ext);
    return it == by_ext.end() ? fs::path() : it->second;
  };
  fam.primary = get(".PX");
  fam.blob = get(".MB");
  fam.validity = get(".VAL");
  for (const auto& [ext, path] : by_ext) {
    // G is not a hex digit, so the two patterns cannot overlap: .X05 is of the first kind, .XG0 of
    // the second.
    bool xnn = ext.size() == 4 && ext[1] == 'X' && IsHex(ext[2]) && IsHex(ext[3]);
    bool xgn = ext.size() == 4 && ext[1] == 'X' && ext[2] == 'G' && IsHex(ext[3]);
    if (!xnn && !xgn) continue;
    std::string y = ext;
    y[1] = 'Y';
    fam.secondaries.emplace_back(path, get(y));
  }
  return fam;
}

TableHeader LoadTableHeader(const fs::path& file) {
  std::shared_ptr<SharedFile> in = SharedFile::Open(file, SharedFile::Access::kRead);
  // The header size is a 16-bit word, so 64 KiB covers the largest header; a shorter file is read
  // whole.
  std::string head(size_t(std::min<uint64_t>(in->Size(), 0x10000)), '\0');
  in->ReadAt(0, head.data(), head.size());
  return ParseTableHeader(
      file.string(),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
}

}  // namespace lumo
