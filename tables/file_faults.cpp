/*
 * Counts file operations and makes a chosen one fail, or ends the process after a chosen rename.
 * SetFileFaultPlan resets one state that the functions after it share; FileFault advances the
 * count, and AfterRename acts on the flag FileFault left there. Without LUMOEX_FILE_FAULTS just
 * the operation names remain.
 */
#include "tables/file_faults.h"

#ifdef LUMOEX_FILE_FAULTS
#include <unistd.h>
#endif

namespace lumo {

const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::kOpen:
      return "open";
    case FileOp::kRead:
      return "read";
    case FileOp::kWrite:
      return "write";
    case FileOp::kFlush:
      return "flush";
    case FileOp::kTruncate:
      return "truncate";
    case FileOp::kRename:
      return "rename";
    case FileOp::kRemove:
      return "remove";
    case FileOp::kCreateDirectory:
      return "create directory";
    case FileOp::kCopy:
      return "copy";
  }
  return "?";
}

#ifdef LUMOEX_FILE_FAULTS

namespace {

struct State {
  FileFaultPlan plan;
  uint64_t count = 0;
  bool die_now = false;  // the rename just counted is the one to die after
  std::string failed;
  std::vector<FileOperation> done;
};

State& Faults() {
  static State state;
  return state;
}

}  // namespace

void SetFileFaultPlan(const FileFaultPlan& plan) { Faults() = State{plan, 0, false, {}, {}}; }

uint64_t FileOperationCount() { return Faults().count; }

std::string FailedFileOperation() { return Faults().failed; }

const std::vector<FileOperation>& FileOperations() { return Faults().done; }

std::error_code FileFault(FileOp op, const std::filesystem::path& path) {
  State& s = Faults();
  if (s.plan.record) s.done.push_back({op, path});
  // The count is raised before the comparison, so the first operation is number 1 and a fail_at of
  // 0 matches none.
  if (++s.count != s.plan.fail_at) return {};
  s.failed = std::string(FileOpName(op)) + " " + path.string();
  if (op == FileOp::kRename && s.plan.die_after_rename) {
    // No error is returned here, so the caller carries out the rename and AfterRename then ends
    // the process.
    s.die_now = true;
    return {};
  }
  return std::make_error_code(s.plan.error);
}

void AfterRename() {
  if (Faults().die_now) ::_exit(kDiedAfterRename);
}

#endif

}  // namespace lumo
