// Damage done to the files of a legacy site, for the tests of what a run
// trusts, and what a run over such a site must end with: every row moved,
// as an undamaged run moves them (an index passed over), or a refusal before
// the first write that leaves both installations as they were. Never a run
// that completes with fewer rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "sample/sample_site.h"
#include "tables/format/codepage.h"
#include "tables/table/family.h"
#include "tests/migration/scripted_ui.h"
#include "tests/migration/site_checks.h"
#include "tests/migration/site_contents.h"
#include "tests/tree_snapshot.h"

namespace lumo::testing {

// The bytes of `file` from `offset` (up to `n`).
inline std::string BytesAt(const std::filesystem::path& file, uint64_t offset, size_t n) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(std::streamoff(offset));
  std::string bytes(n, '\0');
  in.read(bytes.data(), std::streamsize(n));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// Writes `bytes` over `file` at `offset`, behind the engine's back.
inline void PutBytes(const std::filesystem::path& file, uint64_t offset, std::string_view bytes) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string Le16Bytes(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string Le32Bytes(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// Where block `n` (from 1) of a table or index file begins.
inline uint64_t BlockAt(const TableHeader& h, int n) {
  return h.header_size + uint64_t(n - 1) * h.BlockSize();
}

// Gives the index file `x` the update time of its table `db`: a damaged
// index the headers alone would call current.
inline void TimeIndexAsItsTable(const std::filesystem::path& db, const std::filesystem::path& x) {
  PutBytes(x, 0x60, Le32Bytes(LoadTableHeader(db).update_time));
}

// How a run over a site ended, and what it left.
struct SiteRun {
  RunResult result;
  std::string shown;  // the last thing the user saw
  std::string report;
};

inline SiteRun MigrateSite(const std::filesystem::path& site) {
  ModuleHandles h;
  ScriptedUi ui;
  ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
  const RunRequest request = RequestFor(site);
  SiteRun run{RunMigration(h, ui, request), {}, {}};
  if (!ui.log.empty()) run.shown = ui.log.back();
  run.report = FormatRunReport(request, run.result);
  return run;
}

// The rows of every table of the target, by path from its root.
inline std::map<std::string, size_t> TargetRows(const std::filesystem::path& site) {
  std::map<std::string, size_t> rows;
  for (const auto& [name, contents] : TablesUnder(site / "v7")) rows[name] = contents.rows.size();
  return rows;
}

// Rows read and written per company and module, as the run counted them.
inline std::vector<std::string> ModuleCounts(const RunResult& result) {
  std::vector<std::string> counts;
  for (const CompanyAccount& c : result.account.companies) {
    for (const ModuleAccount& m : c.modules) {
      counts.push_back(c.name + " " + m.legacy_table + " " + std::to_string(m.read) + " " +
                       std::to_string(m.written));
    }
  }
  return counts;
}

// The passed-over indexes of every company, by file name.
inline std::vector<std::string> PassedOverIndexes(const RunResult& result) {
  std::vector<std::string> names;
  for (const CompanyAccount& c : result.account.companies) {
    for (const PassedOverIndex& p : c.passed_over_indexes) {
      names.push_back(p.index.filename().string());
    }
  }
  return names;
}

// The legacy and target trees of a site, byte for byte.
struct SiteFiles {
  Files legacy, target;
  static SiteFiles Of(const std::filesystem::path& site) {
    return {Snapshot(site / "v6"), Snapshot(site / "v7")};
  }
};

}  // namespace lumo::testing
