// The system calls of platform/files.h on Windows.
//
// Links are reparse points (symbolic links, junctions, mount points): a path
// whose attributes carry FILE_ATTRIBUTE_REPARSE_POINT is one. Opening with
// FILE_FLAG_OPEN_REPARSE_POINT reaches the reparse point itself, never what
// it leads to; removing one (DeleteFileW for a file link, RemoveDirectoryW for
// a directory one) leaves its target alone.
#ifdef _WIN32

#include <windows.h>

#include "system_calls.h"

namespace lumo::platform::sys {

namespace fs = std::filesystem;

namespace {

std::error_code Win32(DWORD e) { return std::error_code(int(e), std::system_category()); }

EntryType TypeOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::kOther;
  return EntryType::kFile;
}

bool IsMissing(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
         e == ERROR_BAD_NETPATH || e == ERROR_BAD_PATHNAME;
}

void FillStatus(const BY_HANDLE_FILE_INFORMATION& info, Status& out) {
  out.identity = {info.dwVolumeSerialNumber,
                  uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  out.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  out.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One byte just below 4 GiB: beyond every Paradox file (BDE's tables stay far
// smaller), and still a 32-bit offset for old file servers.
constexpr DWORD kLockOffset = 0xFFFFFFF0u;

}  // namespace

std::error_code LastError() { return Win32(GetLastError()); }

EntryType Type(const fs::path& path, bool through_links) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return IsMissing(GetLastError()) ? EntryType::kMissing : EntryType::kUnknown;
  }
  if (!through_links || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return TypeOfAttributes(attributes);
  }
  // Through the link: what it leads to.
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return IsMissing(GetLastError()) ? EntryType::kMissing : EntryType::kUnknown;
  }
  BY_HANDLE_FILE_INFORMATION info;
  EntryType type = EntryType::kUnknown;
  if (GetFileInformationByHandle(h, &info)) {
    type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::kDirectory
                                                              : EntryType::kFile;
  }
  CloseHandle(h);
  return type;
}

std::error_code List(const fs::path& dir, std::vector<DirectoryEntry>& out) {
  const fs::path pattern = dir / L"*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return {};  // an empty root has not even "."
    return Win32(e);
  }
  std::error_code ec;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({fs::path(std::wstring(name)), TypeOfAttributes(data.dwFileAttributes)});
  } while (FindNextFileW(find, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) ec = LastError();
  FindClose(find);
  return ec;
}

std::error_code StatHandle(Handle handle, Status& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return LastError();
  FillStatus(info, out);
  return {};
}

std::error_code StatPath(const fs::path& path, Status& out) {
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  const std::error_code ec = StatHandle(h, out);
  CloseHandle(h);
  return ec;
}

std::error_code Open(const fs::path& path, bool write, Handle& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  out = h;
  return {};
}

std::error_code Create(const fs::path& path, bool exclusive, Handle& out) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | (exclusive ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  out = h;
  return {};
}

std::error_code OpenAppend(const fs::path& path, Handle& out) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Win32(ERROR_CANT_ACCESS_FILE);  // never through a link
  }
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  out = h;
  return {};
}

void Close(Handle handle) { CloseHandle(handle); }

std::error_code Read(Handle handle, uint64_t offset, void* out, size_t n, size_t& got) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD want = DWORD(n < (size_t(1) << 30) ? n : (size_t(1) << 30)), read = 0;
  if (!ReadFile(handle, out, want, &read, &at)) {
    const DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) {
      got = 0;
      return {};
    }
    return Win32(e);
  }
  got = read;
  return {};
}

std::error_code Write(Handle handle, uint64_t offset, std::string_view data, size_t& put) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD want = DWORD(data.size() < (size_t(1) << 30) ? data.size() : (size_t(1) << 30));
  DWORD written = 0;
  if (!WriteFile(handle, data.data(), want, &written, &at)) return LastError();
  if (written == 0 && want > 0) return Win32(ERROR_DISK_FULL);
  put = written;
  return {};
}

