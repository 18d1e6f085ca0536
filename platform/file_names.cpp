/*
 * Finds directory entries whatever the letter case they were asked in, and converts names between
 * the system's own form, UTF-16 text and UTF-8. The public lookups choose a kind and hand over to
 * Find, which tries the name as spelled and then lists the directory, turns the entries into text
 * with FileNameText and compares them unit by unit through FoldFileNameChar. Off Windows,
 * DecodeName and EncodeName are the two halves of the text conversion and have to stay exact
 * inverses for names read from the disk. Nothing here keeps state between calls, so the answers
 * depend on the arguments and the disk alone.
 */
#include "platform/file_names.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// A letter with a diacritic and its canonical decomposition, by letter.
struct Decomposition {
  // One UTF-16 unit is enough for each field, as no entry reaches U+10000. The row {0x011F,
  // 0x0067, 0x0306} reads: U+011F is "g" followed by the combining breve.
  char16_t letter, base, mark;
};

// Latin-1 and Latin Extended-A (U+00C0..U+017F); the letters of code page
// 1254 are all among them.
constexpr Decomposition kDecompositions[] = {
    {0x00C0, 0x0041, 0x0300}, {0x00C1, 0x0041, 0x0301}, {0x00C2, 0x0041, 0x0302},
    {0x00C3, 0x0041, 0x0303}, {0x00C4, 0x0041, 0x0308}, {0x00C5, 0x0041, 0x030A},
    {0x00C7, 0x0043, 0x0327}, {0x00C8, 0x0045, 0x0300}, {0x00C9, 0x0045, 0x0301},
    {0x00CA, 0x0045, 0x0302}, {0x00CB, 0x0045, 0x0308}, {0x00CC, 0x0049, 0x0300},
    {0x00CD, 0x0049, 0x0301}, {0x00CE, 0x0049, 0x0302}, {0x00CF, 0x0049, 0x0308},
    {0x00D1, 0x004E, 0x0303}, {0x00D2, 0x004F, 0x0300}, {0x00D3, 0x004F, 0x0301},
    {0x00D4, 0x004F, 0x0302}, {0x00D5, 0x004F, 0x0303}, {0x00D6, 0x004F, 0x0308},
    {0x00D9, 0x0055, 0x0300}, {0x00DA, 0x0055, 0x0301}, {0x00DB, 0x0055, 0x0302},
    {0x00DC, 0x0055, 0x0308}, {0x00DD, 0x0059, 0x0301}, {0x00E0, 0x0061, 0x0300},
    {0x00E1, 0x0061, 0x0301}, {0x00E2, 0x0061, 0x0302}, {0x00E3, 0x0061, 0x0303},
    {0x00E4, 0x0061, 0x0308}, {0x00E5, 0x0061, 0x030A}, {0x00E7, 0x0063, 0x0327},
    {0x00E8, 0x0065, 0x0300}, {0x00E9, 0x0065, 0x0301}, {0x00EA, 0x0065, 0x0302},
    {0x00EB, 0x0065, 0x0308}, {0x00EC, 0x0069, 0x0300}, {0x00ED, 0x0069, 0x0301},
    {0x00EE, 0x0069, 0x0302}, {0x00EF, 0x0069, 0x0308}, {0x00F1, 0x006E, 0x0303},
    {0x00F2, 0x006F, 0x0300}, {0x00F3, 0x006F, 0x0301}, {0x00F4, 0x006F, 0x0302},
    {0x00F5, 0x006F, 0x0303}, {0x00F6, 0x006F, 0x0308}, {0x00F9, 0x0075, 0x0300},
    {0x00FA, 0x0075, 0x0301}, {0x00FB, 0x0075, 0x0302}, {0x00FC, 0x0075, 0x0308},
    {0x00FD, 0x0079, 0x0301}, {0x00FF, 0x0079, 0x0308}, {0x0100, 0x0041, 0x0304},
    {0x0101, 0x0061, 0x0304}, {0x0102, 0x0041, 0x0306}, {0x0103, 0x0061, 0x0306},
    {0x0104, 0x0041, 0x0328}, {0x0105, 0x0061, 0x0328}, {0x0106, 0x0043, 0x0301},
    {0x0107, 0x0063, 0x0301}, {0x0108, 0x0043, 0x0302}, {0x0109, 0x0063, 0x0302},
    {0x010A, 0x0043, 0x0307}, {0x010B, 0x0063, 0x0307}, {0x010C, 0x0043, 0x030C},
    {0x010D, 0x0063, 0x030C}, {0x010E, 0x0044, 0x030C}, {0x010F, 0x0064, 0x030C},
    {0x0112, 0x0045, 0x0304}, {0x0113, 0x0065, 0x0304}, {0x0114, 0x0045, 0x0306},
    {0x0115, 0x0065, 0x0306}, {0x0116, 0x0045, 0x0307}, {0x0117, 0x0065, 0x0307},
    {0x0118, 0x0045, 0x0328}, {0x0119, 0x0065, 0x0328}, {0x011A, 0x0045, 0x030C},
    {0x011B, 0x0065, 0x030C}, {0x011C, 0x0047, 0x0302}, {0x011D, 0x0067, 0x0302},
    {0x011E, 0x0047, 0x0306}, {0x011F, 0x0067, 0x0306}, {0x0120, 0x0047, 0x0307},
    {0x0121, 0x0067, 0x0307}, {0x0122, 0x0047, 0x0327}, {0x0123, 0x0067, 0x0327},
    {0x0124, 0x0048, 0x0302}, {0x0125, 0x0068, 0x0302}, {0x0128, 0x0049, 0x0303},
    {0x0129, 0x0069, 0x0303}, {0x012A, 0x0049, 0x0304}, {0x012B, 0x0069, 0x0304},
    {0x012C, 0x0049, 0x0306}, {0x012D, 0x0069, 0x0306}, {0x012E, 0x0049, 0x0328},
    {0x012F, 0x0069, 0x0328}, {0x0130, 0x0049, 0x0307}, {0x0134, 0x004A, 0x0302},
    {0x0135, 0x006A, 0x0302}, {0x0136, 0x004B, 0x0327}, {0x0137, 0x006B, 0x0327},
    {0x0139, 0x004C, 0x0301}, {0x013A, 0x006C, 0x0301}, {0x013B, 0x004C, 0x0327},
    {0x013C, 0x006C, 0x0327}, {0x013D, 0x004C, 0x030C}, {0x013E, 0x006C, 0x030C},
    {0x0143, 0x004E, 0x0301}, {0x0144, 0x006E, 0x0301}, {0x0145, 0x004E, 0x0327},
    {0x0146, 0x006E, 0x0327}, {0x0147, 0x004E, 0x030C}, {0x0148, 0x006E, 0x030C},
    {0x014C, 0x004F, 0x0304}, {0x014D, 0x006F, 0x0304}, {0x014E, 0x004F, 0x0306},
    {0x014F, 0x006F, 0x0306}, {0x0150, 0x004F, 0x030B}, {0x0151, 0x006F, 0x030B},
    {0x0154, 0x0052, 0x0301}, {0x0155, 0x0072, 0x0301}, {0x0156, 0x0052, 0x0327},
    {0x0157, 0x0072, 0x0327}, {0x0158, 0x0052, 0x030C}, {0x0159, 0x0072, 0x030C},
    {0x015A, 0x0053, 0x0301}, {0x015B, 0x0073, 0x0301}, {0x015C, 0x0053, 0x0302},
    {0x015D, 0x0073, 0x0302}, {0x015E, 0x0053, 0x0327}, {0x015F, 0x0073, 0x0327},
    {0x0160, 0x0053, 0x030C}, {0x0161, 0x0073, 0x030C}, {0x0162, 0x0054, 0x0327},
    {0x0163, 0x0074, 0x0327}, {0x0164, 0x0054, 0x030C}, {0x0165, 0x0074, 0x030C},
    {0x0168, 0x0055, 0x0303}, {0x0169, 0x0075, 0x0303}, {0x016A, 0x0055, 0x0304},
    {0x016B, 0x0075, 0x0304}, {0x016C, 0x0055, 0x0306}, {0x016D, 0x0075, 0x0306},
    {0x016E, 0x0055, 0x030A}, {0x016F, 0x0075, 0x030A}, {0x0170, 0x0055, 0x030B},
    {0x0171, 0x0075, 0x030B}, {0x0172, 0x0055, 0x0328}, {0x0173, 0x0075, 0x0328},
    {0x0174, 0x0057, 0x0302}, {0x0175, 0x0077, 0x0302}, {0x0176, 0x0059, 0x0302},
    {0x0177, 0x0079, 0x0302}, {0x0178, 0x0059, 0x0308}, {0x0179, 0x005A, 0x0301},
    {0x017A, 0x007A, 0x0301}, {0x017B, 0x005A, 0x0307}, {0x017C, 0x007A, 0x0307},
    {0x017D, 0x005A, 0x030C}, {0x017E, 0x007A, 0x030C}

};

