/*
 * Turns names written with '\' or '/' into paths on the running platform, judges names before they
 * are joined to a directory, and creates directories or copies files with a failure returned as
 * false plus an error code. ResolvePath looks up each component on disk, while StaysInside and
 * InsideComponents work on the text alone. ResolvePath follows ".." wherever it leads, so a text
 * that must not leave its directory has to pass StaysInside first. No state is kept between calls.
 */
#include "migration/run/file_system.h"

#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"

namespace lumo {

namespace fs = std::filesystem;

fs::path PathFromText(std::u16string_view text) { return PathFromFileNameText(text); }

std::u16string TextFromPath(const fs::path& path) { return FileNameText(path); }

namespace {

// Starts with one empty part, so "" gives one empty component and "a//b" gives "a", "", "b"; the
// callers skip the empty ones.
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

fs::path ResolveComponent(const fs::path& dir, std::u16string_view name) {
  const fs::path given = PathFromText(name);
  std::optional<fs::path> found = FindEntryNoCase(dir, given);
  return found ? *found : dir / given;
}

// Only the text before the first dot counts, less its trailing blanks: "nul .tar.gz" is cut to
// "nul", folded to "NUL" and matched. "COM0" and "COM10" do not match.
bool IsDeviceName(std::u16string_view name) {
  // CON, PRN, AUX, NUL, COM1-9 and LPT1-9, also with an extension.
  std::u16string stem(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (char16_t& c : stem) c = FoldFileNameChar(c);
  if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") return true;
  return stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")) &&
         stem[3] >= u'1' && stem[3] <= u'9';
}

}  // namespace

fs::path ResolvePath(const fs::path& dir, std::u16string_view relative) {
  fs::path path = dir;
  for (const std::u16string& part : SplitComponents(relative)) {
    // Empty parts are skipped, so "\dbs" still resolves under `dir`; "." and ".." are appended
    // without a lookup.
    if (part.empty() || part == u"." || part == u"..") {
      if (!part.empty()) path /= PathFromText(part);
      continue;
    }
    // The spelling found on disk becomes the directory in which the next component is looked up.
    path = ResolveComponent(path, part);
  }
  return path;
}

bool IsDirectory(const fs::path& path) {
  return platform::TypeThrough(path) == platform::EntryType::kDirectory;
}

bool IsFile(const fs::path& path) {
  const platform::EntryType type = platform::TypeThrough(path);
  return type == platform::EntryType::kFile || type == platform::EntryType::kOther;
}

namespace {

// Runs `operation`; false, with the system's reason in `error`, when it
// failed.
template <typename Operation>
bool Succeeds(Operation&& operation, std::error_code* error) {
  try {
    operation();
    return true;
  } catch (const FileError& e) {
    // An error without a cause becomes io_error, so a failure never leaves a code that reads as
    // success.
    if (error) *error = e.cause() ? e.cause() : std::make_error_code(std::errc::io_error);
    return false;
  }
}

}  // namespace

bool CreateOneDirectory(const fs::path& path, std::error_code* error) {
  if (platform::TypeOf(path) != platform::EntryType::kMissing) {
    if (error) *error = std::make_error_code(std::errc::file_exists);
    return false;
  }
  return Succeeds([&] { platform::MakeDirectory(path); }, error);
}

// `error` is left untouched on success, so it means something only after false.
bool CopyFileOverwriting(const fs::path& from, const fs::path& to, std::error_code* error) {
  if (!IsFile(from)) {
    if (error) *error = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  if (IsDirectory(to)) {
    if (error) *error = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  return Succeeds([&] { platform::CopyFileReplacing(from, to); }, error);
}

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
  // Must come before the loop: a leading separator only yields an empty component, which the loop
  // skips.
  if (relative.front() == u'\\' || relative.front() == u'/') return false;  // rooted
  int depth = 0;
  for (const std::u16string& part : SplitComponents(relative)) {
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // Checked at every step, not just at the end: "a/../b" runs 1, 0, 1 and passes, while
      // "a/../../b" reaches -1 and is refused.
      if (--depth < 0) return false;
      continue;
    }
    if (!IsPlainName(part)) return false;
    ++depth;
  }
  return true;
}

// Names are not judged here. "ek/.." gives an empty list, meaning the directory itself.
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
  // A name of only dots and blanks is empty by now and is refused here.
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
  // For a plain ASCII name the bytes equal the first form, so no second lookup is added.
  if (fs::path raw{std::string(bytes)}; raw != forms.front()) forms.push_back(std::move(raw));
#endif
  for (const fs::path& form : forms) {
    std::optional<fs::path> found = FindEntryNoCase(legacy_root, form);
    // A file of that name does not end the search; the next form is still tried.
    if (found && IsDirectory(*found)) return found;
  }
  // Nothing matched, so the path returned may not exist: a caller has to test for the directory
  // itself.
  return legacy_root / forms.front();
}

}  // namespace lumo
