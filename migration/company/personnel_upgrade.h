// The legacy personnel upgrade: every legacy company's PERSONEL_BILGI.DB
// gets the identity columns it lacks (TCNO, SSK as CHAR(15)), before any
// company is provisioned. The legacy table is widened where it stands
// (ALTER TABLE through exQQ); the engine rebuilds it in a work folder beside
// it (".PERSONEL_BILGI.DB.restructure"), which a process cut short leaves
// behind for the next run to put right. A widened table stays widened
// whatever becomes of the run.
//
// The checks before the first write (migration/run/preflight.h) ask here
// which columns a table lacks and put right an upgrade cut short; the run
// (migration/run/run.h) does the upgrade.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumo {

class FieldDefList;
class ProgressMeter;
struct ModuleHandles;
struct UpgradedTable;

// The identity columns the upgrade adds where they are missing, as
// CHAR(kPersonnelColumnSize).
inline constexpr const char* kPersonnelUpgradeColumns[2] = {"TCNO", "SSK"};
inline constexpr int kPersonnelColumnSize = 15;

// The legacy personnel table of a legacy company directory.
std::filesystem::path PersonnelTable(const std::filesystem::path& company_dir);

// The work folder the upgrade of that table makes beside it.
std::filesystem::path PersonnelWorkFolder(const std::filesystem::path& company_dir);

// The columns of kPersonnelUpgradeColumns that `columns` lacks, in that order.
std::vector<std::string> MissingPersonnelColumns(const FieldDefList& columns);

// Puts right the upgrade of `company_dir` that `work_folder` (its
// PersonnelWorkFolder, which exists) is left from: the table is then as
// before the change or as after it. Throws the engine's TableError when it
// cannot.
void RecoverInterruptedUpgrade(const std::filesystem::path& company_dir,
                               const std::filesystem::path& work_folder);

// Adds TCNO and SSK (CHAR(15)) to every legacy personnel table that lacks
// them, walking kullx from its first row to its end (WalkLegacyCompanies).
// Rows without an existing legacy company directory are passed over. Each table widened is
// added to `upgraded` with the columns it got, and told to `meter`
// (kUpgrading) as it begins and ends.
void AddMissingPersonnelColumns(ModuleHandles& h, const std::filesystem::path& legacy_root,
                                std::vector<UpgradedTable>& upgraded, ProgressMeter& meter);

}  // namespace lumo
