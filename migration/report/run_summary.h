// What the technician reads at the end of a run, in the window's summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "migration/run/run.h"

namespace lumo {

// What the technician reads at the end of a run, in the window's summary:
// companies moved and passed over (with why), rows moved and left behind,
// whether an administrator was made, the legacy tables that gained columns,
// and where the report is. Lines are Turkish, UTF-16, without line ends.
struct RunSummary {
  std::u16string title;               // caption of the summary window
  std::vector<std::u16string> lines;  // the summary, one line each
  std::filesystem::path report_file;  // the report to open; empty: none written
  int companies_moved = 0;
  int companies_passed_over = 0;
  int64_t rows_moved = 0;
  int64_t rows_left_behind = 0;
};

// The summary of `result`; its counts are the report's (migration/report/run_report.h).
RunSummary SummarizeRun(const RunResult& result);

}  // namespace lumo
