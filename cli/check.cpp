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
#include "tables/check/checker.h"
#include "tables/storage/file_lookup.h"

namespace lumo::cli {

namespace fs = std::filesystem;

int Check(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: lumoex check PATH   (a table or a directory of tables)\n", err);
    return kExitUsage;
  }
  const fs::path path = PathFromUtf8(args[0]);
  std::error_code exists_ec;
  if (!fs::exists(path, exists_ec)) {
    std::fprintf(err, "lumoex: %s: no such table or directory\n", args[0].c_str());
    return kExitNoInput;
  }
  std::vector<fs::path> tables;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (const auto& e : fs::directory_iterator(path, ec)) {
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = char(std::toupper(uint8_t(c)));
      if (ext == ".DB" && e.is_regular_file(ec)) tables.push_back(e.path());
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
