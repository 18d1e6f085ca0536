// The system calls of platform/files.h on Linux and other POSIX systems.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "system_calls.h"

namespace lumo::platform::sys {

namespace fs = std::filesystem;

namespace {

// The generic category makes these codes compare equal to std::errc values, which FlushPath relies
// on when it looks for invalid_argument.
std::error_code Errno(int e) { return std::error_code(e, std::generic_category()); }

// A mode from stat() never gives kLink, since stat() has already followed the link; only lstat()
// and fstatat() with AT_SYMLINK_NOFOLLOW can.
EntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

// An open() that an interrupting signal does not fail.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and with
    // it a flock() taken on it. `mode` counts only with O_CREAT, and the umask is taken off it.
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void FillStatus(const struct stat& st, Status& out) {
  out.identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  out.size = uint64_t(st.st_size);
  out.regular = S_ISREG(st.st_mode);
}

}  // namespace

// To be called straight after the failed call: any call in between, a close() included, may
// overwrite errno.
std::error_code LastError() { return Errno(errno); }

EntryType Type(const fs::path& path, bool through_links) {
  struct stat st;
  const int rc = through_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) return TypeOfMode(st.st_mode);
  // ENOTDIR means that something on the way is not a directory, so nothing can stand at the path.
  if (errno == ENOENT || errno == ENOTDIR) return EntryType::kMissing;
  // A link that leads nowhere exists as a link: through it, there is nothing.
  if (through_links && errno == ELOOP) return EntryType::kMissing;
  return EntryType::kUnknown;
}

std::error_code List(const fs::path& dir, std::vector<DirectoryEntry>& out) {
  // O_DIRECTORY refuses anything but a directory; without O_NOFOLLOW a link to a directory is
  // listed like the directory itself.
  const int fd = OpenRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return LastError();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const std::error_code ec = LastError();
    ::close(fd);
    return ec;
  }
  std::error_code ec;
  for (;;) {
    // readdir() returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart, as fstatat() below may have set it
    // in the round before.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) ec = LastError();
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    EntryType type = EntryType::kUnknown;
    // Looked up relative to the open directory, so the answer holds even if the directory is
    // renamed meanwhile. A failure other than ENOENT keeps the entry in the list, as kUnknown.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = TypeOfMode(st.st_mode);
    } else if (errno == ENOENT) {
      continue;  // gone since it was listed
    }
    out.push_back({fs::path(std::string(name)), type});
  }
  ::closedir(d);  // closes fd
  return ec;
}

std::error_code StatHandle(Handle handle, Status& out) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return LastError();
  FillStatus(st, out);
  return {};
}

std::error_code StatPath(const fs::path& path, Status& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LastError();
  FillStatus(st, out);
  return {};
}

std::error_code Open(const fs::path& path, bool write, Handle& out) {
  const int fd = OpenRetrying(path.c_str(), write ? O_RDWR : O_RDONLY);
  if (fd < 0) return LastError();
  out = fd;
  return {};
}

std::error_code Create(const fs::path& path, bool exclusive, Handle& out) {
  // With O_CREAT, O_EXCL fails with EEXIST for anything at the path, even a link that leads
  // nowhere. O_TRUNC instead follows a link and empties the file it leads to.
  const int flags = O_RDWR | O_CREAT | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  const int fd = OpenRetrying(path.c_str(), flags, 0666);
  if (fd < 0) return LastError();
  out = fd;
  return {};
}

std::error_code OpenAppend(const fs::path& path, Handle& out) {
  // O_APPEND is not set: writes go where Write is told, so the caller has to pass the end of the
  // file as the offset. O_NOFOLLOW refuses a link as the last part of the path only; links among
  // the directories before it are followed.
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  if (fd < 0) return LastError();
  out = fd;
  return {};
}

void Close(Handle handle) { ::close(handle); }

