#include "tables/table/restructure.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/format.h"
#include "tables/index/collation.h"
#include "tables/storage/error.h"
#include "tables/storage/shared_file.h"
#include "tables/table/family.h"
#include "tables/table/table_file.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

std::function<void(const std::string&)>& StepHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

void Step(const std::string& name) {
  if (StepHook()) StepHook()(name);
}

bool SameText(std::string_view a, std::string_view b) {
  return SameFileName(fs::path(std::string(a)), fs::path(std::string(b)));
}

// The files of the family of `db` (the .DB as on the disk).
std::vector<fs::path> FamilyFiles(const fs::path& db) {
  const Family family = FindFamily(db);
  std::vector<fs::path> out = {family.table};
  for (const fs::path& p : {family.primary, family.blob, family.validity}) {
    if (!p.empty()) out.push_back(p);
  }
  for (const auto& [x, y] : family.secondaries) {
    if (!x.empty()) out.push_back(x);
    if (!y.empty()) out.push_back(y);
  }
  return out;
}

// The file operations of a change, through the platform layer (which asks
// the fault seam and records each change for the power-cut test).

std::vector<uint8_t> ReadAll(const fs::path& p) {
  const std::string bytes = platform::ReadWholeFile(p);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Writes the whole file, made anew (what was under its name goes first: a
// copy cut short, never followed when it is a link). Only files of the work
// directory are written so (the new .VAL, the manifest, a copy on its way
// beside the table), and one cut short there is never used: it is flushed
// before anything relies on it, a manifest carries its own checksum, and the
// work directory goes on any error before the swap.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
  if (platform::TypeOf(p) != platform::EntryType::kMissing) platform::RemoveFile(p);
  platform::File out = platform::File::Create(p, platform::File::Creation::kExclusive);
  if (!bytes.empty()) {
    out.WriteAt(0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
}

// A rename within a directory tree of one volume, never over a file that is
// there (the swap never replaces a name, so a torn rename can only leave the
// file under both names or under neither). On Windows it returns once the
// move is on the disk (MOVEFILE_WRITE_THROUGH).
void Rename(const fs::path& from, const fs::path& to) {
  platform::Rename(from, to, platform::Replacing::kNo);
}

// Flushes what a move of the swap changed, before the next step: the
// directory the file went to first, so that a power cut between the two
// flushes leaves the file under both names rather than under neither.
void SyncMove(const fs::path& from, const fs::path& to) {
  platform::SyncDirectory(to.parent_path());
  if (from.parent_path() != to.parent_path()) platform::SyncDirectory(from.parent_path());
}

// Removes `p` with what it holds (a link as a link).
void RemoveAll(const fs::path& p) { platform::RemoveTree(p); }

void RemoveAll(const fs::path& p, std::error_code& ec) {
  try {
    platform::RemoveTree(p);
    ec.clear();
  } catch (const FileError& e) {
    ec = e.cause() ? e.cause() : std::make_error_code(std::errc::io_error);
  }
}

// Removes one name of a file that has another.
void RemoveName(const fs::path& p) { platform::RemoveFile(p); }

// CRC-32 (IEEE 802.3, the zip and PNG one), continued from `crc`.
uint32_t Crc32(uint32_t crc, const char* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ uint8_t(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// What a file holds, as far as telling two versions of a family file apart
// needs: its size and checksum.
struct Fingerprint {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const Fingerprint&) const = default;
};

// Reads the whole file, a piece at a time.
Fingerprint FingerprintOf(const fs::path& p) {
  platform::File in = platform::File::Open(p, platform::File::Access::kRead);
  Fingerprint print;
  std::vector<char> piece(64 * 1024);
  for (size_t got; (got = in.ReadUpTo(print.size, piece.data(), piece.size())) > 0;) {
    print.crc = Crc32(print.crc, piece.data(), got);
    print.size += got;
  }
  return print;
}

uint8_t LevelToWrite(uint8_t version) {
  if (version >= kVersion70) return kVersion70;
  if (version >= 10) return kVersion50;
  return kVersion40;
}

// The indexes of the family, as the writer creates them.
std::vector<IndexLayout> IndexesOf(const std::vector<fs::path>& family, const TableHeader& db) {
  std::vector<IndexLayout> out;
  for (const fs::path& p : family) {
    const std::string ext = PathToUtf8(p.extension());
    if (ext.size() < 2 || (ext[1] & ~0x20) != 'X') continue;
    const TableHeader x = LoadTableHeader(p);
    // Maintained index rows: indexed fields, key fields, "Blk Num"; others:
    // indexed fields, "Tup No", "Blk Num", "Tup Offset".
    bool maintained = x.file_type == FileType::kMaintainedSecondaryIndex ||
                      x.file_type == FileType::kMaintainedCompositeIndex;
    int trailing = maintained ? db.key_fields + 1 : 3;
    int indexed = static_cast<int>(x.fields.size()) - trailing;
    if (indexed < 1) throw DamagedError(PathToUtf8(p), "index file lists no indexed field");
    IndexLayout layout;
    layout.name = x.index_name;
    for (int i = 0; i < indexed; ++i)
      layout.fields.push_back(x.fields[static_cast<size_t>(i)].name);
    layout.case_insensitive = (x.flags_55 & 0x01) != 0;
    layout.descending = (x.fields[0].id & 0x8000) != 0;
    out.push_back(layout);
  }
  return out;
}

// Rewrites the field list at the end of a .VAL for the new table.
std::vector<uint8_t> ExtendValidity(const std::vector<uint8_t>& val, const fs::path& p,
                                    const TableHeader& new_db) {
  const std::string name = PathToUtf8(p);
  if (val.size() < 0x11) throw DamagedError(name, "validity file too short");
  uint32_t footer = GetLe32(val.data() + 9);
  if (footer + 6 > val.size()) throw DamagedError(name, "validity file footer lies past its end");
  uint16_t count = GetLe16(val.data() + footer);
  size_t ids = footer + 6;
  size_t types = ids + 2u * count;
  size_t table_name = types + 2u * count;
  size_t names = table_name + 79;
  if (names > val.size()) throw DamagedError(name, "validity file footer is truncated");
  if (count + 1u != new_db.fields.size()) {
    throw DamagedError(name, "validity file lists " + std::to_string(count) +
                                 " fields, the table has " +
                                 std::to_string(new_db.fields.size() - 1));
  }
  const FieldDesc& added = new_db.fields.back();
  std::vector<uint8_t> out(val.begin(), val.begin() + static_cast<long>(footer));
  out.push_back(static_cast<uint8_t>(new_db.fields.size()));
  out.push_back(static_cast<uint8_t>(new_db.fields.size() >> 8));
  out.insert(out.end(), val.begin() + static_cast<long>(footer + 2),
             val.begin() + static_cast<long>(types));
  uint16_t id = added.id ? added.id : static_cast<uint16_t>(new_db.fields.size());
  out.push_back(static_cast<uint8_t>(id));
  out.push_back(static_cast<uint8_t>(id >> 8));
  out.insert(out.end(), val.begin() + static_cast<long>(types),
             val.begin() + static_cast<long>(table_name));
  out.push_back(static_cast<uint8_t>(added.type));
  out.push_back(added.size);
  // Table name and the field names; the new name goes after the last one.
  size_t end = names;
  for (uint16_t i = 0; i < count; ++i) {
    while (end < val.size() && val[end] != 0) ++end;
    if (end >= val.size()) throw DamagedError(name, "validity file field names are truncated");
    ++end;
  }
  out.insert(out.end(), val.begin() + static_cast<long>(table_name),
             val.begin() + static_cast<long>(end));
  out.insert(out.end(), added.name.begin(), added.name.end());
  out.push_back(0);
  out.insert(out.end(), val.begin() + static_cast<long>(end), val.end());
  return out;
}

fs::path WorkDirectory(const fs::path& db) {
  std::string work_name = ".";
  work_name.append(PathToUtf8(db.filename())).append(".restructure");
  return db.parent_path() / PathFromUtf8(work_name);
}

// The regular files directly inside `dir`.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(dir)) {
    if (e.type == platform::EntryType::kFile) out.push_back(dir / e.name);
  }
  return out;
}

// An entry of a directory of the change: what it is, links not followed.
struct Entry {
  fs::path where;
  platform::EntryType type;
  const fs::path& path() const { return where; }
};

// Every entry of `dir` (none when it is not there).
std::vector<Entry> EntriesOf(const fs::path& dir) {
  std::vector<Entry> out;
  if (platform::TypeOf(dir) == platform::EntryType::kMissing) return out;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(dir)) {
    out.push_back({dir / e.name, e.type});
  }
  return out;
}

bool IsDirectory(const Entry& e) { return e.type == platform::EntryType::kDirectory; }

bool IsFile(const Entry& e) { return e.type == platform::EntryType::kFile; }

// A regular file, or a link to one: an original of the family may be a link
// the technician set up (a table on another disk), which the swap moves as
// itself and the recovery tells by what it leads to.
bool IsFileOrLinkToOne(const fs::path& p, platform::EntryType type) {
  return type == platform::EntryType::kFile ||
         (type == platform::EntryType::kLink &&
          platform::TypeThrough(p) == platform::EntryType::kFile);
}

// The table's own file first, the others in the order they came.
void TableFirst(std::vector<fs::path>& files, const fs::path& db) {
  std::stable_partition(files.begin(), files.end(), [&](const fs::path& p) {
    return SameFileName(p.filename(), db.filename());
  });
}

// The refusal of a work directory whose state cannot be proven: a person
// must look at it. It names the folder of the originals.
TableError InterruptedChange(const fs::path& db, const fs::path& work) {
  const fs::path old_dir = work / "old";
  TableError e(PathToUtf8(db),
               "an earlier change of this table was interrupted; its original files are in " +
                   PathToUtf8(old_dir) + " and must be put back first",
               ErrorKind::kInterruptedChange);
  e.Naming({PathToUtf8(old_dir)});
  return e;
}

// The manifest of a change: the family as it was and the new one, each file
// with what it holds and where it lies, so that the recovery can tell every
// copy it finds for what it is, whatever a power cut left of the swap. It is
// written once the new family is complete and on the disk, before the first
// move, and goes last. Text, one file a line, fields separated by tabs:
//   lumoex table change 1
//   old <size> <crc32, 8 hex digits> <name beside the table, and in old/>
//   new <size> <crc32> <name in new/> <name it takes beside the table>
//   end <crc32 of every byte before this line>
// The table's own file comes first in each family. File names are UTF-8 (see
// PathToUtf8).
constexpr std::string_view kManifestName = "manifest";
constexpr std::string_view kManifestHead = "lumoex table change 1";
// A copy on its way beside the table (Swap::CopyBeside); never a source.
constexpr std::string_view kCopyName = "copy";

struct SwapFile {
  fs::path name;    // an original's beside the table and in old/; a new file's in new/
  fs::path placed;  // a new file's name beside the table
  Fingerprint print;
};

struct Manifest {
  std::vector<SwapFile> originals, fresh;  // the table's own file first in each
};

std::string Hex8(uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[size_t(i)] = digits[value & 0xF];
  return out;
}

std::string EncodeManifest(const Manifest& m) {
  std::string out(kManifestHead);
  out += '\n';
  auto name = [](const fs::path& p) {
    const std::string text = PathToUtf8(p);
    if (text.empty() || text.find_first_of("\t\n") != std::string::npos) {
      throw TableError(text, "a file name with a tab or a line break cannot be swapped");
    }
    return text;
  };
  for (const SwapFile& f : m.originals) {
    out.append("old\t").append(std::to_string(f.print.size)).append("\t");
    out.append(Hex8(f.print.crc)).append("\t").append(name(f.name)).append("\n");
  }
  for (const SwapFile& f : m.fresh) {
    out.append("new\t").append(std::to_string(f.print.size)).append("\t");
    out.append(Hex8(f.print.crc)).append("\t").append(name(f.name)).append("\t");
    out.append(name(f.placed)).append("\n");
  }
  const uint32_t crc = Crc32(0, out.data(), out.size());
  out.append("end\t").append(Hex8(crc)).append("\n");
  return out;
}

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    const size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
    if (tab == std::string_view::npos) return out;
    at = tab + 1;
  }
}

