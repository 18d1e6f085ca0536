/*
 * Turns the UTF-16 names found in tables and lists into paths on disk, and does the run's small
 * file operations. Relative names are split at either slash and matched component by component
 * without regard to case, so a tree copied from Windows resolves elsewhere too. Resolving does not
 * confine a name: StaysInside decides whether it may leave its directory and is a separate call.
 * Creating and copying report failure through a return value and an optional error code, and tell
 * the storage layer which files and directories they touch.
 */
#include "migration/file_system.h"

#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tables/format/codepage.h"
#include "tables/storage/durability.h"
#include "tables/storage/file_faults.h"
#include "tables/storage/file_lookup.h"

namespace lumo {

namespace fs = std::filesystem;

fs::path PathFromText(std::u16string_view text) { return PathFromFileNameText(text); }

std::u16string TextFromPath(const fs::path& path) { return FileNameText(path); }

namespace {

// Cuts at each slash and keeps empty parts, so the result has one part more than there are
// slashes: "a\\b" gives "a", "" and "b", and an empty text gives one empty part. Callers skip the
// empties themselves.
std::vector<std::u16string> SplitComponents(std::u16string_view relative) {
  std::vector<std::u16string> parts(1);
  for (char16_t c : relative) {
    if (c == u'\\' || c == u'/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// Prefers the spelling found on disk; with no match the name is kept as given, so a path about to
// be created can be resolved too.
fs::path ResolveComponent(const fs::path& dir, std::u16string_view name) {
  const fs::path given = PathFromText(name);
  std::optional<fs::path> found = FindEntryNoCase(dir, given);
  return found ? *found : dir / given;
}

bool IsDeviceName(std::u16string_view name) {
  // CON, PRN, AUX, NUL, COM1-9 and LPT1-9, also with an extension.
  std::u16string stem(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  // Folding first makes the comparisons below independent of case: "nul .txt" is cut to "nul" and
  // then matches NUL.
  for (char16_t& c : stem) c = FoldFileNameChar(c);
  if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") return true;
  // Exactly four characters with a digit from 1 to 9, so COM0 and COM10 are ordinary names.
  return stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")) &&
         stem[3] >= u'1' && stem[3] <= u'9';
}

}  // namespace

fs::path ResolvePath(const fs::path& dir, std::u16string_view relative) {
  fs::path path = dir;
  for (const std::u16string& part : SplitComponents(relative)) {
    // Dot parts are appended unresolved, since they are not names a directory lookup should match;
    // empty parts from doubled or trailing slashes add nothing.
    if (part.empty() || part == u"." || part == u"..") {
      if (!part.empty()) path /= PathFromText(part);
      continue;
    }
    path = ResolveComponent(path, part);
  }
  return path;
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// True for anything that exists and is not a directory, links followed; an error while looking
// counts as no file.
bool IsFile(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool CreateOneDirectory(const fs::path& path, std::error_code* error) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link also counts as taken. A failed
  // look is refused here as well, with its own error.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
    if (error) *error = ec ? ec : std::make_error_code(std::errc::file_exists);
    return false;
  }
  if (std::error_code fault = FileFault(FileOp::kCreateDirectory, path)) {
    if (error) *error = fault;
    return false;
  }
  if (fs::create_directory(path, ec) && !ec) {
    NoteDirectoryChanged(path.parent_path());
    AfterFileOperation();
    return true;
  }
  // create_directory returns false without an error when the directory is already there, for
  // instance made since the check above; that case becomes file_exists.
  if (error) *error = ec ? ec : std::make_error_code(std::errc::file_exists);
  return false;
}

// Each branch leaves its reason in `ec`, and all failures meet at the end, where an empty code
// becomes io_error so that a caller never gets false with a success code.
bool CopyFileOverwriting(const fs::path& from, const fs::path& to, std::error_code* error) {
  std::error_code ec;
  if (!IsFile(from)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (IsDirectory(to)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if ((ec = FileFault(FileOp::kCopy, to, from))) {
    // as the system would have refused it
  } else {
    // The copy may make the file, or change it, also when it fails half way.
    NoteFileWritten(to);
    NoteDirectoryChanged(to.parent_path());
    if (fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec) {
      AfterFileOperation();
      return true;
    }
  }
  if (error) *error = ec ? ec : std::make_error_code(std::errc::io_error);
  return false;
}

#ifdef _WIN32

// Asks for the file with no sharing at all, which the system refuses while another handle has it
// open for reading or writing. The handle is closed at once, so the answer holds only for that
// moment.
HoldProbe ProbeFileHold(const fs::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {FileHold::kFree, {}};
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return {FileHold::kHeld, {}};
  }
  return {FileHold::kUnknown, std::system_category().message(static_cast<int>(error))};
}

#else

// Looks for an open descriptor on the same file in every process under /proc, this one included.
// Device and inode are compared rather than names, so a file opened through another path or a hard
// link is recognised.
HoldProbe ProbeFileHold(const fs::path& file) {
  struct stat target;
  if (stat(file.c_str(), &target) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {FileHold::kUnknown, std::generic_category().message(errno)};
  }
  std::error_code ec;
  fs::directory_iterator processes("/proc", ec);
  if (ec) return {FileHold::kUnknown, "/proc: " + ec.message()};
  for (fs::directory_iterator end; processes != end; processes.increment(ec)) {
    if (ec) return {FileHold::kUnknown, "/proc: " + ec.message()};
    const std::string pid = processes->path().filename().string();
    // Only directories named by digits alone are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes come and go, and others' descriptors may be closed to us:
    // whatever cannot be looked at is not holding the file as far as we know.
    std::error_code fd_ec;
    for (fs::directory_iterator fd(processes->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      struct stat open_file;
      if (stat(fd->path().c_str(), &open_file) == 0 && open_file.st_dev == target.st_dev &&
          open_file.st_ino == target.st_ino) {
        return {FileHold::kHeld, {}};
      }
    }
  }
  return {FileHold::kFree, {}};
}

#endif

unsigned long CurrentProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Applies the Windows naming rules on every platform, so a name is judged alike wherever the run
// takes place.
bool IsPlainName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 32 || c == u'\\' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'"' ||
        c == u'|' || c == u'?' || c == u'*') {
      return false;
    }
  }
  return !IsDeviceName(name);
}

bool StaysInside(std::u16string_view relative) {
  if (relative.empty()) return true;
  if (relative.front() == u'\\' || relative.front() == u'/') return false;  // rooted
  // Depth counts the directories entered so far and may never fall below zero: "a\..\b" goes 1, 0,
  // 1 and stays inside, while "a\..\..\b" reaches -1 and is refused even though it descends again.
  int depth = 0;
  for (const std::u16string& part : SplitComponents(relative)) {
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (--depth < 0) return false;
      continue;
    }
    if (!IsPlainName(part)) return false;
    ++depth;
  }
  return true;
}

// Resolves the dots in the text alone, without looking at the disk: "a\.\b\..\c" gives "a" and
// "c". A ".." with nothing before it is dropped, so call StaysInside first where that matters.
std::vector<std::u16string> InsideComponents(std::u16string_view relative) {
  std::vector<std::u16string> kept;
  for (std::u16string& part : SplitComponents(relative)) {
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  return kept;
}

std::optional<fs::path> LegacyCompanyDirectory(const fs::path& legacy_root,
                                               std::string_view kullanici_adi) {
  std::u16string name = AnsiToUtf16(kullanici_adi);
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  // Nothing is returned only for a name that cannot be a directory name; a directory that does not
  // exist still yields a path, which the caller has to test.
  if (!IsPlainName(name)) return std::nullopt;
  // The forms a copy of the installation can leave the name in, in turn:
  // composed (as Windows wrote it), decomposed, and, where names are bytes,
  // the table's own 8-bit bytes.
  std::vector<fs::path> forms = {PathFromText(name)};
  const std::u16string decomposed = DecomposedName(name);
  if (decomposed != name) forms.push_back(PathFromText(decomposed));
#ifndef _WIN32
  std::string_view bytes = kullanici_adi;
  while (!bytes.empty() && (bytes.back() == '.' || bytes.back() == ' ')) bytes.remove_suffix(1);
  if (fs::path raw{std::string(bytes)}; raw != forms.front()) forms.push_back(std::move(raw));
#endif
  // The first form that names an existing directory wins; a plain file of that name does not stop
  // the search.
  for (const fs::path& form : forms) {
    std::optional<fs::path> found = FindEntryNoCase(legacy_root, form);
    if (found && IsDirectory(*found)) return found;
  }
  return legacy_root / forms.front();
}

}  // namespace lumo
