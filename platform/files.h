// The file operations of the engine and of the run: every request to the
// operating system about files, directories, links, locks and flushes is made
// here, by files_posix.cpp or files_windows.cpp.
//
// Each operation that changes or reads a file asks the fault seam first
// (platform/file_faults.h) and tells it when it succeeded, so that a test can
// fail any of them; callers never do. Each one that changes something notes
// the file or directory it changed for the next sync point (SyncChanges), so
// what a run wrote reaches the disk before its commit point without every
// caller keeping its own list.
//
// Errors are FileError (platform/error.h) naming the path, the kind of the
// operation and the system's own code (errno, GetLastError()): a full disk is
// said as a full disk, never as some error of input or output.
//
// Links. The installations may hold symbolic links, junctions or other
// reparse points that the technician set up (a company folder on another
// disk): opening an existing file, listing a directory and asking what a path
// is reach through them. What the run makes for itself never goes through one:
// File::Create with kExclusive and MakeDirectory fail when anything, a link
// included, stands at the path, and RemoveTree removes a link it meets as an
// entry, never what it leads to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.h"

namespace lumo::platform {

// What stands at a path.
enum class EntryType {
  kMissing,    // nothing (or a directory on the way is missing)
  kFile,       // a regular file
  kDirectory,  // a directory
  kLink,       // a symbolic link, junction or other reparse point (TypeOf only)
  kOther,      // a device, pipe, socket, ...
  kUnknown,    // the system would not say (access denied on the way, ...)
};

// The entry itself, a link as a link.
EntryType TypeOf(const std::filesystem::path& path);
// What the path leads to, through links.
EntryType TypeThrough(const std::filesystem::path& path);

struct DirectoryEntry {
  std::filesystem::path name;  // the entry's name, no directory part
  EntryType type;              // the entry itself (a link is kLink)
};
// The entries of `dir` (no "." or ".."), in the system's order. FileError
// kListDirectory when it cannot be listed, a missing directory included.
std::vector<DirectoryEntry> ListDirectory(const std::filesystem::path& dir);
// The same; a failure leaves what was listed so far and sets `ec`.
std::vector<DirectoryEntry> ListDirectory(const std::filesystem::path& dir, std::error_code& ec);

// A file's identity: device and inode, or volume and file index.
struct FileIdentity {
  uint64_t device = 0, file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The identity of what `path` leads to; nothing when it cannot be had.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);
// The size of the file `path` leads to; FileError kOpen when there is none.
uint64_t FileSize(const std::filesystem::path& path);
// The same; 0 and `ec` set when there is none.
uint64_t FileSize(const std::filesystem::path& path, std::error_code& ec);

// An open file. Move only; closed by its destructor.
class File {
 public:
  enum class Access { kRead, kReadWrite };
  enum class Creation {
    kExclusive,  // the run's own file: fails when anything (a link too) is at the path
    kReplace,    // made, or an existing file cut to nothing (through a link)
  };
#ifdef _WIN32
  using Handle = void*;  // HANDLE
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;  // file descriptor
  static constexpr Handle kNoHandle = -1;
#endif

  // An existing regular file, through links. FileError kOpen.
  static File Open(const std::filesystem::path& path, Access access);
  // A new file, open for reading and writing. FileError kCreate.
  static File Create(const std::filesystem::path& path, Creation creation);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != kNoHandle; }
  const std::filesystem::path& path() const { return path_; }
  FileIdentity identity() const { return identity_; }
  // The file's size: as opened, then as this handle wrote and cut it (on
  // the disk as far as the process knows, also after a write that failed
  // half way).
  uint64_t size() const { return size_; }

  // Reads exactly `n` bytes at `offset`; the end of the file before them is
  // an error too. FileError kRead.
  void ReadAt(uint64_t offset, void* out, size_t n);
  // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
  size_t ReadUpTo(uint64_t offset, void* out, size_t n);

  // One write as the fault seam counts it: every piece, in order, whole (a
  // system call that stores fewer bytes goes round again). FileError kWrite.
  struct Piece {
    uint64_t offset;
    std::string_view data;
  };
  void Write(std::initializer_list<Piece> pieces);
  void WriteAt(uint64_t offset, std::string_view data) { Write({{offset, data}}); }
  // Cuts (or extends) the file to `size` bytes. FileError kShorten.
  void Truncate(uint64_t size);
  // Flushes what the system holds of the file to stable storage. FileError
  // kSync.
  void Sync();
  // Closes the file; closing a closed file does nothing.
  void Close();

  Handle handle() const { return handle_; }

 private:
  friend void AppendToFile(const std::filesystem::path& path, std::string_view bytes);
  [[noreturn]] void Fail(ErrorKind kind, const std::string& what, const std::error_code& ec) const;

  std::filesystem::path path_;
  Handle handle_ = kNoHandle;
  FileIdentity identity_;
  uint64_t size_ = 0;
};