template <typename T>
bool ParseNumber(std::string_view text, int base, size_t digits, T& out) {
  if (text.empty() || (digits && text.size() != digits)) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The manifest in `text`, or nothing when it is not one whole (a write that a
// power cut cut short, or anything else).
std::optional<Manifest> DecodeManifest(const std::vector<uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.empty() || text.back() != '\n') return std::nullopt;
  const size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> end = Split(text.substr(last + 1, text.size() - last - 2));
  uint32_t crc = 0;
  if (end.size() != 2 || end[0] != "end" || !ParseNumber(end[1], 16, 8, crc) ||
      crc != Crc32(0, text.data(), last + 1)) {
    return std::nullopt;
  }
  Manifest m;
  std::string_view body = text.substr(0, last + 1);
  bool head = true;
  while (!body.empty()) {
    const size_t nl = body.find('\n');
    const std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl + 1);
    if (head) {
      if (line != kManifestHead) return std::nullopt;
      head = false;
      continue;
    }
    const std::vector<std::string_view> f = Split(line);
    const bool fresh = f[0] == "new";
    if (f.size() != (fresh ? 5u : 4u) || (!fresh && f[0] != "old")) return std::nullopt;
    SwapFile file;
    if (!ParseNumber(f[1], 10, 0, file.print.size) || !ParseNumber(f[2], 16, 8, file.print.crc)) {
      return std::nullopt;
    }
    file.name = PathFromUtf8(f[3]);
    if (fresh) file.placed = PathFromUtf8(f[4]);
    (fresh ? m.fresh : m.originals).push_back(std::move(file));
  }
  if (m.originals.empty() || m.fresh.empty()) return std::nullopt;
  // One file a name, in every directory.
  auto unique = [](const std::vector<SwapFile>& files, fs::path SwapFile::*name) {
    for (size_t i = 0; i < files.size(); ++i) {
      for (size_t j = i + 1; j < files.size(); ++j) {
        if (SameFileName(files[i].*name, files[j].*name)) return false;
      }
    }
    return true;
  };
  if (!unique(m.originals, &SwapFile::name) || !unique(m.fresh, &SwapFile::name) ||
      !unique(m.fresh, &SwapFile::placed)) {
    return std::nullopt;
  }
  return m;
}