#ifndef _WIN32

// Bytes that are not UTF-8 come out as units that EncodeName recognises by their range and turns
// back into the same bytes.
std::u16string DecodeName(std::string_view s) { return DecodeUtf8(s, BadUtf8::kKeepBytes); }

// Encodes UTF-16 as UTF-8, with two cases an ordinary encoder lacks: kept bytes go out raw, and
// unpaired surrogates are replaced. The order of the tests in the loop decides which case a unit
// belongs to.
std::string EncodeName(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Writes one code point in its shortest form, one to four bytes. U+015E takes the second branch:
  // 0xC0 | 5 gives C5 and 0x80 | 0x1E gives 9E.
  const auto put = [&](uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Pairs must be tested before kept bytes, because the second half of a pair can lie in the
    // kept range too. U+1F480 is D83D DC80: taken as a pair it gives 0x10000 + (0x3D << 10) +
    // 0x80, whereas DC80 standing alone means the raw byte 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      // The second half is used up here; without this step the loop would meet it again and emit a
      // stray byte or a replacement character.
      ++i;
    } else if (c >= kKeptByte + 0x80 && c <= kKeptByte + 0xFF) {
      out.push_back(static_cast<char>(c - kKeptByte));  // a byte that was not UTF-8
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // The replacement loses the original unit, so text with such a surrogate does not survive
      // the way to a path and back. Names from DecodeName do not depend on this branch.
      put(0xFFFD);  // a lone surrogate has no form in bytes
    } else {
      put(c);
    }
  }
  return out;
}

