// `lumoex migrate`: the migration run on a console.
//
//   lumoex migrate --legacy DIR --target DIR [--templates DIR] [--yes]
//                  [--admin-name NAME] [--admin-password-file FILE] [--report]
//                  [--report-json FILE]
//   lumoex migrate --dry-run --legacy DIR --target DIR [--templates DIR]
//                  [--report-json FILE]
//
// --dry-run does the whole run in a scratch copy and writes nothing to either
// installation (cli/dry_run.h); it asks nothing, prints its report, and ends
// with the exit code the run would; the administrator options are not used.
// Runs exactly the run of the window through ConsoleUi. --templates defaults
// to "tablolar" beside the executable, as in the window. --report prints the
// run's report (migration/report/run_report.h) after any end that wrote something;
// the report file is written whether or not it is asked for, and a failure
// to write it is told on standard error without changing the exit code.
// --report-json FILE writes the run's account as JSON (cli/report_json.h)
// at every end of the run, whole or not at all as the report is; a failure
// to write it is told the same way.
// Exit codes:
//   0 completed, 1 ended by a condition the run checks, 2 ended by an error,
//   3 cancelled (No at the confirmation, or no administrator entered),
//   64 the command line is wrong.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lumo {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitCondition = 1;
inline constexpr int kExitError = 2;
inline constexpr int kExitCancelled = 3;
inline constexpr int kExitUsage = 64;

// Writes `json` into `file` (UTF-8, the system's bytes) as the report is
// written; a failure is told on `err`.
void WriteReportJson(const std::string& file, const std::string& json, std::FILE* err);

// `args` are the arguments after "migrate", in UTF-8.
int MigrateCommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                   std::FILE* err);

}  // namespace lumo