// The manifest of the change of `db`: its family as it is (with any other
// file of the table's directory in the way of a new one), and the new family
// in `new_dir`, each new file with the name of the original it replaces, in
// that original's letter case, or its own name when it replaces none.
Manifest ListSwap(const fs::path& db, std::vector<fs::path> originals, const fs::path& new_dir) {
  std::vector<fs::path> fresh = FilesIn(new_dir);
  TableFirst(fresh, db);
  Manifest m;
  for (const fs::path& p : fresh) {
    SwapFile file{p.filename(), p.filename(), FingerprintOf(p)};
    auto replaced = std::find_if(originals.begin(), originals.end(), [&](const fs::path& o) {
      return SameFileName(o.filename(), p.filename());
    });
    if (replaced != originals.end()) {
      file.placed = replaced->filename();
    } else if (std::optional<fs::path> other = FindEntryNoCase(db.parent_path(), p.filename())) {
      if (platform::TypeOf(*other) != platform::EntryType::kFile) {
        throw TableError(PathToUtf8(*other), "is in the way of the rebuilt table's " +
                                                 PathToUtf8(p.filename()) + " and is no file");
      }
      originals.push_back(*other);
      file.placed = other->filename();
    }
    m.fresh.push_back(std::move(file));
  }
  TableFirst(originals, db);
  for (const fs::path& p : originals) m.originals.push_back({p.filename(), {}, FingerprintOf(p)});
  return m;
}

