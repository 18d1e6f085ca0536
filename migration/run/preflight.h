// What the run checks after its own conditions and before its first write,
// so that a run that cannot finish ends with both installations untouched.
//
// Tables in use: BDE keeps its lock files (PDOXUSRS.NET, PDOXUSRS.LCK,
// PARADOX.LCK, the old protocol's <table>.LCK) open for as long as a program
// uses a directory. One that some process holds open means v6, v7 or another
// BDE program is working on the tables there; one held by nobody is a
// leftover of a crash and is ignored (and never deleted: that is BDE's or the
// technician's business). We only look; we never create, write or remove a
// lock file, since their layout is not published and a wrong one would lock
// the customer out of the installation.
//
// Everything the run will write: the template list and every file it names,
// every template table the module transfers and the counters open (listed
// with every companion file, readable, writable by our engine, with every
// field the transfers write, of a compatible kind and at least as wide, with
// room for the rows a company's legacy table gives it), the target's system
// tables the run writes, and every legacy table the run reads or upgrades.
//
// Every legacy table family the run reads is checked before anything trusts
// it, as "lumoex check" checks it (tables/check/checker.h): blocks and
// chain, the counts of its header, key order, the .PX, every .MB value and
// the secondary index a link searches (ALTNO). A finding on the table
// refuses it; one on the index does not (the link passes the index over).
// So is every table's code page: one the run converts with must be on the
// system.
//
// Both throw TableError naming the directory or file, with the reason in
// Turkish for the technician; neither writes anything, with one exception: a
// legacy personnel table whose upgrade the end of an earlier process cut
// short is first put right (RecoverInterruptedChange, tables/table/restructure.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumo {

struct ModuleHandles;
class ProgressMeter;

// Checks the legacy root, the directory of every legacy company (rows of
// `h.kullx`, which must be open; it is left at its end) and the target's
// system directory with its company directories.
void CheckTablesNotInUse(ModuleHandles& h, const std::filesystem::path& legacy_root,
                         const std::filesystem::path& system_dir);

// Checks everything the run will write and read (see above) and returns the
// template list it checked, which the run then works from. `h.kullx` must be
// open; it is left at its end. `creates_administrator`: the target has no user,
// so the run will write the user tables. Every legacy table checked is told
// to `meter` (kChecking), as it begins and ends.
std::vector<std::u16string> CheckBeforeWriting(ModuleHandles& h,
                                               const std::filesystem::path& legacy_root,
                                               const std::filesystem::path& system_dir,
                                               const std::filesystem::path& template_dir,
                                               bool creates_administrator, ProgressMeter& meter);

}  // namespace lumo
