#include "tables/storage/durability.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tables/storage/error.h"
#include "tables/storage/file_faults.h"
#include "tables/storage/file_lookup.h"
#include "tables/storage/shared_file.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

struct Notes {
  std::mutex mutex;
  std::set<fs::path> files, directories;
};

Notes& Noted() {
  static Notes* notes = new Notes;  // outlives every handle
  return *notes;
}

fs::path Key(const fs::path& p) {
  std::error_code ec;
  fs::path q = fs::absolute(p.empty() ? fs::path(".") : p, ec);
  if (ec) q = p;
  q = q.lexically_normal();
  if (!q.has_filename() && q.has_relative_path()) q = q.parent_path();  // a trailing separator
  return q;
}

enum class Kind { kFile, kDirectory };

// The system's answer to the flush of `path`: none when it is on the disk
// (or, for a directory, when the file system has nothing to flush there).
std::error_code FlushToDisk(const fs::path& path, Kind kind) {
#ifdef _WIN32
  const bool dir = kind == Kind::kDirectory;
  auto ignorable = [&](DWORD error) {
    return dir && (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
                   error == ERROR_INVALID_PARAMETER);
  };
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, dir ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (ignorable(error)) return {};
    return std::error_code(int(error), std::system_category());
  }
  std::error_code ec;
  if (!FlushFileBuffers(h)) {
    const DWORD error = GetLastError();
    if (!ignorable(error)) ec = std::error_code(int(error), std::system_category());
  }
  CloseHandle(h);
  return ec;
#else
  const int flags = O_RDONLY | O_CLOEXEC | (kind == Kind::kDirectory ? O_DIRECTORY : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  // An interrupted fsync is tried again; a failed one never is (the pages
  // whose write-back failed may be clean now, and a second fsync succeed).
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && !(kind == Kind::kDirectory && errno == EINVAL)) {
    ec = std::error_code(errno, std::generic_category());
  }
  ::close(fd);
  return ec;
#endif
}

bool IsMissing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Flushes `path`. When `skip_missing`, a path that is gone is no error: false
// then, true when it was flushed.
bool Sync(const fs::path& given, Kind kind, bool skip_missing) {
  const fs::path path = given.empty() ? fs::path(".") : given;  // the directory of a bare name
  if (skip_missing) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const bool there = kind == Kind::kDirectory ? fs::is_directory(st) : fs::is_regular_file(st);
    if (!there) return false;
  }
  std::error_code ec = FileFault(FileOp::kSync, path);
  if (!ec) {
    ec = FlushToDisk(path, kind);
    if (skip_missing && IsMissing(ec)) return false;  // gone in between
  }
  if (ec) throw FileError(PathToUtf8(path), ErrorKind::kSync, "cannot be flushed to disk", ec);
  AfterFileOperation();
  return true;
}

}  // namespace

void NoteFileWritten(const fs::path& file) {
  fs::path key = Key(file);
  Notes& n = Noted();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.files.insert(std::move(key));
}

void NoteDirectoryChanged(const fs::path& dir) {
  fs::path key = Key(dir);
  Notes& n = Noted();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.directories.insert(std::move(key));
}

SyncSummary SyncNotedChanges() {
  const auto started = std::chrono::steady_clock::now();
  // Writes held by the table handles note their files as they go out.
  FlushAllFiles();
  Notes& n = Noted();
  std::vector<fs::path> files, directories;
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    files.assign(n.files.begin(), n.files.end());
    directories.assign(n.directories.begin(), n.directories.end());
  }
  SyncSummary summary;
  auto done = [&](std::set<fs::path> Notes::*set, const fs::path& p) {
    std::lock_guard<std::mutex> lock(n.mutex);
    (n.*set).erase(p);
  };
  // The files first: a name made durable by its directory's flush then
  // always leads to data that is on the disk.
  for (const fs::path& f : files) {
    if (Sync(f, Kind::kFile, true)) ++summary.files;
    done(&Notes::files, f);
  }
  for (const fs::path& d : directories) {
    if (Sync(d, Kind::kDirectory, true)) ++summary.directories;
    done(&Notes::directories, d);
  }
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

void SyncFile(const fs::path& file) { Sync(file, Kind::kFile, false); }

void SyncDirectory(const fs::path& dir) { Sync(dir, Kind::kDirectory, false); }

void ForgetNotedChanges() {
  Notes& n = Noted();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.files.clear();
  n.directories.clear();
}

}  // namespace lumo