// The swap of one change: where the copies of the files its manifest lists
// are. A copy is a file under a name the manifest gives it that holds what
// the manifest says: an original beside the table or in old/ ("aside"), a
// new file in new/ (aside) or beside the table. A move that a power cut tore
// on a file system without a journal leaves a file under both its names or
// under neither; a family is whole while each of its files has a copy. A new
// file byte for byte the same as the original it replaces (an .MB, or the
// .PX of a table of one block, often is) serves either family beside the
// table; it moves only where the other copy it stands for is aside.
class Swap {
 public:
  Swap(const fs::path& db, const fs::path& work, Manifest manifest)
      : db_(db),
        dir_(db.parent_path()),
        work_(work),
        old_(work / "old"),
        new_(work / "new"),
        m_(std::move(manifest)),
        original_aside_(m_.originals.size()),
        fresh_aside_(m_.fresh.size()) {}

  // The copies as the change wrote them: the originals beside the table,
  // the new files in new/.
  void SetAsWritten() {
    for (const SwapFile& o : m_.originals) beside_[o.name] = {o.print, Who::kOriginal};
    std::fill(fresh_aside_.begin(), fresh_aside_.end(), true);
  }

  // Reads every file under a name the manifest gives. False when any is not
  // what the manifest says it is, or the work directory holds anything the
  // change did not put there.
  bool Survey() {
    if (!OnlyWhatTheChangeMade()) return false;
    Fingerprint print;
    for (size_t i = 0; i < m_.originals.size(); ++i) {
      const SwapFile& o = m_.originals[i];
      if (!LookBeside(o.name)) return false;
      if (const Found found = Look(old_ / o.name, print); found != Found::kNothing) {
        if (found != Found::kFile || print != o.print) return false;
        original_aside_[i] = true;
      }
    }
    for (size_t k = 0; k < m_.fresh.size(); ++k) {
      const SwapFile& n = m_.fresh[k];
      if (!LookBeside(n.placed)) return false;
      if (const Found found = Look(new_ / n.name, print); found != Found::kNothing) {
        if (found != Found::kFile || print != n.print) return false;
        fresh_aside_[k] = true;
      }
    }
    return true;
  }

  bool OriginalsWhole() const { return Whole(m_.originals, original_aside_, &SwapFile::name); }
  bool FreshWhole() const { return Whole(m_.fresh, fresh_aside_, &SwapFile::placed); }
  // Whether a new file that differs from what it replaces is beside the
  // table: the swap had passed its middle.
  bool FreshPlaced() const {
    for (const SwapFile& n : m_.fresh) {
      const int i = OriginalNamed(n.placed);
      if (Holds(n.placed, n.print) && !(i >= 0 && m_.originals[size_t(i)].print == n.print))
        return true;
    }
    return false;
  }

  // The rest of the swap: every original beside the table into old/ (the
  // table's own file first; a second name of one that is in old/ already
  // goes), then every new file from new/ beside the table (the table's own
  // file last). Each step is on the disk before the next, and is taken as
  // made once its rename is, so that a flush that fails leaves Back knowing
  // where each file is. With the originals no longer whole the new files are
  // the only copy of the table: they are copied in, not moved.
  void Forward(bool steps) {
    const bool sole = !OriginalsWhole();
    for (size_t i = 0; i < m_.originals.size(); ++i) {
      const SwapFile& o = m_.originals[i];
      if (!IsBeside(o.name, Who::kOriginal)) continue;  // gone, or serving the new table
      const int k = FreshPlacedAt(o.name);
      if (k >= 0 && m_.fresh[size_t(k)].print == o.print && !fresh_aside_[size_t(k)]) {
        beside_[o.name].who = Who::kEither;  // the new file's bytes, with no copy to take its place
        continue;
      }
      if (steps) Step("move old file");
      if (original_aside_[i]) {
        RemoveName(dir_ / o.name);
        beside_.erase(o.name);
        platform::SyncDirectory(dir_);
      } else {
        Rename(dir_ / o.name, old_ / o.name);
        original_aside_[i] = true;
        beside_.erase(o.name);
        SyncMove(dir_ / o.name, old_ / o.name);
      }
    }
    for (size_t k = m_.fresh.size(); k-- > 0;) {
      const SwapFile& n = m_.fresh[k];
      if (Holds(n.placed, n.print)) continue;
      if (beside_.count(n.placed) || !fresh_aside_[k]) throw InterruptedChange(db_, work_);
      if (steps) Step("move new file");
      if (sole) {
        CopyBeside(new_ / n.name, dir_ / n.placed, n.print);
        beside_[n.placed] = {n.print, Who::kFresh};
      } else {
        Rename(new_ / n.name, dir_ / n.placed);
        fresh_aside_[k] = false;
        beside_[n.placed] = {n.print, Who::kFresh};
        SyncMove(new_ / n.name, dir_ / n.placed);
      }
    }
  }

