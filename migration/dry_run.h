// The dry run: the whole run, with nothing written to either installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "migration/run.h"
#include "migration/run_summary.h"
#include "migration/user_interface.h"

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

}  // namespace lumo