std::error_code Truncate(Handle handle, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return LastError();
  }
  return {};
}

std::error_code Flush(Handle handle) {
  if (!FlushFileBuffers(handle)) return LastError();
  return {};
}

std::error_code FlushPath(const fs::path& path, bool directory) {
  // A directory: access denied, invalid function and invalid parameter are
  // no error (NTFS journals its own metadata; FAT and shares cannot).
  auto ignorable = [&](DWORD e) {
    return directory && (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_FUNCTION ||
                         e == ERROR_INVALID_PARAMETER);
  };
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         directory ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return ignorable(e) ? std::error_code() : Win32(e);
  }
  std::error_code ec;
  if (!FlushFileBuffers(h)) {
    const DWORD e = GetLastError();
    if (!ignorable(e)) ec = Win32(e);
  }
  CloseHandle(h);
  return ec;
}

std::error_code MakeDirectory(const fs::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return LastError();
  return {};
}

std::error_code Rename(const fs::path& from, const fs::path& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) return LastError();
  return {};
}

std::error_code RemoveFile(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Only a directory link comes here: removing it leaves its target alone.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Win32(ERROR_DIRECTORY);
    if (!RemoveDirectoryW(path.c_str())) return LastError();
    return {};
  }
  if (DeleteFileW(path.c_str())) return {};
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    // A legacy table copied from read-only media keeps the mark.
    if (SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) &&
        DeleteFileW(path.c_str())) {
      return {};
    }
    e = GetLastError();
  }
  return Win32(e);
}

std::error_code RemoveEmptyDirectory(const fs::path& path) {
  if (!RemoveDirectoryW(path.c_str())) return LastError();
  return {};
}

std::error_code CanChangeEntries(const fs::path& dir) {
  wchar_t volume[MAX_PATH + 1];
  DWORD flags = 0;
  if (GetVolumePathNameW(dir.c_str(), volume, MAX_PATH + 1) &&
      GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME)) {
    return Win32(ERROR_WRITE_PROTECT);
  }
  // Opening the directory for adding entries asks its access rights, and
  // adds nothing. Removing them is not asked of the directory: the "Modify"
  // right a folder usually grants its users lets them remove what is in it
  // through the DELETE right on each entry, and only "Full control" carries
  // FILE_DELETE_CHILD, which a technician without elevation seldom has.
  HANDLE h = CreateFileW(dir.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(h);
  return {};
}

// Without the long-path prefix, which the program does not use: MAX_PATH
// less its NUL; for a directory made, room left for an 8.3 name in it
// (CreateDirectoryW takes no more); the longest name NTFS and FAT take.
PathLimits PathLimitsOf(const fs::path&) { return {MAX_PATH - 1, MAX_PATH - 12 - 1, 255}; }

std::optional<uint64_t> FreeBytes(const fs::path& dir) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return uint64_t(available.QuadPart);
}

fs::path TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buffer, n));
}

std::error_code OpenForLock(const fs::path& path, Handle& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  out = h;
  return {};
}

FileLock::Outcome Lock(Handle handle) {
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return FileLock::Outcome::kLocked;
  }
  const DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return FileLock::Outcome::kHeld;
  return FileLock::Outcome::kUnsupported;
}

void Unlock(Handle handle) {
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  UnlockFileEx(handle, 0, 1, 0, &at);
}

// Windows does not say who holds a byte-range lock.
std::string LockHolder(const fs::path&) { return {}; }

HoldProbe ProbeHold(const fs::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return {FileHold::kFree, {}};
  }
  const DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
  if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return {FileHold::kHeld, {}};
  return {FileHold::kUnknown, std::system_category().message(static_cast<int>(e))};
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "?";
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, int(size), nullptr, 0, nullptr, nullptr);
  out.resize(size_t(n > 0 ? n : 0));
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, name, int(size), out.data(), n, nullptr, nullptr);
  return out;
}

bool ProcessIsRunning(unsigned long id) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

}  // namespace lumo::platform::sys

#endif