#endif

// Regular files (or symbolic links to one) only, or entries of any kind.
enum class Kind { kFile, kEntry };

// A file is judged by what a link leads to, an entry by what stands in the directory itself, so a
// link whose target is gone still counts as an entry. A type that cannot be determined counts as
// no match for either kind.
bool IsOfKind(const fs::path& p, Kind kind) {
  if (kind == Kind::kFile) return platform::TypeThrough(p) == platform::EntryType::kFile;
  const platform::EntryType type = platform::TypeOf(p);
  return type != platform::EntryType::kMissing && type != platform::EntryType::kUnknown;
}

}  // namespace

// A path that turns out not to be a directory is treated like an absent one, since neither can
// hold the name sought. Other errors must not pass for "not found".
void ThrowIfListingFailed(const fs::path& dir, const std::error_code& ec) {
  if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return;
  }
  throw FileError(PathToUtf8(dir), ErrorKind::kListDirectory, "cannot be listed", ec);
}

namespace {

std::optional<fs::path> Find(const fs::path& dir, const fs::path& name, Kind kind) {
  // The name must be a single component: a path with directories would make the lookup leave
  // `dir`, and the dot names would match the directory itself or its parent.
  if (name.empty() || name.has_parent_path() || name == "." || name == "..") return std::nullopt;
  const fs::path exact = dir / name;
  // This returns before any listing, so an exact spelling wins even when other entries fold alike,
  // and the common case costs a single query.
  if (IsOfKind(exact, kind)) return exact;

  const std::u16string wanted = FileNameText(name);
  // Listing needs a real path, but results are built on `dir` as given, so a bare name comes back
  // bare and not as "./name".
  const fs::path listed = dir.empty() ? fs::path(".") : dir;
  std::vector<fs::path> found;
  std::error_code ec;
  for (platform::DirectoryEntry& e : platform::ListDirectory(listed, ec)) {
    // The text comparison runs first so that the file system is asked about the kind of matching
    // names only. It also keeps a directory that folds alike from competing with the file sought.
    if (SameFileName(FileNameText(e.name), wanted) && IsOfKind(dir / e.name, kind)) {
      found.push_back(std::move(e.name));
    }
  }
  // A directory that is there but cannot be listed hides what it holds: that
  // is the system's refusal, not a missing file.
  ThrowIfListingFailed(listed, ec);
  if (found.empty()) return std::nullopt;
  if (found.size() > 1) {
    // Sorting makes the message independent of the order in which the system lists entries. With
    // three or more matches the first two in this order are named.
    std::sort(found.begin(), found.end());
    std::string reason;  // built by appending: GCC 12 misjudges "..." + std::string
    reason.append("\"").append(PathToUtf8(found[0]));
    reason.append("\" and \"").append(PathToUtf8(found[1]));
    reason.append("\" differ only in letter case, and neither is spelled \"");
    reason.append(PathToUtf8(name))
        .append("\"; Windows cannot tell them apart, so neither is taken");
    throw TableError(PathToUtf8(listed), reason, ErrorKind::kAmbiguousName)
        .Naming({PathToUtf8(found[0]), PathToUtf8(found[1])});
  }
  return dir / found.front();
}

}  // namespace

