// The fault seam of the file layer.
//
// Every file operation of the engine and of the migration run (open, read,
// write, flush, truncate, rename, remove, directory creation, file copy) asks
// FileFault first, and fails with the error it returns as if the system had
// refused it. In the test build (CMake option LUMOEX_FILE_FAULTS) the
// operations are counted, and a plan can fail the k-th with a chosen error,
// or let a rename happen and end the process right after it, as if it had
// died there. In every other build the functions are empty and inline, and
// the compiler drops the calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumo {

enum class FileOp {
  kOpen,  // opening or creating a file
  kRead,
  kWrite,
  kFlush,  // writing out what is held in memory
  kTruncate,
  kRename,
  kRemove,
  kCreateDirectory,
  kCopy,
};

const char* FileOpName(FileOp op);

#ifdef LUMOEX_FILE_FAULTS

// What the next operations are to meet. Setting a plan starts the count
// again from zero.
struct FileFaultPlan {
  uint64_t fail_at = 0;  // the operation (1-based) that fails; 0: none
  std::errc error = std::errc::io_error;
  // When the operation fail_at is a rename: carry it out, then end the
  // process at once (_exit with kDiedAfterRename), instead of failing it.
  bool die_after_rename = false;
  bool record = false;  // keep every operation for FileOperations()
};
inline constexpr int kDiedAfterRename = 86;

void SetFileFaultPlan(const FileFaultPlan& plan);
// Operations counted since the plan was set.
uint64_t FileOperationCount();
// The operation that failed (or after which the process died), as
// "write /path/to/file"; empty when none has.
std::string FailedFileOperation();
// Every operation counted since a plan with `record` was set, in order.
struct FileOperation {
  FileOp op;
  std::filesystem::path path;
};
const std::vector<FileOperation>& FileOperations();

// Counts the operation `op` on `path`; the error it is to fail with, or none.
std::error_code FileFault(FileOp op, const std::filesystem::path& path);
// Called after a rename that succeeded; ends the process when the plan says so.
void AfterRename();

#else

inline std::error_code FileFault(FileOp, const std::filesystem::path&) { return {}; }
inline void AfterRename() {}

#endif

}  // namespace lumo
