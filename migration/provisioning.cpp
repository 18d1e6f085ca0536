/*
 * Prepares the directories and table handles that the transfer of each legacy company works on.
 * AddMissingPersonnelColumns makes one pass over the kullx rows before any company is provisioned;
 * ProvisionCompany then runs once per row, with the caller moving kullx on. Both find the legacy
 * directory through LegacyCompanyDirectory, so they agree on where a company's data lies.
 * ProvisionCompany ends in BindModuleHandles, which points the shared handles at the new pair of
 * directories.
 */
#include "migration/provisioning.h"

#include <initializer_list>
#include <limits>

#include "migration/file_system.h"
#include "tables/codepage.h"

namespace lumo {

namespace fs = std::filesystem;

// kullx is left at its end, so the caller has to return to the first row before it provisions
// companies.
void AddMissingPersonnelColumns(ModuleHandles& h, const fs::path& legacy_root,
                                std::vector<UpgradedTable>& upgraded) {
  while (!h.kullx.Eof()) {
    std::optional<fs::path> dir =
        LegacyCompanyDirectory(legacy_root, h.kullx.FieldByName("KULLANICI_ADI").AsAnsiString());
    if (dir && IsDirectory(*dir)) {
      h.qTest.SetDatabaseName(*dir);
      h.exQQ.SetDatabaseName(*dir);
      h.qTest.Open();
      // The columns read when qTest opened; a later ADD does not change them.
      const FieldDefList& columns = h.qTest.FieldDefs();
      bool has_tcno = columns.IndexOf("TCNO") >= 0;
      bool has_ssk = columns.IndexOf("SSK") >= 0;
      UpgradedTable upgrade{*dir / "PERSONEL_BILGI.DB", {}};
      if (!has_tcno) {
        h.exQQ.SetSQL("ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15)");
        h.exQQ.ExecSQL();
        upgrade.columns.push_back("TCNO");
      }
      if (!has_ssk) {
        h.exQQ.SetSQL("ALTER TABLE PERSONEL_BILGI ADD SSK CHAR(15)");
        h.exQQ.ExecSQL();
        upgrade.columns.push_back("SSK");
      }
      // A table that had both columns is not recorded, so the closing read-back does not take it
      // from this list. One that had only TCNO is recorded with SSK alone.
      if (!upgrade.columns.empty()) upgraded.push_back(std::move(upgrade));
      h.qTest.Close();
    }
    h.kullx.Next();
  }
}

void BindModuleHandles(ModuleHandles& h, const fs::path& legacy_company_dir,
                       const fs::path& target_company_dir) {
  // The handles can still be open on the previous company, so all are closed before a directory
  // changes and opened only when both sides are bound.
  for (Table* t : h.ModuleTablesInOpenOrder()) t->Close();
  h.ref_table.Close();
  h.qmax.Close();
  for (Table* t : h.LegacyModuleTables()) t->SetDatabaseName(legacy_company_dir);
  for (Table* t : h.TargetModuleTables()) t->SetDatabaseName(target_company_dir);
  h.ref_table.SetDatabaseName(target_company_dir);
  h.qmax.SetDatabaseName(target_company_dir);
  for (Table* t : h.ModuleTablesInOpenOrder()) t->Open();
}

std::optional<PassOverReason> ProvisionCompany(ModuleHandles& h, const fs::path& legacy_root,
                                               const fs::path& system_dir, int32_t& company_number,
                                               const fs::path& template_dir,
                                               const std::vector<std::u16string>& template_list,
                                               fs::path& legacy_company_dir,
                                               fs::path& target_company_dir) {
  std::string name = h.kullx.FieldByName("KULLANICI_ADI").AsAnsiString();
  std::optional<fs::path> legacy_dir = LegacyCompanyDirectory(legacy_root, name);
  // These tests come before the number is raised, so a company passed over uses none: of three
  // rows with the second lacking Lumom.DB, the first and third get 1 and 2.
  if (!legacy_dir) return PassOverReason::kNotADirectoryName;
  if (!IsDirectory(*legacy_dir)) return PassOverReason::kNoDirectory;
  if (template_list.empty()) return PassOverReason::kNoTemplates;
  if (!IsFile(ResolvePath(*legacy_dir, u"Lumom.DB"))) return PassOverReason::kNoCashBook;

  // Raising the largest int32_t would be signed overflow, which is undefined.
  if (company_number == std::numeric_limits<int32_t>::max()) {
    throw TableError(Utf16ToUtf8(TextFromPath(system_dir)), "no company number is left");
  }
  ++company_number;
  std::string number = std::to_string(company_number);
  fs::path target_dir = system_dir / number;
  // A directory that cannot be made (it exists already, the disk is full or
  // read-only, access is denied) would drop the company without a word: it
  // ends the run instead, naming the directory and the reason.
  std::error_code error;
  if (!CreateOneDirectory(target_dir, &error)) {
    throw TableError(Utf16ToUtf8(TextFromPath(target_dir)),
                     "the company directory cannot be created: " + error.message());
  }

  // KOD repeats the directory's name, which ties the row to its data. The row is posted before the
  // copying, so a failed copy leaves both row and directory behind.
  h.kblg.Append();
  h.kblg.FieldByName("KOD").SetAsAnsiString(number);
  h.kblg.FieldByName("AD").SetAsAnsiString(name);
  h.kblg.Post();

  for (const std::u16string& entry : template_list) {
    if (entry.empty() || !StaysInside(entry)) continue;
    const fs::path from = ResolvePath(template_dir, entry), to = ResolvePath(target_dir, entry);
    if (!CopyFileOverwriting(from, to, &error)) {
      throw TableError(Utf16ToUtf8(TextFromPath(to)),
                       "the template file " + Utf16ToUtf8(TextFromPath(from)) +
                           " cannot be copied here: " + error.message());
    }
  }

  // Binding opens the target tables, so it has to wait until the template files are in place.
  BindModuleHandles(h, *legacy_dir, target_dir);
  // Set last: when a company is passed over or an error is thrown, the caller's two paths are
  // unchanged.
  legacy_company_dir = *legacy_dir;
  target_company_dir = target_dir;
  return std::nullopt;
}

}  // namespace lumo
