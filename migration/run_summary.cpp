#include "migration/run_summary.h"

namespace lumo {

RunSummary SummarizeRun(const RunResult& result) {
  RunSummary summary;
  summary.report_file = result.report_file;
  return summary;
}

}  // namespace lumo