// Small files, read and written whole.
std::string ReadWholeFile(const std::filesystem::path& path);
// A new file holding `bytes` (CreateFile kExclusive); flushed to stable
// storage, with its directory's entry, when `sync`.
void WriteNewFile(const std::filesystem::path& path, std::string_view bytes, bool sync);
// Writes `bytes` over an existing file and cuts it to their length: the file
// keeps its identity (and whatever other handles hold on it).
void OverwriteFile(const std::filesystem::path& path, std::string_view bytes);
// Appends `bytes` to the run's own file `path` (made when missing), never
// through a link.
void AppendToFile(const std::filesystem::path& path, std::string_view bytes);
// Copies the file `from` leads to over `to`, which is made or replaced, never
// through a link. FileError kCopy naming `to` (or kOpen naming `from`).
void CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// One directory level; fails when anything is at the path. FileError
// kCreateDirectory.
void MakeDirectory(const std::filesystem::path& path);
// Every missing level of `path` (none of them may be a link).
void CreateDirectories(const std::filesystem::path& path);
// Moves `from` to `to`, replacing a file there unless told not to (then
// anything at `to` refuses the move with EEXIST). On Windows the move is on
// the disk when it returns (MOVEFILE_WRITE_THROUGH). FileError kRename naming
// `from`.
enum class Replacing { kYes, kNo };
void Rename(const std::filesystem::path& from, const std::filesystem::path& to,
            Replacing replacing = Replacing::kYes);
// Removes a file, or a link itself (never what it leads to). A file marked
// read-only (a legacy table copied from read-only media keeps the mark on
// Windows) loses the mark first. FileError kRemove.
void RemoveFile(const std::filesystem::path& path);
// Removes an empty directory. FileError kRemove.
void RemoveEmptyDirectory(const std::filesystem::path& path);
// Removes `path` with everything under it, deepest first, one entry at a
// time: a link is removed as an entry, never followed. Nothing at the path
// is no error. FileError kRemove or kListDirectory naming the entry.
void RemoveTree(const std::filesystem::path& path);

// Flushes a file / a directory's entries to stable storage now. A file
// system that cannot flush a directory is no error. FileError kSync.
void SyncFile(const std::filesystem::path& path);
void SyncDirectory(const std::filesystem::path& dir);

// The sync point. Every change made through this file notes what it changed:
// the file written, created, copied to or renamed to, and the directory of an
// entry created, renamed, removed or copied in. SyncChanges flushes each
// noted file, then each noted directory, once, and forgets them; a path gone
// since is skipped. A failure throws FileError kSync naming the path; what was
// flushed before it is forgotten, the rest stays noted.
struct SyncCounts {
  size_t files = 0, directories = 0;
};
SyncCounts SyncChanges();
void ForgetChanges();
// For what changes a file without this layer seeing it.
void NoteFileChanged(const std::filesystem::path& file);
void NoteDirectoryChanged(const std::filesystem::path& dir);

// Whether this process may make and remove entries in `dir`, asked without
// making any: none when it may; otherwise why not (a file system mounted
// read-only, a write-protected volume, the directory's access rights; on
// Windows its right to add entries, a removal being each entry's own DELETE
// right). It asks the fault seam as an open of the directory.
std::error_code CanChangeEntries(const std::filesystem::path& dir);

// The longest path the system takes, the longest path of a directory it
// makes, and the longest name in either, in the units of its paths (UTF-16
// code units on Windows, bytes elsewhere).
struct PathLimits {
  size_t path = 0, directory = 0, name = 0;
};
PathLimits PathLimitsOf(const std::filesystem::path& dir);
// The length of `path` in those units.
size_t PathLength(const std::filesystem::path& path);

// The bytes the caller may still write in the directory's file system;
// nothing when the system would not say.
std::optional<uint64_t> FreeBytes(const std::filesystem::path& dir);
// The system's folder for temporary files (TMPDIR, GetTempPathW).
std::filesystem::path TemporaryDirectory();

// The system's own lock on an existing file, exclusive, held for as long as
// the object lives (flock() on POSIX; LockFileEx() over one byte far past the
// end on Windows, where no reader or writer comes). Nothing is written.
class FileLock {
 public:
  enum class Outcome {
    kLocked,
    kHeld,         // another handle holds it (see holder)
    kUnsupported,  // the file system cannot lock, or the file cannot be opened
  };
  // `holder`: when held, the process holding it where the system tells
  // (its number as text), or empty.
  static std::optional<FileLock> Try(const std::filesystem::path& file, Outcome& outcome,
                                     std::string& holder);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();
  const std::filesystem::path& file() const { return file_; }

 private:
  FileLock() = default;
  std::filesystem::path file_;
  File::Handle handle_ = File::kNoHandle;
};

// Whether some program holds a file open, as BDE holds its lock files for as
// long as it uses a directory (a lock file left by a crash is held by nobody).
enum class FileHold {
  kAbsent,   // there is no such file
  kFree,     // it exists and no process has it open
  kHeld,     // a process has it open
  kUnknown,  // it exists, but the system would not say (see `detail`)
};
struct HoldProbe {
  FileHold hold = FileHold::kAbsent;
  std::string detail;  // kUnknown: the system's reason
};
// On Windows the file is opened for reading with no sharing and closed at
// once: a sharing violation means another handle is open, on this machine or,
// through the file server, on another. Elsewhere every process's open files
// (/proc/PID/fd) are compared with it.
HoldProbe ProbeFileHold(const std::filesystem::path& file);

// This process's number, as the system shows it, and the computer's name.
unsigned long CurrentProcessId();
std::string ComputerName();
// Whether a process of that number is running now.
bool ProcessIsRunning(unsigned long id);

}  // namespace lumo::platform
