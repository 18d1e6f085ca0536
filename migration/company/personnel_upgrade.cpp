#include "migration/company/personnel_upgrade.h"

#include <optional>
#include <string_view>

#include "migration/company/legacy_companies.h"
#include "migration/company/module_handles.h"
#include "migration/report/run_account.h"
#include "migration/run/file_system.h"
#include "migration/run/run_progress.h"
#include "tables/dataset/dataset.h"
#include "tables/format/codepage.h"
#include "tables/table/restructure.h"

namespace lumo {

namespace fs = std::filesystem;

fs::path PersonnelTable(const fs::path& company_dir) {
  return ResolvePath(company_dir, u"PERSONEL_BILGI.DB");
}

fs::path PersonnelWorkFolder(const fs::path& company_dir) {
  return ResolvePath(company_dir, u".PERSONEL_BILGI.DB.restructure");
}

std::vector<std::string> MissingPersonnelColumns(const FieldDefList& columns) {
  std::vector<std::string> missing;
  for (const char* column : kPersonnelUpgradeColumns) {
    if (columns.IndexOf(column) < 0) missing.push_back(column);
  }
  return missing;
}

void RecoverInterruptedUpgrade(const fs::path& company_dir, const fs::path& work_folder) {
  // The work folder is the table's name between a dot and ".restructure".
  const std::u16string name = TextFromPath(work_folder.filename());
  const size_t suffix = std::u16string_view(u".restructure").size();
  RecoverInterruptedChange(company_dir / PathFromText(name.substr(1, name.size() - 1 - suffix)));
}

void AddMissingPersonnelColumns(ModuleHandles& h, const fs::path& legacy_root,
                                std::vector<UpgradedTable>& upgraded, ProgressMeter& meter) {
  // Every row whose directory is there, also a directory named again: its
  // table then has its columns.
  WalkLegacyCompanies(h.kullx, legacy_root, false, [&](const LegacyCompanyRow& row) {
    if (row.HasDirectory()) {
      h.qTest.SetDatabaseName(row.dir);
      h.exQQ.SetDatabaseName(row.dir);
      h.qTest.Open();
      // The columns read when qTest opened; a later ADD does not change them.
      const std::vector<std::string> missing = MissingPersonnelColumns(h.qTest.FieldDefs());
      UpgradedTable upgrade{PersonnelTable(row.dir), {}};
      if (!missing.empty()) {
        meter.BeginTable(Utf16ToUtf8(TextFromPath(upgrade.table.filename())),
                         meter.TableRows(upgrade.table));
      }
      for (const std::string& column : missing) {
        h.exQQ.SetSQL("ALTER TABLE PERSONEL_BILGI ADD " + column + " CHAR(" +
                      std::to_string(kPersonnelColumnSize) + ")");
        h.exQQ.ExecSQL();
        upgrade.columns.push_back(column);
      }
      if (!upgrade.columns.empty()) {
        upgraded.push_back(std::move(upgrade));
        meter.EndTable();
      }
      h.qTest.Close();
    }
  });
}

}  // namespace lumo
