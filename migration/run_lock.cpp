#include "migration/run_lock.h"

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "migration/file_system.h"

namespace lumo {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {
// One byte just below 4 GiB: beyond every Paradox file (BDE's tables stay far
// smaller), and still a 32-bit offset for old file servers.
constexpr DWORD kLockOffset = 0xFFFFFFF0u;
}  // namespace

struct InstallationLock::Lock {
  fs::path file;
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Lock() {
    if (handle == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    UnlockFileEx(handle, 0, 1, 0, &at);
    CloseHandle(handle);
  }
};

namespace {

enum class Outcome { kLocked, kHeld, kUnsupported };

Outcome LockFile(InstallationLock::Lock& lock, std::string&) {
  lock.handle = CreateFileW(lock.file.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock.handle == INVALID_HANDLE_VALUE) return Outcome::kUnsupported;
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  if (LockFileEx(lock.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return Outcome::kLocked;
  }
  const DWORD error = GetLastError();
  CloseHandle(lock.handle);
  lock.handle = INVALID_HANDLE_VALUE;
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Outcome::kHeld;
  return Outcome::kUnsupported;
}

}  // namespace

#else

struct InstallationLock::Lock {
  fs::path file;
  int fd = -1;
  ~Lock() {
    if (fd >= 0) ::close(fd);  // releases the lock
  }
};

namespace {

enum class Outcome { kLocked, kHeld, kUnsupported };

// The process holding a flock() on the file, from /proc/locks where there is
// one: "1: FLOCK  ADVISORY  WRITE 4242 08:02:131090 0 EOF".
std::string FlockHolder(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return {};
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where)) continue;
    if (kind != "FLOCK" || access != "WRITE") continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    if (inode == st.st_ino && major_no == major(st.st_dev) && minor_no == minor(st.st_dev)) {
      return "süreç " + pid;
    }
  }
  return {};
}

Outcome LockFile(InstallationLock::Lock& lock, std::string& holder) {
  lock.fd = ::open(lock.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock.fd < 0) return Outcome::kUnsupported;
  int result;
  do {
    result = ::flock(lock.fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Outcome::kLocked;
  const int error = errno;
  ::close(lock.fd);
  lock.fd = -1;
  if (error == EWOULDBLOCK) {
    holder = FlockHolder(lock.file);
    return Outcome::kHeld;
  }
  return Outcome::kUnsupported;  // ENOLCK, EOPNOTSUPP, ...
}

}  // namespace

#endif

InstallationLock::InstallationLock() = default;
InstallationLock::InstallationLock(InstallationLock&&) noexcept = default;
InstallationLock& InstallationLock::operator=(InstallationLock&&) noexcept = default;
InstallationLock::~InstallationLock() = default;

std::optional<InstallationLock> InstallationLock::Acquire(const std::vector<fs::path>& roots,
                                                          Held& held) {
  InstallationLock result;
  for (const fs::path& root : roots) {
    for (const char16_t* name : {u"Kullanici.DB", u"dbs\\Kblg.DB"}) {
      const fs::path file = ResolvePath(root, name);
      if (!IsFile(file)) continue;
      bool already = false;  // the two roots may share a file (one inside the other)
      for (const auto& lock : result.locks_) {
        std::error_code ec;
        if (fs::equivalent(lock->file, file, ec)) already = true;
      }
      if (already) continue;
      auto lock = std::make_unique<Lock>();
      lock->file = file;
      std::string holder;
      switch (LockFile(*lock, holder)) {
        case Outcome::kLocked:
          result.locks_.push_back(std::move(lock));
          break;
        case Outcome::kHeld:
          held = {root, file, holder};
          return std::nullopt;
        case Outcome::kUnsupported:
          break;
      }
    }
  }
  return result;
}

std::vector<fs::path> InstallationLock::Files() const {
  std::vector<fs::path> files;
  for (const auto& lock : locks_) files.push_back(lock->file);
  return files;
}

}  // namespace lumo
