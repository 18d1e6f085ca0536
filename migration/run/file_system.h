// The file-system operations of the run, with Windows rules on every
// platform.
//
// Names are compared without regard to letter case, as the Windows file
// system does, so "dbs\kblg.DB" finds "Kblg.DB" (the folding and the lookup
// of platform/file_names.h). A directory never counts as a file.
//
// Paths are std::filesystem::path built from the user-interface text: from
// UTF-16 on Windows; elsewhere from its UTF-8 form, where a name's bytes that
// are not UTF-8 travel as U+DC80..U+DCFF and come back unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumo {

std::filesystem::path PathFromText(std::u16string_view text);
std::u16string TextFromPath(const std::filesystem::path& path);

// `dir` joined with `relative` (components separated by '\' or '/'), each
// component found without regard to letter case. A component that matches
// nothing keeps the spelling given. TableError when two entries match a
// component and neither is spelled as given.
std::filesystem::path ResolvePath(const std::filesystem::path& dir, std::u16string_view relative);

bool IsDirectory(const std::filesystem::path& path);
// True for an existing entry that is not a directory.
bool IsFile(const std::filesystem::path& path);

// Creates one directory level. False when it already exists (as anything) or
// cannot be created; `error`, when given, then says why.
bool CreateOneDirectory(const std::filesystem::path& path, std::error_code* error = nullptr);

// Copies a file over `to`, replacing an existing file. False when `from` is
// not a file, `to` is a directory, or the copy fails; `error`, when given,
// then says why.
bool CopyFileOverwriting(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code* error = nullptr);

// True when `name` can only name an entry directly inside the directory it is
// joined to: not empty, not "." or "..", no path separator, no drive colon,
// none of the characters Windows forbids in names (control characters,
// < > " | ? *), and not a device name such as CON or LPT1.
bool IsPlainName(std::u16string_view name);

// True when `relative` names something inside the directory it is joined to:
// not rooted, no drive, and no ".." that climbs above the start. Empty
// components are allowed; every other component must be a plain name.
bool StaysInside(std::u16string_view relative);

// The components of `relative` (one that StaysInside accepts) as a path
// inside the directory it is joined to: empty and "." components dropped,
// each ".." taking back the component before it ("ek/../a//b.txt" gives
// "a", "b.txt").
std::vector<std::u16string> InsideComponents(std::u16string_view relative);

// The legacy company directory of a KULLANICI_ADI value (8-bit text in the
// system ANSI code page): the legacy root joined with the name, or nothing
// when the name is not a plain directory name. Windows ignores trailing dots
// and blanks in a name (".. " would climb), so they are dropped first. A copy
// may have left the directory's name decomposed (NFD) or, where names are
// bytes, in the table's 8-bit bytes: the first of the composed, the
// decomposed and the 8-bit form that names a directory is taken.
std::optional<std::filesystem::path> LegacyCompanyDirectory(
    const std::filesystem::path& legacy_root, std::string_view kullanici_adi);

}  // namespace lumo
