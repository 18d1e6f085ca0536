// What only writing would find, found before the first write without writing
// anything: every place the run will write can take it.
//
//   - the legacy company directories whose personnel table gets columns: the
//     upgrade makes its work directory there and moves the table's files, so
//     the directory must let this process make and remove entries (not a
//     read-only share, volume or folder);
//   - the target root (the run's record, the report) and its dbs (the company
//     directories): the same;
//   - no path the run makes is longer than the system takes: the record and
//     its copies, the report, every template file of a new company (with the
//     highest company number the run can reach), the upgrade's work files.
//
// A dry run works in copies of the installations, where all of this holds,
// so the checks are made on the installations themselves: `real_*` names
// them, the other roots where the run works. A refusal names the real place
// and is the error the real run would end with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumo {

struct ModuleHandles;

struct WritePlaces {
  std::filesystem::path legacy_root, target_root;  // where the run works
  std::filesystem::path real_legacy_root, real_target_root;
};

// `h.kullx` must be open; it is left at its end. Throws TableError naming the
// place.
void CheckWritePlaces(ModuleHandles& h, const WritePlaces& places,
                      const std::vector<std::u16string>& template_list);

}  // namespace lumo
