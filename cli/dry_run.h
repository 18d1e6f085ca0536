// `lumoex migrate --dry-run`: the dry run (migration/run/dry_run.h) on the
// console.
//
// The messages shown on the way go to the console as a real run's do. Then
// the report goes to standard output with "Deneme" in its title, its paths
// naming the real installations, and the dry run's last line after it, which
// says that nothing was written. Exit codes are a real run's.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/console_ui.h"
#include "migration/run/dry_run.h"
#include "migration/run/run.h"

namespace lumo {

// The dry run of `request` on the console, with its report and last line
// printed; `options` as for a real run (its answers to the confirmation and
// the administrator dialog are not used). With `report_json`, the account
// goes into that file as JSON too (cli/report_json.h), naming the real
// installations. Returns how the run ended.
RunResult DryRunMigration(const RunRequest& request, ConsoleOptions options, std::FILE* in,
                          std::FILE* out, std::FILE* err,
                          const std::optional<std::string>& report_json = {});

}  // namespace lumo
