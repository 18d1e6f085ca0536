/*
 * Turns the run's account into a list of table paths and puts each through the checker, stopping
 * at the first that fails. The run calls this after closing its handles and before it commits its
 * journal, so an exception here still leads to the target being undone. A table the account does
 * not name is not read back.
 */
#include "migration/run/read_back.h"

#include <optional>
#include <string>

#include "migration/report/run_account.h"
#include "migration/run/file_system.h"
#include "migration/run/run_progress.h"
#include "tables/check/checker.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

std::vector<fs::path> WrittenTables(const RunAccount& account, const fs::path& system_dir) {
  std::vector<fs::path> tables;
  for (const UpgradedTable& u : account.upgraded) tables.push_back(u.table);
  if (!account.companies.empty()) tables.push_back(ResolvePath(system_dir, u"Kblg.DB"));
  if (account.administrator == AdministratorAccount::kCreated) {
    for (const char16_t* name : {u"Users.DB", u"UserRights.DB", u"ref_Users.DB"})
      tables.push_back(ResolvePath(system_dir, name));
  }
  // Nothing removes duplicates: a path named by two entries is read and counted twice.
  for (const CompanyAccount& c : account.companies) {
    for (const ModuleAccount& m : c.modules)
      tables.push_back(ResolvePath(c.target_dir, Utf8ToUtf16(m.target_table)));
    for (const CounterAccount& k : c.counters)
      tables.push_back(ResolvePath(c.target_dir, Utf8ToUtf16(k.table)));
  }
  return tables;
}

void VerifyWrittenTables(RunAccount& account, const fs::path& system_dir, ProgressMeter& meter,
                         const std::function<void()>& before_reading) {
  const std::vector<fs::path> tables = WrittenTables(account, system_dir);
  if (before_reading) before_reading();
  meter.BeginPhase(RunPhase::kVerifying);
  for (const fs::path& table : tables) {
    meter.BeginTable(Utf16ToUtf8(TextFromPath(table.filename())), HeaderRows(table));
    std::optional<FileError> file_error;
    const std::vector<std::string> findings = CheckTable(table, &file_error);
    // Tested before the findings, so an unreadable file surfaces as a FileError, not as a failed
    // check.
    if (file_error) throw *file_error;
    if (!findings.empty()) {
      // A finding starts with the file's name, which the error gives already.
      std::string finding = findings.front();
      // With table X.DB, "X.DB: bad key" becomes "bad key"; a finding without that prefix stays
      // whole.
      const std::string name = table.string() + ": ";
      if (finding.starts_with(name)) finding.erase(0, name.size());
      throw TableError(Utf16ToUtf8(TextFromPath(table)),
                       "the written table failed its check: " + finding, ErrorKind::kCheckFailed);
    }
    // Reached only by a table that passed, so after a failure on the third table the count has
    // grown by two.
    ++account.verified_tables;
    meter.EndTable();
  }
}

}  // namespace lumo
