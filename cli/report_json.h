// `lumoex migrate --report-json FILE`: the run's account (migration/report/run_account.h)
// as JSON, for a script to check, beside the Turkish report.
//
// One object, UTF-8:
//
//   {"dry_run": false, "legacy_root": "...", "target_root": "...",
//    "started": "02.01.2027 13:40:05", "ended": "...",
//    "end": "completed" | "condition" | "declined" | "cancelled" | "error" | "refused",
//    "message": the text shown at the end (null when none),
//    "error_detail": the engine's own words behind an error (null when none),
//    "wrote": whether the run got past its checks to its first write,
//    "target_undo": "none" | "pending" | "undone" | "failed",
//    "administrator": "not_needed" | "created" | "not_created",
//    "passed_over": [{"name", "reason"}], "upgraded": [{"table", "columns"}],
//    "verified_tables": tables read back through the checker,
//    "companies": [{"number", "name", "legacy_dir", "target_dir",
//                   "skipped_numbers": [...], "counters": [{"table", "value"}],
//                   "modules": [MODULE, ...]}]}
//
//   MODULE = {"legacy_table", "target_table", "key" (null: rows named by place),
//             "read", "written",
//             "left_behind": {"carry_over": TALLY, "payment_of_nobody": TALLY},
//             "changes": {"name_cut": TALLY, "memo_cut_at_nul": TALLY, ...},
//             "check": {"walked", "target_walked", "header_rows", "block_rows",
//                       "target_rows", "rows_agree", "checked"},
//             "amounts": [{"column", "legacy", "left_behind", "expected", "target",
//                          "not_finite": {"legacy", "left_behind", "target"},
//                          "agrees"}]}
//   TALLY  = {"count", "examples": [key text, ...]}
//
// Sums are decimal strings rounded to the kuruş ("-1234567.89"), as the
// report compares them, never JSON numbers a reader would round again.
#pragma once

#include <functional>
#include <string>

#include "migration/run/run.h"

namespace lumo {

// The account of `result` as JSON text. `text` is applied to every path and
// message before it is written (a dry run names the real installations so);
// none: as they are.
std::string FormatRunJson(const RunRequest& request, const RunResult& result,
                          const std::function<std::string(std::string)>& text = {});

}  // namespace lumo
