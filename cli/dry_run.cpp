/*
 * Runs the migration's dry run with a ConsoleUi answering for the user, then prints any scratch
 * folder error, the report and the closing line, in that order.
 */
#include "cli/dry_run.h"

#include "cli/migrate.h"
#include "cli/report_json.h"
#include "tables/format/codepage.h"

namespace lumo {

RunResult DryRunMigration(const RunRequest& request, ConsoleOptions options, std::FILE* in,
                          std::FILE* out, std::FILE* err,
                          const std::optional<std::string>& report_json) {
  ConsoleUi console(std::move(options), in, out, err);
  DryRunOutcome outcome = DryRunMigration(
      request, console,
      [&](const RunResult& result, const std::function<std::string(std::string)>& real) {
        // Written from inside the callback because `real`, which FormatRunJson needs along with
        // the result, is handed over only there.
        if (report_json) WriteReportJson(*report_json, FormatRunJson(request, result, real), err);
      });
  if (!outcome.scratch_error.empty()) {
    std::fprintf(err, "lumoex migrate: the scratch folder cannot be removed: %s\n",
                 outcome.scratch_error.c_str());
  }
  if (!outcome.report.empty()) std::fprintf(out, "\n%s", outcome.report.c_str());
  std::fprintf(out, "\n%s\n", Utf16ToUtf8(outcome.last_line).c_str());
  std::fflush(out);
  return std::move(outcome.result);
}

}  // namespace lumo
