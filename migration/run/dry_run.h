// The dry run: the whole run, with nothing written to either installation.
//
// The run (migration/run/run.h) checks the two installations and takes their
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
// The messages shown on the way, the report (with "Deneme" in its title) and
// the summary name the real installations. The scratch folder is removed
// when the run ends, however it ends. A last line says that nothing was
// written. The console (cli/dry_run.h) and the window show the outcome.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "migration/report/run_summary.h"
#include "migration/run/run.h"
#include "migration/run/user_interface.h"

namespace lumo {

struct DryRunOutcome {
  RunResult result;           // how the run ended (its paths may be the copies')
  std::string report;         // the report text (UTF-8, "\n" line ends), naming the real
                              // installations; empty when the run did not get to write
  RunSummary summary;         // SummarizeRun of the result, naming the real installations
  std::u16string last_line;   // "Deneme tamamlandı: ..." / "Deneme bitti: ..."
  std::string scratch_error;  // why the scratch folder could not be removed; empty: it was
};

// The dry run of `request`: asks `ui` nothing (the confirmation is taken as
// yes, the administrator as made), shows the conditions and errors through
// `ui` naming the real installations, and returns instead of showing the
// completion message. Fresh handles of its own. `with_copies`, when given,
// is called before the scratch folder goes, with a function that turns a
// text naming the copies into one naming the installations (the console's
// JSON uses it).
DryRunOutcome DryRunMigration(
    const RunRequest& request, UserInterface& ui,
    const std::function<void(
        const RunResult&, const std::function<std::string(std::string)>& real)>& with_copies = {});

// The condition's message when `available` bytes in `folder` are fewer than
// the `needed` ones; nothing when they are enough.
std::optional<std::u16string> DryRunSpaceShortage(const std::filesystem::path& folder,
                                                  uint64_t needed, uint64_t available);

// Test seam: given the estimate of the bytes a dry run needs in the temporary
// folder, returns the figure to check instead. Null to remove.
void SetDryRunNeededBytesHook(std::function<uint64_t(uint64_t estimate)> hook);

}  // namespace lumo
