// File names as Windows sees them, on every platform.
//
// Windows (NTFS) matches file names without regard to case; tables and the
// code that names them ("Kblg.DB" vs "kblg.DB", "personel_bilgi.db") rely on
// it. So do we, on every platform and with the one folding of this file: a
// name is first tried as spelled, then compared with every entry of the
// directory. When several entries match (possible on a case-sensitive file
// system), the one spelled exactly wins; otherwise the lookup refuses and
// names them, since either could be the table the user means.
//
// Names are the system's own: UTF-16 on Windows, bytes elsewhere. Bytes that
// are not UTF-8 are never rewritten; as text they are carried one by one as
// U+DC80..U+DCFF, which no UTF-8 name decodes to, so a name goes to text and
// back unchanged (platform/utf8.h).
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumo {

// One character in upper case as NTFS compares names: a fixed, simple
// one-to-one table independent of the user's language. "i" folds to "I" (never
// to "İ"); "ı" (U+0131) and "İ" (U+0130) stay as they are. Covers ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic; any other character is its
// own upper case.
char16_t FoldFileNameChar(char16_t c);

// True when the two names are equal once every character is folded.
bool SameFileName(std::u16string_view a, std::u16string_view b);
bool SamePathNames(const std::filesystem::path& a, const std::filesystem::path& b);
// The same for two paths (only paths: text converts to both).
template <typename P>
requires std::same_as<P, std::filesystem::path>
bool SameFileName(const P& a, const P& b) { return SamePathNames(a, b); }

// A name or path as text, and back, losslessly (see above).
std::u16string FileNameText(const std::filesystem::path& path);
std::filesystem::path PathFromFileNameText(std::u16string_view text);

// A directory listing that failed for another reason than the directory
// being absent throws FileError naming the directory and the system's reason.
void ThrowIfListingFailed(const std::filesystem::path& dir, const std::error_code& ec);

// The entry named `name` (one component) in `dir` (empty: the current
// directory; the result then has no directory part either), or nothing. A
// regular file (or symbolic link to one) for FindFileNoCase, an entry of any
// kind for FindEntryNoCase. TableError naming `dir` and both names when two
// entries fold alike and neither is spelled as asked. A directory that is
// absent gives nothing; one that is there but cannot be listed throws
// FileError (ThrowIfListingFailed).
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& dir,
                                                    const std::filesystem::path& name);
std::optional<std::filesystem::path> FindEntryNoCase(const std::filesystem::path& dir,
                                                     const std::filesystem::path& name);

// `table` as it is spelled on the disk (found by FindFileNoCase in its
// directory), or `table` itself when there is no such file.
std::filesystem::path FileAsOnDisk(const std::filesystem::path& table);

// The decomposed form (NFD) of a name, for the letters a Turkish or Western
// site holds: Latin-1 and Latin Extended-A letters with diacritics become the
// base letter and its combining mark ("Ş" -> "S" U+0327). Other characters are
// kept. Some copy tools leave names in this form.
std::u16string DecomposedName(std::u16string_view name);

// A path from UTF-8 text, and back (for messages).
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace lumo
