// What a migrated site holds, for comparing two runs: every table's fields
// and rows as the engine reads them, and the files of a tree without the run
// reports (which every run that writes leaves beside the target).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tables/table/table_reader.h"
#include "tests/tree_snapshot.h"

namespace lumo::testing {

struct TableContents {
  std::vector<std::string> fields;
  std::vector<std::vector<Value>> rows;
  bool operator==(const TableContents&) const = default;
};

inline TableContents ReadTableContents(const std::filesystem::path& table) {
  TableContents c;
  TableReader in(table);
  for (const auto& f : in.header().fields) c.fields.push_back(f.name);
  while (in.Next()) {
    std::vector<Value> row;
    for (size_t i = 0; i < in.header().fields.size(); ++i) {
      // The administrator's last login is the day of the run.
      row.push_back(c.fields[i] == "LastLogin" ? Value() : in.field(i));
    }
    c.rows.push_back(std::move(row));
  }
  return c;
}

inline bool IsTableFile(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& ch : ext) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  return ext == ".DB";
}

// Every table under `root`, by path relative to it.
inline std::map<std::string, TableContents> TablesUnder(const std::filesystem::path& root) {
  std::map<std::string, TableContents> tables;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || !IsTableFile(e.path())) continue;
    tables[std::filesystem::relative(e.path(), root).string()] = ReadTableContents(e.path());
  }
  return tables;
}

inline bool IsRunReport(const std::string& relative) {
  return relative.starts_with("LumoEX-aktarim-raporu-");
}

// A snapshot of the target without the run reports in its root; directories
// count too (as "<directory>"), so an empty one left behind shows.
inline Files TargetSnapshot(const std::filesystem::path& target) {
  Files files = Snapshot(target);
  std::erase_if(files, [](const auto& entry) { return IsRunReport(entry.first); });
  for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
    if (e.is_directory())
      files[std::filesystem::relative(e.path(), target).string()] = "<directory>";
  }
  return files;
}

}  // namespace lumo::testing
