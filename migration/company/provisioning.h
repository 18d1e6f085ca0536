// Company provisioning: the per-company steps that decide where a legacy
// company's data comes from and goes to (the legacy personnel upgrade before
// them is in migration/company/personnel_upgrade.h).
//
// A legacy company is a row of the legacy company list (kullx); its data lives
// in the directory named by KULLANICI_ADI under the legacy root. That name
// comes from a file, so it is used only when it is a plain directory name
// (see IsPlainName in migration/run/file_system.h): a name that is empty, ".",
// "..", holds a path separator, a drive colon, a character Windows forbids or
// names a device is treated like a missing directory. Windows drops trailing
// dots and blanks from a name, and so do we before the test.
//
// ProvisionCompany, for a row of the legacy company list:
//   1. qualification: the legacy company directory exists, the template list
//      has an entry, and the directory holds "Lumom.DB"; otherwise no;
//   2. the company number goes up by one, and on while the system directory
//      holds an entry of that name (a directory or a file, in any letter
//      case): such a number stays a gap, and the company takes the next free
//      one; the numbers passed over are given back;
//   3. the target company directory (system directory + number) is created,
//      one level; if that fails (the disk is full, access is denied) a
//      TableError naming it and the reason ends the run: the company would
//      otherwise be lost unseen;
//   4. a Kblg.DB row: KOD = the number in decimal, AD = KULLANICI_ADI's bytes;
//   5. every template list entry is copied from the template directory into
//      the target company directory, overwriting; an entry in a folder
//      ("ek\not.txt") goes into the same folder of the company directory,
//      made level by level as needed; a copy that fails is a TableError
//      naming the file; a blank entry and an entry that is absolute or
//      climbs out of the template directory are passed over;
//   6. BindModuleHandles; the answer is yes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/report/run_account.h"
#include "migration/run/file_system.h"

namespace lumo {

struct LegacyCompanyRow;

// Closes, binds and opens the module handles for one company, in the fixed
// order; afterwards the twenty transfer handles are open on their first rows
// and ref_table and qmax are closed and bound to the target company.
void BindModuleHandles(ModuleHandles& h, const std::filesystem::path& legacy_company_dir,
                       const std::filesystem::path& target_company_dir);

// The file of the template directory that a template list entry names (one
// that StaysInside accepts), as the copy takes it: "." and ".." taken out of
// the entry, each component found without regard to letter case.
std::filesystem::path TemplateEntryFile(const std::filesystem::path& template_dir,
                                        std::u16string_view entry);

// Whether the legacy company of a KULLANICI_ADI value qualifies: a plain
// directory name, its directory there, a template list with entries
// (`has_templates`), and a "Lumom.DB" in the directory. Nothing when it
// does, else why not; `dir` gets the directory whenever it exists. The one
// test of it, for provisioning and for the checks before the first write.
std::optional<PassOverReason> QualifyLegacyCompany(const std::filesystem::path& legacy_root,
                                                   std::string_view kullanici_adi,
                                                   bool has_templates, std::filesystem::path* dir);

// Provisions the company of a row of the legacy company list, as
// WalkLegacyCompanies gives it (migration/company/legacy_companies.h), which
// has already qualified it (QualifyLegacyCompany above). Returns nothing when
// it was provisioned (its directories are then in `legacy_dir` and
// `target_dir`, and the numbers it passed over because their names were
// taken in `skipped_numbers`), or why it was not.
// `before_creating_company_dir`, when set, is called with the company
// directory once its number is known to be free, right before the directory
// is created (whose creation can still fail: the run then ends).
std::optional<PassOverReason> ProvisionCompany(
    ModuleHandles& h, const LegacyCompanyRow& row, const std::filesystem::path& system_dir,
    int32_t& company_number, const std::filesystem::path& template_dir,
    const std::vector<std::u16string>& template_list, std::filesystem::path& legacy_dir,
    std::filesystem::path& target_dir, std::vector<int32_t>& skipped_numbers,
    const std::function<void(const std::filesystem::path&)>& before_creating_company_dir);

}  // namespace lumo
