// lumoex check PATH
//
// Checks a table, or every table (.DB) of a directory, for everything BDE
// relies on (see tables/check/checker.h). Prints one line per finding. Exit codes:
// 0 sound, 65 findings, 66 no such table or directory, 64 wrong arguments.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/check/checker.h"

namespace lumo::cli {

namespace fs = std::filesystem;

int Check(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: lumoex check PATH   (a table or a directory of tables)\n", err);
    return kExitUsage;
  }
  const fs::path path = PathFromUtf8(args[0]);
  const platform::EntryType type = platform::TypeThrough(path);
  if (type == platform::EntryType::kMissing) {
    std::fprintf(err, "lumoex: %s: no such table or directory\n", args[0].c_str());
    return kExitNoInput;
  }
  std::vector<fs::path> tables;
  if (type == platform::EntryType::kDirectory) {
    std::error_code ec;
    for (const platform::DirectoryEntry& e : platform::ListDirectory(path, ec)) {
      std::string ext = e.name.extension().string();
      for (char& c : ext) c = char(std::toupper(uint8_t(c)));
      if (ext == ".DB" && platform::TypeThrough(path / e.name) == platform::EntryType::kFile) {
        tables.push_back(path / e.name);
      }
    }
    std::sort(tables.begin(), tables.end());
  } else {
    tables.push_back(path);
  }
  size_t findings = 0;
  for (const fs::path& t : tables) {
    for (const std::string& line : CheckTable(t)) {
      std::fprintf(out, "%s\n", line.c_str());
      ++findings;
    }
  }
  return findings ? kExitBadData : kExitOk;
}

}  // namespace lumo::cli