  // The swap undone: every new file beside the table back into new/ (the
  // table's own file first; a second name of one that is in new/ already
  // goes), then every original from old/ beside the table (the table's own
  // file last); as Forward, each step on the disk before the next, and with
  // the new files no longer whole the originals are copied in.
  void Back() {
    const bool sole = !FreshWhole();
    for (size_t k = 0; k < m_.fresh.size(); ++k) {
      const SwapFile& n = m_.fresh[k];
      if (!IsBeside(n.placed, Who::kFresh)) continue;  // gone, or serving the original
      const int i = OriginalNamed(n.placed);
      if (i >= 0 && m_.originals[size_t(i)].print == n.print && !original_aside_[size_t(i)]) {
        beside_[n.placed].who =
            Who::kEither;  // the original's bytes, with no copy to take its place
        continue;
      }
      if (fresh_aside_[k]) {
        RemoveName(dir_ / n.placed);
        beside_.erase(n.placed);
        platform::SyncDirectory(dir_);
      } else {
        Rename(dir_ / n.placed, new_ / n.name);
        fresh_aside_[k] = true;
        beside_.erase(n.placed);
        SyncMove(dir_ / n.placed, new_ / n.name);
      }
    }
    for (size_t i = m_.originals.size(); i-- > 0;) {
      const SwapFile& o = m_.originals[i];
      if (Holds(o.name, o.print)) continue;
      if (beside_.count(o.name) || !original_aside_[i]) throw InterruptedChange(db_, work_);
      if (sole) {
        CopyBeside(old_ / o.name, dir_ / o.name, o.print);
        beside_[o.name] = {o.print, Who::kOriginal};
      } else {
        Rename(old_ / o.name, dir_ / o.name);
        original_aside_[i] = false;
        beside_[o.name] = {o.print, Who::kOriginal};
        SyncMove(old_ / o.name, dir_ / o.name);
      }
    }
  }

 private:
  enum class Found { kNothing, kFile, kOther };

  // A file beside the table, and which family it serves: bytes that both
  // hold serve either where nothing tells which file it is (found so by the
  // recovery, or left so for want of a copy to take its place).
  enum class Who { kOriginal, kFresh, kEither };
  struct Beside {
    Fingerprint print;
    Who who = Who::kEither;
  };

  bool IsBeside(const fs::path& name, Who who) const {
    auto it = beside_.find(name);
    return it != beside_.end() && it->second.who == who;
  }

