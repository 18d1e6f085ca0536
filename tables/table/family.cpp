/*
 * Finds the files lying beside a table that belong to it and reads a table file's header. One
 * directory listing is grouped by folded extension, and every member is then picked from those
 * groups, so a name that is ambiguous for the family is refused the same way whichever member it
 * is. The result is a snapshot of paths: nothing is kept open or cached between calls.
 */
#include "tables/table/family.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/storage/error.h"
#include "tables/storage/shared_file.h"
#include "tables/table/table_file.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

bool IsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

std::u16string Folded(std::u16string text) {
  for (char16_t& c : text) c = FoldFileNameChar(c);
  return text;
}

// The spelling a family file has when it follows its table's: the table's
// stem, the extension in the letter case of the table's (as BDE and our
// writer name them).
std::u16string FollowingSpelling(const fs::path& table, std::u16string_view folded_ext) {
  // The extension includes its dot, and one capital is enough to make it count as upper case: for
  // ".PX", "orders.db" gives "orders.px" but "Orders.Db" gives "Orders.PX".
  std::u16string ext = FileNameText(table.extension());
  bool lower = !ext.empty();
  for (char16_t c : ext) lower = lower && !(c >= u'A' && c <= u'Z');
  std::u16string out = FileNameText(table.stem());
  for (char16_t c : folded_ext) {
    out.push_back(lower && c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c);
  }
  return out;
}

}  // namespace

Family FindFamily(const fs::path& table) {
  Family fam;
  fam.table = FileAsOnDisk(table);
  const fs::path dir = fam.table.parent_path();
  const std::u16string stem = FileNameText(fam.table.stem());
  // Every file of the family, by its extension folded.
  std::map<std::u16string, std::vector<fs::path>> by_ext;
  std::error_code ec;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(dir, ec)) {
    const fs::path& name = e.name;
    if (!SameFileName(FileNameText(name.stem()), stem)) continue;
    // A link counts when it leads to a regular file; a directory that happens to be named like an
    // index does not.
    if (e.type != platform::EntryType::kFile &&
        platform::TypeThrough(dir / name) != platform::EntryType::kFile) {
      continue;
    }
    by_ext[Folded(FileNameText(name.extension()))].push_back(dir / name);
  }
  // Checked before any lookup, since a listing that failed would otherwise pass for a table
  // without indexes or blobs.
  ThrowIfListingFailed(dir.empty() ? fs::path(".") : dir, ec);
  // Two files that fold alike (possible on a case-sensitive file system):
  // the one spelled as the table's wins, else neither is taken.
  auto get = [&](const std::u16string& ext) {
    auto it = by_ext.find(ext);
    if (it == by_ext.end()) return fs::path();
    std::vector<fs::path>& found = it->second;
    if (found.size() == 1) return found.front();
    const std::u16string following = FollowingSpelling(fam.table, ext);
    for (const fs::path& p : found) {
      if (FileNameText(p.filename()) == following) return p;
    }
    // Sorted so that the error names the same two files whatever order the directory was listed
    // in.
    std::sort(found.begin(), found.end());
    std::string reason;  // built by appending: GCC 12 misjudges "..." + std::string
    reason.append("\"").append(PathToUtf8(found[0].filename()));
    reason.append("\" and \"").append(PathToUtf8(found[1].filename()));
    reason.append(
        "\" differ only in letter case; Windows cannot tell them apart, so neither is "
        "taken");
    throw TableError(PathToUtf8(dir.empty() ? fs::path(".") : dir), reason,
                     ErrorKind::kAmbiguousName)
        .Naming({PathToUtf8(found[0].filename()), PathToUtf8(found[1].filename())});
  };
  fam.primary = get(u".PX");
  fam.blob = get(u".MB");
  fam.validity = get(u".VAL");
  // The map's order gives the secondaries theirs. Calling get in the loop is sound because it
  // looks up with find and never inserts.
  for (const auto& [ext, paths] : by_ext) {
    bool xnn = ext.size() == 4 && ext[1] == u'X' && IsHex(ext[2]) && IsHex(ext[3]);
    bool xgn = ext.size() == 4 && ext[1] == u'X' && ext[2] == u'G' && IsHex(ext[3]);
    // Skipped before get is called, so two unrelated files such as "T.txt" and "T.TXT" raise no
    // error.
    if (!xnn && !xgn) continue;
    // ".X0A" is paired with ".Y0A"; a Y file without its X file is not listed.
    std::u16string y = ext;
    y[1] = u'Y';
    fam.secondaries.emplace_back(get(ext), get(y));
  }
  return fam;
}

std::vector<fs::path> Family::Files() const {
  std::vector<fs::path> out = {table};
  for (const fs::path& p : {primary, blob, validity}) {
    if (!p.empty()) out.push_back(p);
  }
  for (const auto& [x, y] : secondaries) {
    if (!x.empty()) out.push_back(x);
    if (!y.empty()) out.push_back(y);
  }
  return out;
}

// The header is copied out before the temporary handle is released at the end of the statement.
TableHeader LoadTableHeader(const fs::path& file) {
  return TableFile::Open(file, SharedFile::Access::kRead)->header();
}

}  // namespace lumo