char16_t FoldFileNameChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c < 0x100) {
    // U+00F7 is the division sign, not a letter; subtracting 0x20 would fold it to U+00D7, the
    // multiplication sign, and make two different names equal. U+00DF lies below the range and
    // stays as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c == 0xFF ? char16_t{0x178} : c;  // ÿ -> Ÿ
  }
  if (c < 0x180) {
    // Pairs of capital and small letter; ı, İ, ĸ, ŉ, Ÿ and ſ have no partner.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
      // In these ranges the capital has the even code, so clearing the lowest bit folds the small
      // letter and leaves the capital: 0x15F and 0x15E both give 0x15E.
      return static_cast<char16_t>(c & ~1u);
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      // Here the capital has the odd code, so the rule is reversed: 0x17A gives 0x179, and 0x179
      // stays.
      return (c & 1) ? c : static_cast<char16_t>(c - 1);
    }
    return c;
  }
  // Greek
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB))
    return static_cast<char16_t>(c - 0x20);
  // The offset of 0x20 would give 0x3A2, which is no letter. Both small sigmas therefore meet at
  // 0x3A3.
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c == 0x3AC) return 0x386;
  // The accented vowels have offsets of their own: 0x3AD - 0x25 is 0x388, and 0x3CD - 0x3F below
  // is 0x38E.
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
  // Cyrillic
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Folding maps one unit to one unit, so names of different length cannot match. Composed and
// decomposed spellings therefore differ: "Ş" is one unit, its decomposed form two. DecomposedName
// serves to bridge that.
bool SameFileName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldFileNameChar(a[i]) != FoldFileNameChar(b[i])) return false;
  }
  return true;
}

// Compares the whole paths as text, directories and separators included, without resolving
// anything: "a/x.db" and "./a/x.db" are different here.
bool SamePathNames(const fs::path& a, const fs::path& b) {
  return SameFileName(FileNameText(a), FileNameText(b));
}

std::u16string FileNameText(const fs::path& path) {
#ifdef _WIN32
  // wchar_t is a UTF-16 unit on Windows, so copying unit by unit loses nothing, not even an
  // unpaired surrogate.
  const std::wstring& w = path.native();
  return std::u16string(w.begin(), w.end());
#else
  return DecodeName(path.native());
#endif
}

fs::path PathFromFileNameText(std::u16string_view text) {
#ifdef _WIN32
  return fs::path(std::wstring(text.begin(), text.end()));
#else
  return fs::path(EncodeName(text));
#endif
}

std::optional<fs::path> FindFileNoCase(const fs::path& dir, const fs::path& name) {
  return Find(dir, name, Kind::kFile);
}

std::optional<fs::path> FindEntryNoCase(const fs::path& dir, const fs::path& name) {
  return Find(dir, name, Kind::kEntry);
}

// The fallback covers absence alone; an ambiguous name or a directory that refuses listing still
// throws out of FindFileNoCase.
fs::path FileAsOnDisk(const fs::path& table) {
  std::optional<fs::path> found = FindFileNoCase(table.parent_path(), table.filename());
  return found ? *found : table;
}

std::u16string DecomposedName(std::u16string_view name) {
  std::u16string out;
  // A unit yields at most two, so this capacity is enough for the result.
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    const auto* end = std::end(kDecompositions);
    // The binary search relies on the table ascending by letter, so a new row has to go in its
    // place and not at the end.
    const auto* d =
        std::lower_bound(std::begin(kDecompositions), end, c,
                         [](const Decomposition& x, char16_t letter) { return x.letter < letter; });
    // The search gives the first letter not below `c`, which need not be `c`: U+0110 has no row
    // and lands on U+0112. Base letters and marks have no rows either, so a decomposed name passes
    // through unchanged.
    if (d != end && d->letter == c) {
      out.push_back(d->base);
      out.push_back(d->mark);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

fs::path PathFromUtf8(std::string_view text) {
#ifdef _WIN32
  // The char8_t string tells the path that the bytes are UTF-8; a plain std::string would be read
  // in the system's narrow code page.
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(std::string(text));  // the bytes as they are, UTF-8 or not
#endif
}

// Off Windows the native bytes are returned untouched, so the result is UTF-8 only if the name
// itself is.
std::string PathToUtf8(const fs::path& path) {
#ifdef _WIN32
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

}  // namespace lumo