  // Puts a copy of `from` under `to` beside the table and leaves `from` as it
  // is: written into the work directory, flushed, then renamed into place, so
  // that a rename torn by a power cut cannot take a file's only copy.
  void CopyBeside(const fs::path& from, const fs::path& to, const Fingerprint& print) const {
    const std::vector<uint8_t> bytes = ReadAll(from);
    Fingerprint read{bytes.size(),
                     Crc32(0, reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    if (read != print) throw InterruptedChange(db_, work_);
    const fs::path copy = work_ / fs::path(kCopyName);
    WriteAll(copy, bytes);
    platform::SyncFile(copy);
    platform::SyncDirectory(work_);
    Rename(copy, to);
    SyncMove(copy, to);
  }

  bool Holds(const fs::path& name, const Fingerprint& print) const {
    auto it = beside_.find(name);
    return it != beside_.end() && it->second.print == print;
  }

  bool Whole(const std::vector<SwapFile>& family, const std::vector<bool>& aside,
             fs::path SwapFile::*beside) const {
    for (size_t i = 0; i < family.size(); ++i) {
      if (!aside[i] && !Holds(family[i].*beside, family[i].print)) return false;
    }
    return true;
  }

  int OriginalNamed(const fs::path& name) const {
    for (size_t i = 0; i < m_.originals.size(); ++i) {
      if (m_.originals[i].name == name) return int(i);
    }
    return -1;
  }
  int FreshPlacedAt(const fs::path& name) const {
    for (size_t k = 0; k < m_.fresh.size(); ++k) {
      if (m_.fresh[k].placed == name) return int(k);
    }
    return -1;
  }

  // What is under `p`: nothing, a regular file or a link to one (and what
  // it holds), or something else.
  static Found Look(const fs::path& p, Fingerprint& print) {
    const platform::EntryType type = platform::TypeOf(p);
    if (type == platform::EntryType::kMissing) return Found::kNothing;
    if (!IsFileOrLinkToOne(p, type)) return Found::kOther;
    print = FingerprintOf(p);
    return Found::kFile;
  }

  // Takes what is beside the table under `name` (once); false when it is
  // neither the original of that name nor the new file that takes it.
  bool LookBeside(const fs::path& name) {
    if (beside_.count(name)) return true;
    Fingerprint print;
    const Found found = Look(dir_ / name, print);
    if (found == Found::kNothing) return true;
    const int i = OriginalNamed(name), k = FreshPlacedAt(name);
    const bool original = found == Found::kFile && i >= 0 && m_.originals[size_t(i)].print == print;
    const bool fresh = found == Found::kFile && k >= 0 && m_.fresh[size_t(k)].print == print;
    if (original || fresh) {
      beside_[name] = {print, original && fresh ? Who::kEither
                              : original        ? Who::kOriginal
                                                : Who::kFresh};
    }
    return original || fresh;
  }

  // The work directory holds the manifest, old/ with originals and new/ with
  // new files, under their names, and nothing else.
  bool OnlyWhatTheChangeMade() const {
    for (const Entry& e : EntriesOf(work_)) {
      const fs::path name = e.path().filename();
      const bool made = name == kManifestName || name == kCopyName
                            ? IsFile(e)
                            : (name == "old" || name == "new") && IsDirectory(e);
      if (!made) return false;
    }
    for (const Entry& e : EntriesOf(old_)) {
      if (!IsFileOrLinkToOne(e.path(), e.type) || OriginalNamed(e.path().filename()) < 0) {
        return false;
      }
    }
    for (const Entry& e : EntriesOf(new_)) {
      auto named = [&](const SwapFile& n) { return n.name == e.path().filename(); };
      if (!IsFile(e) || std::none_of(m_.fresh.begin(), m_.fresh.end(), named)) return false;
    }
    return true;
  }

  fs::path db_, dir_, work_, old_, new_;
  Manifest m_;
  std::map<fs::path, Beside> beside_;  // what is beside the table under the manifest's names
  std::vector<bool> original_aside_, fresh_aside_;  // as m_.originals, m_.fresh
};

// What a work directory left by a change that was cut short calls for.
enum class Verdict {
  kRemove,   // nothing had moved, or the swap is complete: the work directory goes
  kForward,  // the rest of the swap
  kBack,     // the swap undone
  kRefuse,   // nothing can be proven: a person must look
};

struct Judgement {
  Verdict verdict = Verdict::kRefuse;
  std::optional<Swap> swap;  // for kForward and kBack
};

// A work directory without a manifest: this version's, cut short before its
// manifest (only new/ holds files, and none of them has moved), or one that
// an earlier version of this program left, whose copies nothing tells apart.
// That one may go only before its swap began (new files directly in the work
// directory, old/ empty) or after it ended (originals in old/, no new file
// left), and only when every file in it has one of its name beside the
// table.
bool LeftWithoutManifestCanGo(const fs::path& db, const fs::path& work) {
  auto beside = [&](const Entry& e) {
    return IsFile(e) && FindFileNoCase(db.parent_path(), e.path().filename()).has_value();
  };
  bool originals = false, fresh = false;
  for (const Entry& e : EntriesOf(work)) {
    const fs::path name = e.path().filename();
    if (name == "new" && IsDirectory(e)) continue;
    if (name == "old" && IsDirectory(e)) {
      for (const Entry& o : EntriesOf(e.path())) {
        if (!beside(o)) return false;
        originals = true;
      }
      continue;
    }
    if (!beside(e)) return false;
    fresh = true;
  }
  return !(originals && fresh);
}

// Reads what the work directory of `db` holds (never changes anything).
Judgement Judge(const fs::path& db, const fs::path& work) {
  const fs::path manifest = work / kManifestName;
  if (platform::TypeOf(manifest) == platform::EntryType::kMissing) {
    return {LeftWithoutManifestCanGo(db, work) ? Verdict::kRemove : Verdict::kRefuse, {}};
  }
  std::optional<Manifest> listed = DecodeManifest(ReadAll(manifest));
  if (!listed) {
    // Cut short by a power cut as it was written, before the first move: old/
    // is empty then.
    return {EntriesOf(work / "old").empty() ? Verdict::kRemove : Verdict::kRefuse, {}};
  }
  Judgement j;
  j.swap.emplace(db, work, std::move(*listed));
  Swap& swap = *j.swap;
  if (!swap.Survey()) return {};
  // The originals go back while the new files have not begun to move in,
  // and the rest of the new ones follow once one has; whichever family is
  // whole when the other is not.
  const bool originals = swap.OriginalsWhole(), fresh = swap.FreshWhole();
  if (fresh && (swap.FreshPlaced() || !originals)) {
    j.verdict = Verdict::kForward;
  } else if (originals) {
    j.verdict = Verdict::kBack;
  } else {
    return {};
  }
  return j;
}

// Removes the work directory of a change once the table's directory holds a
// whole family on the disk: old/ and new/, then (once their removal is on the
// disk) the manifest with the directory, so that the disk never holds copies
// the manifest listed without it. A removal that fails is tried once more
// (on Windows a virus scanner often holds a file that has just moved). A
// flush that fails is not (a second one may succeed with nothing written),
// and the removal goes on, the table being whole on the disk: should a power
// cut then leave old/ or new/ without the manifest, the next recovery removes
// them when every file of old/ has one of its name beside the table, and
// refuses otherwise.
void RemoveWorkDirectory(const fs::path& work) {
  auto twice = [](const fs::path& p) {
    std::error_code ec;
    RemoveAll(p, ec);
    if (ec) RemoveAll(p);
  };
  twice(work / "old");
  twice(work / "new");
  twice(work / fs::path(kCopyName));
  try {
    platform::SyncDirectory(work);
  } catch (const FileError&) {
  }
  twice(work);
}

// The layout of the rebuilt table: the old one's, at the level the writer
// writes (level 3 tables become 4.0) and with the same block size, whatever
// the rules for new tables say about it.
TableLayout RebuiltLayout(const TableHeader& old, const std::vector<fs::path>& family) {
  TableLayout layout;
  layout.file_version = LevelToWrite(old.file_version);
  layout.block_size = static_cast<int>(old.BlockSize());
  layout.keep_geometry = true;
  layout.code_page = old.code_page;
  layout.sort_order = old.sort_order_id;
  layout.fields = old.fields;
  layout.key_fields = old.key_fields;
  layout.indexes = IndexesOf(family, old);
  return layout;
}

// The work directory is the change's own: one that is a link is never read,
// moved into or removed through.
void RefuseLinkedWorkDirectory(const fs::path& db, const fs::path& work) {
  if (platform::TypeOf(work) != platform::EntryType::kLink) return;
  throw TableError(PathToUtf8(work), "is a link where the change of " + PathToUtf8(db) +
                                         " keeps its work directory; it is never used");
}

}  // namespace

void SetRestructureStepHook(std::function<void(const std::string&)> hook) {
  StepHook() = std::move(hook);
}

void CheckCanAddTextColumn(const fs::path& given) {
  const fs::path db = FileAsOnDisk(given);
  const std::string table = PathToUtf8(db);
  TableHeader h = LoadTableHeader(db);
  if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
    throw DamagedError(table, "not a table file");
  }
  if (h.IsEncrypted())
    throw TableError(table, "table is password protected", ErrorKind::kPasswordProtected);
  if (!FindSortOrder(h.sort_order_id)) {
    throw TableError(table,
                     "sort order \"" + h.sort_order_id +
                         "\" is not known to this engine; the table cannot be rebuilt",
                     ErrorKind::kUnknownSortOrder);
  }
  TableLayout layout = RebuiltLayout(h, FamilyFiles(db));
  bool text_key = false;
  for (int i = 0; i < h.key_fields; ++i) {
    text_key = text_key || h.fields[static_cast<size_t>(i)].type == FieldType::kAlpha;
  }
  for (const IndexLayout& index : layout.indexes) {
    for (const std::string& name : index.fields) {
      for (const FieldDesc& f : h.fields) {
        text_key = text_key || (SameText(f.name, name) && f.type == FieldType::kAlpha);
      }
    }
  }
  if (text_key && !Collation::Find(h.sort_order_id)) {
    throw TableError(table,
                     "sort order \"" + h.sort_order_id +
                         "\" is not known to this engine; its text keys cannot be written",
                     ErrorKind::kUnknownSortOrder);
  }
  const fs::path work = WorkDirectory(db);
  RefuseLinkedWorkDirectory(db, work);
  if (platform::TypeOf(work) != platform::EntryType::kMissing &&
      Judge(db, work).verdict == Verdict::kRefuse) {
    throw InterruptedChange(db, work);
  }
}