std::error_code Read(Handle handle, uint64_t offset, void* out, size_t n, size_t& got) {
  for (;;) {
    const ssize_t r = ::pread(handle, out, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LastError();
    // May be less than `n`; 0 for a non-empty request means that the offset is at or past the end
    // of the file.
    got = size_t(r);
    return {};
  }
}

std::error_code Write(Handle handle, uint64_t offset, std::string_view data, size_t& put) {
  for (;;) {
    const ssize_t w = ::pwrite(handle, data.data(), data.size(), off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return LastError();
    // A write that stores nothing is reported as a full disk; passed on as success, it would keep
    // a caller that goes round for the rest going for ever.
    if (w == 0 && !data.empty()) return Errno(ENOSPC);
    // May be less than asked: of 100 bytes at offset 50 the system may store 60, and the other 40
    // are then due at offset 110.
    put = size_t(w);
    return {};
  }
}

std::error_code Truncate(Handle handle, uint64_t size) {
  if (::ftruncate(handle, off_t(size)) != 0) return LastError();
  return {};
}

std::error_code Flush(Handle handle) {
  // An interrupted fsync is tried again; a failed one never is (the pages
  // whose write-back failed may be clean now, and a second fsync succeed).
  int rc;
  do {
    rc = ::fsync(handle);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? std::error_code() : LastError();
}

std::error_code FlushPath(const fs::path& path, bool directory) {
  // Reading access is enough for fsync(), and a directory cannot be opened for writing at all.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return LastError();
  std::error_code ec = Flush(fd);
  // EINVAL: the answer of file systems that cannot flush a directory.
  if (directory && ec == std::errc::invalid_argument) ec.clear();
  ::close(fd);
  return ec;
}

std::error_code MakeDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return LastError();
  return {};
}

std::error_code Rename(const fs::path& from, const fs::path& to, bool replace) {
  // Under the run's lock nothing else makes entries here between the look
  // and the move.
  if (!replace && Type(to, false) != EntryType::kMissing) return Errno(EEXIST);
  // An existing file at `to` is replaced in one step; a link there is replaced itself, not its
  // target. Between two file systems the move fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return {};
}

std::error_code RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::error_code RemoveEmptyDirectory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return LastError();
  return {};
}

std::error_code CanChangeEntries(const fs::path& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return LastError();
  if (st.f_flag & ST_RDONLY) return Errno(EROFS);
  // Adding or removing an entry takes both the right to write the directory and the right to
  // search it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return LastError();
  return {};
}

PathLimits PathLimitsOf(const fs::path& dir) {
  PathLimits limits{4095, 4095, 255};  // PATH_MAX less its NUL, NAME_MAX
  errno = 0;
  const long name = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf() gives -1 for an error and for no fixed limit alike; the default above then stands.
  if (name > 0) limits.name = size_t(name);
  const long path = ::pathconf(dir.c_str(), _PC_PATH_MAX);
  // The system's figure counts the closing NUL: 4096 becomes 4095.
  if (path > 1) limits.path = limits.directory = size_t(path) - 1;
  return limits;
}

std::optional<uint64_t> FreeBytes(const fs::path& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for the superuser, and counts in units of f_frsize:
  // 1000 blocks of 4096 bytes are 4,096,000 bytes. Both are widened first, so that the product is
  // not cut to 32 bits.
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

fs::path TemporaryDirectory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    // A variable set to nothing is passed over like one not set.
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return fs::path(value);
  }
  return "/tmp";
}

std::error_code OpenForLock(const fs::path& path, Handle& out) { return Open(path, false, out); }

FileLock::Outcome Lock(Handle handle) {
  int result;
  do {
    // LOCK_NB answers at once instead of waiting. The lock belongs to this opening of the file, so
    // a second handle on it is refused even within the same process.
    result = ::flock(handle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return FileLock::Outcome::kLocked;
  if (errno == EWOULDBLOCK) return FileLock::Outcome::kHeld;
  return FileLock::Outcome::kUnsupported;  // ENOLCK, EOPNOTSUPP, ...
}

// Unlocking explicitly frees the lock even while a forked child still has a copy of the
// descriptor; closing alone would not.
void Unlock(Handle handle) { ::flock(handle, LOCK_UN); }

// From /proc/locks where there is one: "1: FLOCK  ADVISORY  WRITE 4242
// 08:02:131090 0 EOF". A lock a process inherited shows once per holder.
std::string LockHolder(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return {};
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    // A process waiting for a lock is listed with "->" before the kind, so the check below passes
    // it over and only holders are considered.
    if (!(fields >> number >> kind >> mode >> access >> pid >> where)) continue;
    if (kind != "FLOCK" || access != "WRITE") continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "08:02:131090" gives major 8, minor 2,
    // inode 131090.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    if (inode == st.st_ino && major_no == major(st.st_dev) && minor_no == minor(st.st_dev)) {
      return pid;
    }
  }
  return {};
}

HoldProbe ProbeHold(const fs::path& file) {
  struct stat target;
  if (::stat(file.c_str(), &target) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {FileHold::kUnknown, std::generic_category().message(errno)};
  }
  std::vector<DirectoryEntry> processes;
  if (std::error_code ec = List("/proc", processes)) {
    return {FileHold::kUnknown, "/proc: " + ec.message()};
  }
  for (const DirectoryEntry& process : processes) {
    const std::string pid = process.name.string();
    // Only the directories named by a process number count: "4242" is looked into, "self" and
    // "meminfo" are not.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes come and go, and others' descriptors may be closed to us:
    // whatever cannot be looked at is not holding the file as far as we know.
    const fs::path fd_dir = fs::path("/proc") / pid / "fd";
    std::vector<DirectoryEntry> fds;
    List(fd_dir, fds);
    for (const DirectoryEntry& fd : fds) {
      struct stat open_file;
      // stat() goes through the /proc link to the open file itself, so the comparison is by device
      // and inode, whatever path the file was opened by. This process's own handles count too.
      if (::stat((fd_dir / fd.name).c_str(), &open_file) == 0 &&
          open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino) {
        return {FileHold::kHeld, {}};
      }
    }
  }
  return {FileHold::kFree, {}};
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

std::string ComputerName() {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so the name ends in a NUL even when it is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

bool ProcessIsRunning(unsigned long id) {
  // kill() takes 0 and negative numbers for process groups, and a larger id could turn negative in
  // the cast to pid_t.
  if (id == 0 || id > 0x7FFFFFFFul) return false;
  // Signal 0 delivers nothing and only checks; EPERM means that the process exists but may not be
  // signalled by this one.
  return ::kill(pid_t(id), 0) == 0 || errno == EPERM;
}

}  // namespace lumo::platform::sys

#endif
