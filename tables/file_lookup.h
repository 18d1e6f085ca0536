// Finding a table's files in a directory without regard to letter case.
//
// Windows matches file names without regard to case; tables and the code that
// names them ("Kblg.DB" vs "kblg.DB", "personel_bilgi.db") rely on it. So do
// we, on every platform: a name is first tried as spelled, then compared with
// every entry of the directory, ASCII letters folded. When several entries
// match (possible on a case-sensitive file system), the one spelled exactly
// wins, else the first in byte order of the names, so the choice does not
// depend on the order the directory lists them in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// True when the two names are equal with ASCII letters folded.
bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b);

// The regular file (or symbolic link to one) named `name` in `dir`, or
// nothing. Never throws: an unreadable directory gives nothing.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& dir,
                                                    const std::filesystem::path& name);

// A path from UTF-8 text, and back (for messages).
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace lumo