void RecoverInterruptedChange(const fs::path& given) {
  // The table's own file may be missing (moved out when the change was cut
  // short); then the name is taken as given.
  const fs::path db = FileAsOnDisk(given);
  const std::string table = PathToUtf8(db);
  const fs::path work = WorkDirectory(db);
  RefuseLinkedWorkDirectory(db, work);
  if (platform::TypeOf(work) == platform::EntryType::kMissing) return;
  try {
    // A process that was killed may have left its last steps in the system's
    // cache only: they are on the disk before anything is decided on them.
    for (const fs::path& d : {db.parent_path(), work, work / "old", work / "new"}) {
      if (platform::TypeOf(d) == platform::EntryType::kDirectory) platform::SyncDirectory(d);
    }
    Judgement j = Judge(db, work);
    if (j.verdict == Verdict::kRefuse) throw InterruptedChange(db, work);
    if (j.verdict == Verdict::kForward) j.swap->Forward(false);
    if (j.verdict == Verdict::kBack) j.swap->Back();
  } catch (const FileError& e) {
    throw FileError(
        e.file(),
        "an earlier change of " + table + " was interrupted and cannot be finished: " + e.reason(),
        e.kind(), e.cause());
  }
  // The table's directory holds a whole family, on the disk; what the work
  // directory still holds are spare copies.
  try {
    RemoveWorkDirectory(work);
  } catch (const FileError& e) {
    throw FileError(e.file(), e.kind(),
                    "the leftover work directory of " + table + " cannot be removed", e.cause());
  }
}

