// The fault seam of the file layer.
//
// Every file operation of the engine and of the migration run (open, read,
// write, flush, truncate, rename, remove, directory creation, file copy, sync)
// asks FileFault first, and fails with the error it returns as if the system
// had refused it; every operation that succeeded then calls
// AfterFileOperation. In the test build (CMake option LUMOEX_FILE_FAULTS) the
// operations are counted, and a plan can fail the k-th with a chosen error,
// carry it out and end the process right after it (as if it had died there),
// make a write short, or stop the process before it; and a ledger keeps which
// changed files and directories have not been flushed to stable storage since.
// In every other build the functions are empty and inline, and the compiler
// drops the calls.
//
// Where each call site passes what (a path as the site has it; the ledger
// normalises, see UnsyncedChanges):
//   kOpen            the file opened or created
//   kRead, kWrite    the file
//   kFlush           the file whose held writes go out (its writes are
//                    operations of their own)
//   kTruncate        the file
//   kRename          path: the source; to: the destination
//   kRemove          the file or directory removed (with what it holds)
//   kCreateDirectory the directory (with the missing ones above it)
//   kCopy            path: the destination; to: the source
//   kSync            the file or directory flushed to stable storage
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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
  kSync,  // a file or directory flushed to stable storage
};

const char* FileOpName(FileOp op);

// What one system call of a write may store (FileWriteLimit).
struct FileWriteCut {
  size_t bytes = 0;           // of the bytes still to write, how many the call may store
  std::error_code then_fail;  // once those are stored, the write fails with this
};

// The recording of a run's changes, with what they wrote: for a test that
// rebuilds the states a power cut can leave (every change kept or lost as
// the flushes allow). The platform layer records each change once the system
// has made it; a write is recorded per system call, with the bytes it stored.
struct FileChange {
  enum class Kind {
    kCreate,    // a file made, or an existing one cut to nothing
    kWrite,     // `data` at `offset`
    kTruncate,  // cut or extended to `offset` bytes
    kRename,    // `path` to `to`, replacing what was there
    kRemove,    // a file (or a link itself)
    kMakeDirectory,
    kRemoveDirectory,  // an empty one
    kSyncFile,         // what the file holds is on stable storage
    kSyncDirectory,    // the directory's entries are on stable storage
  };
  Kind kind;
  std::filesystem::path path, to;  // absolute and lexically normal
  uint64_t offset = 0;
  std::string data;
};
#ifdef LUMOEX_FILE_FAULTS

// What the next operations are to meet. Setting a plan starts the count
// again from zero (the ledger of unsynced changes stays).
struct FileFaultPlan {
  uint64_t fail_at = 0;  // the operation (1-based) that fails; 0: none
  std::errc error = std::errc::io_error;
  // The operation fail_at is carried out, then the process ends at once
  // (_exit with kDiedAfterOperation), instead of failing it. A read, and a
  // write-out (kFlush: its writes are counted on their own), change nothing
  // by themselves: there the process ends when the operation is reached. An
  // operation that the system then refuses ends nothing.
  bool die_after = false;
  bool record = false;  // keep every operation for FileOperations()
  // When the operation fail_at is a write: its first system call stores only
  // half of its bytes (at least one and fewer than all; none of a one-byte
  // write) and the write then fails with `error`. With die_after as well, the
  // process ends once that part is stored (a write torn by the end of the
  // process). On another operation: fails it as without short_write.
  bool short_write = false;
  // When the operation fail_at is a write: its first system call stores half
  // of its bytes and returns short, as pwrite may; the write's loop goes on
  // with the rest, and nothing fails. Leaves every other operation alone.
  bool short_return = false;
  // Before operation pause_at (1-based; 0: none) is carried out, the process
  // stops itself with raise(SIGSTOP); once sent SIGCONT it goes on, with the
  // operation as the rest of the plan says.
  uint64_t pause_at = 0;
};
inline constexpr int kDiedAfterOperation = 86;

void SetFileFaultPlan(const FileFaultPlan& plan);
// Operations counted since the plan was set.
uint64_t FileOperationCount();
// The operation that failed (or after which the process died, or the write
// made short), as "write /path/to/file"; empty when none has.
std::string FailedFileOperation();
// Every operation counted since a plan with `record` was set, in order.
struct FileOperation {
  FileOp op;
  std::filesystem::path path;
  std::filesystem::path to;  // the other path of a rename or copy, as FileFault got it
};
const std::vector<FileOperation>& FileOperations();

// Counts the operation `op` on `path` (`to`: see above); the error it is to
// fail with, or none.
std::error_code FileFault(FileOp op, const std::filesystem::path& path,
                          const std::filesystem::path& to = {});
// Called right after an operation counted by FileFault succeeded (for a
// write: once all of it is written); ends the process when the plan says so.
void AfterFileOperation();
// Asked by a write before each system call it makes, with the bytes it still
// has to write: how many of them the call may store, and whether the write
// fails once they are stored. `wanted` and no error but for the write that a
// plan with short_write or short_return makes short. A caller stores
// cut.bytes (a system call that stores fewer goes round the loop as usual;
// cut.bytes is 0 only together with an error), then fails with
// cut.then_fail when it is set.
FileWriteCut FileWriteLimit(size_t wanted);
// Called by whoever creates a file by opening it (or cuts an existing one to
// nothing by opening it), right after the open: the ledger takes the file and
// its directory as changed.
void FileCreated(const std::filesystem::path& file);

// The ledger. It sees every operation through FileFault and keeps, for each
// path that a change reached, whether a kSync of that path has succeeded
// since: a file written (a write or truncate that was let through, even one
// that then failed half way), created (FileCreated), copied to, or renamed
// to (a renamed file keeps its source's state, and the source is gone); a
// directory in which an entry was created, renamed from or to, removed or
// copied in, and the directory above a created directory. A removed path
// and what it held leave the ledger (its directory stays). Paths are kept
// absolute, symbolic links resolved and lexically normal
// (std::filesystem::weakly_canonical), so two spellings of a file are one.
// Kept across plans; cleared only by ForgetUnsyncedChanges.
//
// The paths changed and not synced since, sorted.
std::vector<std::filesystem::path> UnsyncedChanges();
void ForgetUnsyncedChanges();

// Starts recording afresh (or stops, with `on` false).
void RecordFileChanges(bool on);
const std::vector<FileChange>& RecordedFileChanges();
void RecordFileChange(FileChange::Kind kind, const std::filesystem::path& path,
                      const std::filesystem::path& to = {}, uint64_t offset = 0,
                      std::string_view data = {});

#else

inline void RecordFileChange(FileChange::Kind, const std::filesystem::path&,
                             const std::filesystem::path& = {}, uint64_t = 0,
                             std::string_view = {}) {}

inline std::error_code FileFault(FileOp, const std::filesystem::path&,
                                 const std::filesystem::path& = {}) {
  return {};
}
inline void AfterFileOperation() {}
inline FileWriteCut FileWriteLimit(size_t wanted) { return {wanted, {}}; }
inline void FileCreated(const std::filesystem::path&) {}

#endif

}  // namespace lumo
