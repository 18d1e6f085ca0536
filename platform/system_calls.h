// The system calls behind platform/files.h, one function each, with the
// system's own error code as the answer: files_posix.cpp and
// files_windows.cpp. Nothing here asks the fault seam or notes a change;
// files.cpp does that around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace lumo::platform::sys {

using Handle = File::Handle;

// The system's reason for the call that just failed.
std::error_code LastError();

EntryType Type(const std::filesystem::path& path, bool through_links);
std::error_code List(const std::filesystem::path& dir, std::vector<DirectoryEntry>& out);

struct Status {
  FileIdentity identity;
  uint64_t size = 0;
  bool regular = false;
};
std::error_code StatHandle(Handle handle, Status& out);
std::error_code StatPath(const std::filesystem::path& path, Status& out);

// Opens an existing file (through links).
std::error_code Open(const std::filesystem::path& path, bool write, Handle& out);
// Makes a file for reading and writing: `exclusive` fails when anything is at
// the path and never follows a link; otherwise an existing file is cut.
std::error_code Create(const std::filesystem::path& path, bool exclusive, Handle& out);
// Appending, made when missing, never through a link.
std::error_code OpenAppend(const std::filesystem::path& path, Handle& out);
void Close(Handle handle);

// One call each: the bytes moved (0 at the end of the file for a read).
std::error_code Read(Handle handle, uint64_t offset, void* out, size_t n, size_t& got);
std::error_code Write(Handle handle, uint64_t offset, std::string_view data, size_t& put);
std::error_code Truncate(Handle handle, uint64_t size);
std::error_code Flush(Handle handle);
// Flushes a path that is open nowhere here: a file, or a directory's entries
// (a file system that cannot flush a directory answers no error).
std::error_code FlushPath(const std::filesystem::path& path, bool directory);

std::error_code MakeDirectory(const std::filesystem::path& path);
std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace);
std::error_code RemoveFile(const std::filesystem::path& path);
std::error_code RemoveEmptyDirectory(const std::filesystem::path& path);

std::error_code CanChangeEntries(const std::filesystem::path& dir);
PathLimits PathLimitsOf(const std::filesystem::path& dir);

std::optional<uint64_t> FreeBytes(const std::filesystem::path& dir);
std::filesystem::path TemporaryDirectory();

// Opens an existing file for a lock: reading only, and every other handle
// free to read, write, rename or remove it meanwhile.
std::error_code OpenForLock(const std::filesystem::path& path, Handle& out);
// An exclusive lock on an open file, without waiting.
FileLock::Outcome Lock(Handle handle);
void Unlock(Handle handle);
// The process holding the lock on `file`, where the system tells.
std::string LockHolder(const std::filesystem::path& file);

HoldProbe ProbeHold(const std::filesystem::path& file);
unsigned long ProcessId();
std::string ComputerName();
bool ProcessIsRunning(unsigned long id);

}  // namespace lumo::platform::sys