void AddTextColumn(const fs::path& given, const std::string& column, int size) {
  fs::path db = FileAsOnDisk(given);
  if (size < 1 || size > 255)
    throw TableError(PathToUtf8(db), "a text column takes 1 to 255 bytes");
  if (platform::TypeOf(WorkDirectory(db)) != platform::EntryType::kMissing) {
    // Put right first, before anything of the table is read.
    RecoverInterruptedChange(db);
    db = FileAsOnDisk(given);
  }
  const std::string table = PathToUtf8(db);

  // The rows are read as they are copied, so that memory does not grow with
  // the table; the reader lets go of the original before the swap moves it.
  std::optional<TableReader> original(std::in_place, db);
  const TableHeader old_header = original->header();
  if (old_header.file_type != FileType::kKeyedTable &&
      old_header.file_type != FileType::kUnkeyedTable) {
    throw DamagedError(table, "not a table file");
  }
  for (const FieldDesc& f : old_header.fields) {
    if (SameText(f.name, column)) throw TableError(table, "Field '" + column + "' exists already");
  }
  const std::vector<fs::path> family = FamilyFiles(db);
  const fs::path dir = db.parent_path();
  const fs::path work = WorkDirectory(db);
  const fs::path old_dir = work / "old", new_dir = work / "new";

  std::optional<Swap> swap;       // once its manifest is on the disk
  bool reading_original = false;  // an error there is the original's own
  try {
    Step("create work directory");
    platform::MakeDirectory(work);  // the run's own: never one that is there, nor a link
    platform::MakeDirectory(old_dir);
    platform::MakeDirectory(new_dir);

    TableLayout layout = RebuiltLayout(old_header, family);
    FieldDesc added;
    added.name = column;
    added.type = FieldType::kAlpha;
    added.size = static_cast<uint8_t>(size);
    layout.fields.push_back(added);

    const fs::path new_db = new_dir / db.filename();
    Step("create table");
    CreateTable(new_db, layout);

    // The .VAL goes in before the rows so the writer keeps it in step.
    for (const fs::path& p : family) {
      if (!SameText(PathToUtf8(p.extension()), ".VAL")) continue;
      Step("write validity file");
      WriteAll(new_dir / p.filename(), ExtendValidity(ReadAll(p), p, LoadTableHeader(new_db)));
    }

    {
      TableWriter writer(new_db);
      std::vector<Value> row;
      for (;;) {
        reading_original = true;
        if (!original->Next()) break;
        row.clear();
        for (size_t i = 0; i < old_header.fields.size(); ++i) row.push_back(original->field(i));
        reading_original = false;
        Step("copy row");
        row.emplace_back();
        writer.InsertRecord(row);  // the values it stored are not read back
      }
      reading_original = false;
      original.reset();
      // Here, not in the destructor, which could not tell that the new table
      // never reached the disk.
      writer.Flush();
    }

    // Keep the AutoInc counter (rows deleted before keep their numbers used)
    // and the header bytes whose meaning we do not own: 0x55 (set by BDE on
    // some tables with referential integrity) and 0x6C-0x6D.
    Step("keep autoincrement counter");
    {
      // Through the new table's state, as its writer left it.
      std::shared_ptr<TableFile> fresh = TableFile::Open(new_db, SharedFile::Access::kReadWrite);
      TableHeader& nh = fresh->header();
      bool changed = false;
      auto keep = [&](auto& field, auto value) {
        changed = changed || field != value;
        field = value;
      };
      keep(nh.autoinc, std::max(nh.autoinc, old_header.autoinc));
      keep(nh.flags_55, old_header.flags_55);
      if (old_header.HasDataHeader() && nh.HasDataHeader()) {
        keep(nh.bytes_6c[0], old_header.bytes_6c[0]);
        keep(nh.bytes_6c[1], old_header.bytes_6c[1]);
      }
      if (changed) {
        fresh->WriteHeader();
        fresh->blocks().Flush();
      }
    }

    // Every new file and its name on the disk before the manifest, so that a
    // manifest on the disk always lists a new family that is there whole.
    Step("sync new files");
    for (const fs::path& p : FilesIn(new_dir)) platform::SyncFile(p);
    platform::SyncDirectory(new_dir);

    // The manifest, and the names of the work directory and of what it
    // holds, on the disk before the first move.
    Step("write manifest");
    Manifest manifest = ListSwap(db, family, new_dir);
    const fs::path listed = work / fs::path(kManifestName);
    const std::string text = EncodeManifest(manifest);
    WriteAll(listed, std::vector<uint8_t>(text.begin(), text.end()));
    platform::SyncFile(listed);
    platform::SyncDirectory(work);
    platform::SyncDirectory(dir);

    swap.emplace(db, work, std::move(manifest));
    swap->SetAsWritten();
    swap->Forward(true);
  } catch (const std::exception& e) {
    // Once moves began, they are undone, each on the disk before the next;
    // then nothing of the work is left. Should a move back fail, the work
    // directory stays, as it may hold an original.
    if (swap) {
      try {
        swap->Back();
      } catch (const std::exception&) {
        throw TableError(table,
                         "adding column " + column +
                             " failed and its files could not all be "
                             "moved back; the originals are in " +
                             PathToUtf8(old_dir) + ": " + e.what(),
                         ErrorKind::kInterruptedChange)
            .Naming({PathToUtf8(old_dir)});
      }
    }
    try {
      RemoveWorkDirectory(work);
    } catch (const FileError&) {
    }
    if (reading_original) throw;
    // The kind and the system's reason of what failed go with the table's
    // name, for whoever tells the user in other words.
    // A refusal of the system names the file it refused.
    const std::string what = "adding column " + column + " failed, table unchanged: ";
    if (const auto* fe = dynamic_cast<const FileError*>(&e)) {
      throw FileError(fe->file(), what + fe->what(), fe->kind(), fe->cause());
    }
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
      throw FileError(PathToUtf8(fe->path1()), what + fe->what(), ErrorKind::kRename, fe->code());
    }
    if (const auto* te = dynamic_cast<const TableError*>(&e)) {
      throw TableError(table, what + te->what(), te->kind(), te->cause());
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) throw;
    throw TableError(table, what + e.what());
  }
  // The new table is in place, on the disk; the work directory holds spare
  // copies of the originals. Should it not go, it stays, and the next change
  // of the table removes it.
  try {
    RemoveWorkDirectory(work);
  } catch (const FileError&) {
  }
}

}  // namespace lumo
