// `lumoex migrate --dry-run`: the whole run, with nothing written to either
// installation.
//
// The run (migration/run.h) checks the two installations and takes their
// lock as always, and keeps it to its end, so that no real run can start
// beside a dry run and a dry run is refused beside a real one. Then, instead
// of working in place, it works in a scratch folder in the system's temporary
// folder, which gets copies of what the run reads or changes:
//
//   v6/   the legacy root's Kullanici.DB (every file of its family) and, whole,
//         every directory the company list names;
//   v7/   the record of an unfinished run, when there is one, and dbs\ with
//         every file directly in it; its directories (the companies already
//         there) only as empty directories of the same name, since only their
//         names matter to the run (a taken number stays a gap), and any other
//         entry as an empty file of its name.
//
// The template directory is only read and is used where it is. The tables in
// use are looked for in the real installations. The confirmation is not
// asked, and the administrator is not either: when the target has no user the
// run creates one in the copy, and the report says that a real run will ask
// for it.
//
// Before it copies anything the dry run works out how much it needs in the
// temporary folder (the bytes it copies, plus what the run may write there:
// as many bytes again as the legacy company directories hold, the template
// set once for every company, and the system tables once more for the run's
// record) and ends with a condition when the folder has less free space.
//
// The report goes to standard output with "Deneme" in its title, its paths
// naming the real installations; so do the messages shown on the way. The
// scratch folder is removed when the run ends, however it ends. A last line
// says that nothing was written. Exit codes are a real run's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/console_ui.h"
#include "migration/run.h"

namespace lumo {

// The condition's message when `available` bytes in `folder` are fewer than
// the `needed` ones; nothing when they are enough.
std::optional<std::u16string> DryRunSpaceShortage(const std::filesystem::path& folder,
                                                  uint64_t needed, uint64_t available);

// Test seam: given the estimate of the bytes a dry run needs in the temporary
// folder, returns the figure to check instead. Null to remove.
void SetDryRunNeededBytesHook(std::function<uint64_t(uint64_t estimate)> hook);

// The dry run of `request` on the console, with its report and last line
// printed; `options` as for a real run (its answers to the confirmation and
// the administrator dialog are not used). With `report_json`, the account
// goes into that file as JSON too (cli/report_json.h), naming the real
// installations. Returns how the run ended.
RunResult DryRunMigration(const RunRequest& request, ConsoleOptions options, std::FILE* in,
                          std::FILE* out, std::FILE* err,
                          const std::optional<std::string>& report_json = {});

}  // namespace lumo
