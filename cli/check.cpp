// lumoex check PATH
//
// Checks a table, or every table (.DB, in any letter case) under a directory,
// its folders included, for everything BDE relies on (see
// tables/check/checker.h). Prints one line per finding; a directory's check
// ends with a line counting the tables checked and those with findings. A
// link met under the directory is not followed (it may lead anywhere, the
// directory itself included) but said as passed over. Exit codes: 0 sound,
// 65 findings, 66 no such table or directory, or a directory without a table,
// 74 a folder the system would not list (or an entry it would not tell; the
// check is then incomplete, findings or not), 64 wrong arguments.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/check/checker.h"

namespace lumo::cli {

namespace fs = std::filesystem;

namespace {

bool IsTableName(const fs::path& name) {
  return SameFileName(FileNameText(name.extension()), std::u16string_view(u".DB"));
}

struct Tally {
  size_t tables = 0;
  size_t with_findings = 0;
  size_t links = 0;
  bool unlisted = false;  // a folder not listed, or an entry the system would not tell
};

// Prints the findings of one table; whether there were any.
bool CheckOne(const fs::path& table, std::FILE* out) {
  const std::vector<std::string> lines = CheckTable(table);
  for (const std::string& line : lines) std::fprintf(out, "%s\n", line.c_str());
  return !lines.empty();
}

// Checks the tables of `dir` and of its folders, by name, a folder's tables
// before its folders.
void CheckTree(const fs::path& dir, std::FILE* out, std::FILE* err, Tally& tally) {
  std::vector<platform::DirectoryEntry> entries;
  try {
    entries = platform::ListDirectory(dir);
  } catch (const std::exception& e) {
    std::fprintf(err, "lumoex: %s\n", e.what());
    tally.unlisted = true;
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<fs::path> folders;
  for (const platform::DirectoryEntry& e : entries) {
    const fs::path path = dir / e.name;
    if (e.type == platform::EntryType::kLink) {
      std::fprintf(out, "%s: a link, passed over\n", PathToUtf8(path).c_str());
      ++tally.links;
    } else if (e.type == platform::EntryType::kDirectory) {
      folders.push_back(path);
    } else if (e.type == platform::EntryType::kFile && IsTableName(e.name)) {
      ++tally.tables;
      if (CheckOne(path, out)) ++tally.with_findings;
    } else if (e.type == platform::EntryType::kUnknown) {
      std::fprintf(err, "lumoex: %s: the system would not say what this is; passed over\n",
                   PathToUtf8(path).c_str());
      tally.unlisted = true;
    }
  }
  for (const fs::path& folder : folders) CheckTree(folder, out, err, tally);
}

}  // namespace

int Check(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: lumoex check PATH   (a table, or a directory of tables and folders)\n", err);
    return kExitUsage;
  }
  const fs::path path = PathFromUtf8(args[0]);
  const platform::EntryType type = platform::TypeThrough(path);
  if (type == platform::EntryType::kMissing) {
    std::fprintf(err, "lumoex: %s: no such table or directory\n", args[0].c_str());
    return kExitNoInput;
  }
  if (type != platform::EntryType::kDirectory) {
    return CheckOne(path, out) ? kExitBadData : kExitOk;
  }
  // The directory named is read through a link: the technician chose it.
  Tally tally;
  CheckTree(path, out, err, tally);
  if (tally.tables == 0 && !tally.unlisted) {
    std::fprintf(err, "lumoex: %s: no table (.DB) in this directory or its folders\n",
                 args[0].c_str());
    return kExitNoInput;
  }
  auto count = [](size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string summary = count(tally.tables, "table") + " checked, " +
                        std::to_string(tally.with_findings) + " with findings";
  if (tally.links) summary += ", " + count(tally.links, "link") + " passed over";
  if (tally.unlisted) summary += ", not all of it listed";
  std::fprintf(out, "%s\n", summary.c_str());
  if (tally.unlisted) return kExitIoError;
  return tally.with_findings ? kExitBadData : kExitOk;
}

}  // namespace lumo::cli
