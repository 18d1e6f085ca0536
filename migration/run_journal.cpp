/*
 * Keeps an on-disk record with which an unfinished run can be undone. Begin copies the system
 * tables' files into a directory under a preparing name, syncs it and renames it into place;
 * WillCreate then adds the name of each directory about to be made. Commit or Undo ends the
 * record, and both delete kayit.txt before the rest, because its presence alone makes the
 * directory count as a record to undo. RecoverInterrupted has to run before a new Begin: it clears
 * a half-made or finished record, and otherwise rebuilds the journal with Open and calls Undo.
 */
#include "migration/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "migration/file_system.h"
#include "migration/messages.h"
#include "tables/format/codepage.h"
#include "tables/storage/durability.h"
#include "tables/storage/error.h"
#include "tables/storage/file_faults.h"
#include "tables/storage/file_lookup.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

constexpr char kRecordName[] = "kayit.txt";
constexpr char kCreatedName[] = "klasorler.txt";
constexpr char kCopiesName[] = "yedek";
constexpr char kNoteName[] = "OKUBENI.txt";
// Open compares the first line with this text exactly, so changing it makes it refuse records
// already on a disk.
constexpr char kHeader[] = "Lumo EX geri alma kaydı 1";
constexpr char kEnd[] = "son";

// The system tables a run writes; every file of their families is kept.
constexpr const char* kFamilies[] = {"Kblg", "Users", "UserRights", "ref_Users"};

constexpr char kNote[] =
    "\xEF\xBB\xBF"
    "Bu klasör, yarım kalan bir Lumo EX aktarımının geri alma kaydıdır.\r\n"
    "\r\n"
    "Aktarım bitmeden durdu (hata, elektrik kesintisi ya da kapatılan program).\r\n"
    "Lumo EX'i aynı v6x ve v7x kurulum dizinleriyle yeniden başlatın: önce bu\r\n"
    "kayıttaki değişiklikler geri alınır, v7x kurulumu aktarımdan önceki haline\r\n"
    "döner ve aktarım baştan yapılır.\r\n"
    "\r\n"
    "Bu klasörü silmeyin ve içindekileri değiştirmeyin.\r\n";

[[noreturn]] void Fail(const fs::path& file, ErrorKind kind, const std::string& what,
                       const std::error_code& ec) {
  throw FileError(PathToUtf8(file), kind, what, ec);
}

// Has to be called right after the failing call, before another library call can change errno.
std::error_code Errno() { return std::error_code(errno, std::generic_category()); }

std::FILE* OpenFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::string ReadWhole(const fs::path& path) {
  // An error from FileFault stands for the operation's own error: the operation is not tried, and
  // the caller gets the same exception as for a refusal by the system.
  if (std::error_code fault = FileFault(FileOp::kOpen, path))
    Fail(path, ErrorKind::kOpen, "cannot be opened", fault);
  std::FILE* f = OpenFile(path, "rb");
  if (!f) Fail(path, ErrorKind::kOpen, "cannot be opened", Errno());
  AfterFileOperation();
  std::string bytes;
  if (std::error_code fault = FileFault(FileOp::kRead, path)) {
    std::fclose(f);
    Fail(path, ErrorKind::kRead, "read error", fault);
  }
  char buffer[1 << 16];
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart
  // afterwards.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
  const bool failed = std::ferror(f);
  // Taken before fclose, which may change errno; it means something only when `failed` is set.
  const std::error_code reason = Errno();
  std::fclose(f);
  if (failed) Fail(path, ErrorKind::kRead, "read error", reason);
  return bytes;
}

// Writes all of `bytes` to `f` at its position, or fails naming `path`.
void WriteAllTo(std::FILE* f, const fs::path& path, std::string_view bytes) {
  if (bytes.empty()) return;  // nothing to write: no write
  // From here a failure closes `f` before it throws. On success `f` stays open and the caller
  // closes it.
  std::error_code failed = FileFault(FileOp::kWrite, path);
  while (!failed && !bytes.empty()) {
    // The limit may allow only part of the bytes and then name an error. With 10 bytes left, a cut
    // of 4 and `then_fail` set, 4 bytes are written and flushed, 6 remain, and the loop ends in
    // the failure.
    const FileWriteCut cut = FileWriteLimit(bytes.size());
    const size_t put = std::fwrite(bytes.data(), 1, cut.bytes, f);
    if (put != cut.bytes || std::fflush(f) != 0) {
      failed = Errno();
      break;
    }
    bytes.remove_prefix(put);
    failed = cut.then_fail;
  }
  if (!failed && std::fflush(f) != 0) failed = Errno();
  if (failed) {
    std::fclose(f);
    Fail(path, ErrorKind::kWrite, "write failed", failed);
  }
}

// Writes `bytes` over the start of `path` (made when missing) and cuts it to
// their length: an existing file keeps its identity, and with it whatever
// other handles (the run's lock) hold on it.
void WriteInPlace(const fs::path& path, std::string_view bytes, bool existing) {
  if (std::error_code fault = FileFault(FileOp::kOpen, path)) {
    Fail(path, ErrorKind::kOpen, "cannot be opened for writing", fault);
  }
  // "r+b" opens the file without emptying or replacing it. Only when that gives no file does "wb"
  // make one, and then FileCreated is told.
  std::FILE* f = existing ? OpenFile(path, "r+b") : nullptr;
  if (!f) {
    f = OpenFile(path, "wb");
    if (f) FileCreated(path);
  }
  if (!f) Fail(path, ErrorKind::kOpen, "cannot be opened for writing", Errno());
  AfterFileOperation();
  WriteAllTo(f, path, bytes);
  std::fclose(f);
  AfterFileOperation();
  std::error_code ec;
  // Writing over a longer file leaves its old tail: 200 bytes over a file of 300 still make 300,
  // so it is cut to 200. When the sizes agree nothing is cut.
  if (fs::file_size(path, ec) != bytes.size() || ec) {
    if (std::error_code truncate_fault = FileFault(FileOp::kTruncate, path)) {
      Fail(path, ErrorKind::kShorten, "cannot be shortened", truncate_fault);
    }
    fs::resize_file(path, bytes.size(), ec);
    if (ec) Fail(path, ErrorKind::kShorten, "cannot be shortened", ec);
    AfterFileOperation();
  }
}

void WriteNew(const fs::path& path, std::string_view bytes) { WriteInPlace(path, bytes, false); }

void Append(const fs::path& path, std::string_view bytes) {
  if (std::error_code fault = FileFault(FileOp::kOpen, path)) {
    Fail(path, ErrorKind::kOpen, "cannot be opened for writing", fault);
  }
  std::FILE* f = OpenFile(path, "ab");
  if (!f) Fail(path, ErrorKind::kOpen, "cannot be opened for writing", Errno());
  AfterFileOperation();
  WriteAllTo(f, path, bytes);
  std::fclose(f);
  AfterFileOperation();
}

void MakeDirectory(const fs::path& path) {
  if (std::error_code fault = FileFault(FileOp::kCreateDirectory, path)) {
    Fail(path, ErrorKind::kCreateDirectory, "cannot be created", fault);
  }
  std::error_code ec;
  // create_directory returns false without an error when the directory is already there. That
  // counts as a failure here, so a leftover directory is never taken over with its contents.
  if (!fs::create_directory(path, ec) || ec) {
    Fail(path, ErrorKind::kCreateDirectory, "cannot be created",
         ec ? ec : std::make_error_code(std::errc::file_exists));
  }
  AfterFileOperation();
}

void RemoveEntry(const fs::path& path) {
  if (std::error_code fault = FileFault(FileOp::kRemove, path))
    Fail(path, ErrorKind::kRemove, "cannot be removed", fault);
  std::error_code ec;
  // Removing an entry that is already gone gives no error, so a removal can be repeated after an
  // interruption.
  fs::remove(path, ec);
  if (ec == std::errc::permission_denied) {
    // A template copied from read-only media keeps its read-only mark on
    // Windows, which then refuses to delete it.
    std::error_code perms_ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, perms_ec);
    ec.clear();
    fs::remove(path, ec);
  }
  if (ec) Fail(path, ErrorKind::kRemove, "cannot be removed", ec);
  AfterFileOperation();
}

// Removes a directory with everything in it, deepest first.
void RemoveTree(const fs::path& dir) {
  std::error_code ec;
  // The entries are collected before the first removal, so that deleting them does not disturb the
  // directory iteration.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) Fail(dir, ErrorKind::kListDirectory, "cannot be read", ec);
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    std::error_code type_ec;
    // symlink_status does not follow links: a link to a directory is removed as a link, and what
    // it points to stays untouched.
    if (fs::symlink_status(entry, type_ec).type() == fs::file_type::directory) {
      RemoveTree(entry);
    } else {
      RemoveEntry(entry);
    }
  }
  RemoveEntry(dir);
}

void RenameEntry(const fs::path& from, const fs::path& to) {
  if (std::error_code fault = FileFault(FileOp::kRename, from, to)) {
    Fail(from, ErrorKind::kRename, "cannot be renamed to " + PathToUtf8(to.filename()), fault);
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) Fail(from, ErrorKind::kRename, "cannot be renamed to " + PathToUtf8(to.filename()), ec);
  AfterFileOperation();
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself, so a link whose target is gone still exists here.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string Utf8Name(const fs::path& p) { return PathToUtf8(p.filename()); }

fs::path FromUtf8(const std::string& name) {
  // Going through char8_t makes the path read the bytes as UTF-8 whatever the system's code page
  // is.
  return fs::path(std::u8string(name.begin(), name.end()));
}

// The files of the system directory that belong to one of the families.
std::vector<fs::path> FamilyFiles(const fs::path& system_dir,
                                  const std::vector<std::string>& families) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(system_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // Only the name without its extension is compared, so Kblg.DB and any other Kblg file with a
    // different extension belong to the same family.
    const std::u16string stem = TextFromPath(it->path().stem());
    for (const std::string& family : families) {
      if (SameFileName(stem, Utf8ToUtf16(family))) files.push_back(it->path());
    }
  }
  if (ec) Fail(system_dir, ErrorKind::kListDirectory, "cannot be read", ec);
  // The system lists a directory in no fixed order; sorting gives the record and the undo a
  // repeatable one.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    // The text "a\nb" gives only "a". A name whose append was cut short is therefore dropped
    // instead of being taken for a shorter name.
    lines.push_back(text.substr(at, end - at));
  }
  return lines;  // a last line without its line break was never finished
}

// A name read back from the record must still name an entry right inside its
// directory.
bool PlainName(const std::string& name) { return IsPlainName(Utf8ToUtf16(name)); }

}  // namespace

// Has to finish before the first change to the system tables, since the copies taken here are the
// state Undo brings back. When it returns, the record is in place and synced; when it throws, the
// system tables are unchanged.
RunJournal RunJournal::Begin(const fs::path& target_root, const fs::path& system_dir,
                             const Origin& origin) {
  RunJournal j;
  j.target_root_ = target_root;
  j.system_dir_ = system_dir;
  j.dir_ = target_root / fs::path(kDirectoryName);
  j.origin_ = origin;
  j.families_.assign(std::begin(kFamilies), std::end(kFamilies));

  const fs::path preparing = target_root / fs::path(kPreparingName);
  if (Exists(preparing)) RemoveTree(preparing);  // never put in place: nothing it covers happened
  MakeDirectory(preparing);
  try {
    const fs::path copies = preparing / kCopiesName;
    MakeDirectory(copies);
    // Each line is a key, one space and a value that runs to the line's end, as Open splits it. A
    // new key has to be added to Open too, which refuses keys it does not know.
    std::string record = std::string(kHeader) + "\n";
    record += "başlangıç " + origin.started + "\n";
    record += "bilgisayar " + origin.computer + "\n";
    record += "süreç " + origin.process + "\n";
    record += "eski " + origin.legacy_root + "\n";
    for (const std::string& family : j.families_) record += "aile " + family + "\n";
    for (const fs::path& file : FamilyFiles(system_dir, j.families_)) {
      const std::string bytes = ReadWhole(file);
      const fs::path copy = copies / file.filename();
      WriteNew(copy, bytes);
      SyncFile(copy);
      j.copies_.push_back({Utf8Name(file), bytes.size()});
      // The size is that of the bytes just copied, so Undo can tell a short copy. A Kblg.DB of
      // 2048 bytes gives "yedek 2048 Kblg.DB".
      record += "yedek " + std::to_string(bytes.size()) + " " + Utf8Name(file) + "\n";
    }
    record += std::string(kEnd) + "\n";
    WriteNew(preparing / kCreatedName, "");
    WriteNew(preparing / kNoteName, kNote);
    WriteNew(preparing / kRecordName, record);
    // All contents are synced before the rename, so the final name cannot come to stand for a
    // record whose files had not yet reached the disk.
    for (const char* name : {kCreatedName, kNoteName, kRecordName}) SyncFile(preparing / name);
    SyncDirectory(copies);
    SyncDirectory(preparing);
    // From this rename on, the next start undoes the run; before it, the next start just deletes
    // the preparing directory.
    RenameEntry(preparing, j.dir_);
  } catch (...) {
    try {
      RemoveTree(preparing);
    } catch (...) {
      // The next run removes it: it was never put in place.
    }
    // Rethrows the first failure; one met while cleaning up has been dropped by the inner handler.
    throw;
  }
  try {
    SyncDirectory(target_root);
  } catch (...) {
    // In place, but not known to be on the disk: nothing has been written
    // under it yet, so it goes again (or the next run undoes nothing).
    try {
      RemoveTree(j.dir_);
    } catch (...) {
    }
    throw;
  }
  return j;
}

// Call this before making the directory. The name is synced first, so a stop in between leaves at
// worst a name without a directory, which Undo skips, and not a directory that no record names.
void RunJournal::WillCreate(const fs::path& dir) {
  const std::string name = Utf8Name(dir);
  Append(dir_ / kCreatedName, name + "\n");
  SyncFile(dir_ / kCreatedName);
  created_.push_back(name);
}

void RunJournal::Commit() {
  // This is the commit point. Were the tree deleted with the record still in it, a stop halfway
  // could leave a record whose copies are gone. A failure up to the sync below reaches the caller;
  // later ones do not.
  RemoveEntry(dir_ / kRecordName);
  SyncDirectory(dir_);
  // The run is complete. The rest of the directory is a finished run's.
  try {
    RemoveTree(dir_);
    SyncDirectory(target_root_);
  } catch (const std::exception&) {
    // Removed by the next run, before anything else.
  }
}

// Can be started again after a stop at any step, because the record stays until everything is
// restored: removed directories are skipped and files already equal to their copies are left
// alone.
RunJournal::Undone RunJournal::Undo() {
  Undone undone;
  // Every copy is there and whole before anything changes, so that an undo
  // that cannot finish leaves the target as the run left it.
  const fs::path copies = dir_ / kCopiesName;
  for (const Copy& c : copies_) {
    const fs::path copy = copies / FromUtf8(c.name);
    std::error_code ec;
    const uintmax_t size = fs::file_size(copy, ec);
    if (ec || size != c.size) {
      // A copy whose size cannot be read is reported with the system's error, one of the wrong
      // size as damage.
      if (ec) throw FileError(PathToUtf8(copy), ErrorKind::kRead, "the copy in the record", ec);
      throw DamagedError(PathToUtf8(copy), "the copy in the record is not whole (" +
                                               std::to_string(size) + " of " +
                                               std::to_string(c.size) + " bytes)");
    }
  }
  // The company directories first: the record names only those the run made.
  for (const std::string& name : created_) {
    const fs::path dir = system_dir_ / FromUtf8(name);
    // The name is recorded before its directory is made, and an earlier undo may have removed it,
    // so a missing one is no error and is not counted.
    if (!Exists(dir)) continue;
    RemoveTree(dir);
    ++undone.removed_companies;
  }
  // The system tables as they were, byte for byte.
  for (const fs::path& file : FamilyFiles(system_dir_, families_)) {
    const std::string name = Utf8Name(file);
    const bool kept =
        std::any_of(copies_.begin(), copies_.end(), [&](const Copy& c) { return c.name == name; });
    // A family file without a copy was not there when the run began. If only Kblg.DB was copied
    // and a Kblg.PX is found now, Kblg.PX is removed.
    if (!kept) {
      RemoveEntry(file);
      ++undone.removed_files;
    }
  }
  for (const Copy& c : copies_) {
    const fs::path copy = copies / FromUtf8(c.name), file = system_dir_ / FromUtf8(c.name);
    const std::string bytes = ReadWhole(copy);
    // The first pass compared only the sizes on disk; this checks the bytes actually read, before
    // they go over the table.
    if (bytes.size() != c.size) {
      throw DamagedError(PathToUtf8(copy), "the copy in the record is not whole (" +
                                               std::to_string(bytes.size()) + " of " +
                                               std::to_string(c.size) + " bytes)");
    }
    if (Exists(file) && ReadWhole(file) == bytes) continue;
    // Passing true writes over the present file instead of replacing it; a file that has vanished
    // is made anew.
    WriteInPlace(file, bytes, true);
    SyncFile(file);
    ++undone.restored_files;
  }
  // Removals and restored files have to be on the disk before the record goes, since without it
  // nothing could repeat them.
  SyncDirectory(system_dir_);
  // The undo is complete: the record goes.
  RemoveEntry(dir_ / kRecordName);
  SyncDirectory(dir_);
  // If this is interrupted, what remains has no kayit.txt, and RecoverInterrupted clears it as a
  // leftover without undoing again.
  RemoveTree(dir_);
  SyncDirectory(target_root_);
  return undone;
}

// Only reads: it rebuilds the journal from disk and refuses the whole record at the first line it
// does not understand, so Undo never acts on half of one.
RunJournal RunJournal::Open(const fs::path& target_root) {
  RunJournal j;
  j.target_root_ = target_root;
  j.system_dir_ = ResolvePath(target_root, u"dbs");
  j.dir_ = target_root / fs::path(kDirectoryName);
  const fs::path record_file = j.dir_ / kRecordName;
  const std::vector<std::string> lines = Lines(ReadWhole(record_file));
  // Always throws, and the code after each call relies on that: the empty check, for one, has to
  // stop before front() and back() are used.
  auto refuse = [&](const std::string& why) -> void {
    throw ExplainedError(PathToUtf8(record_file),
                         messages::FillUtf8(messages::kRecordUnreadable, {why}));
  };
  if (lines.empty() || lines.front() != kHeader) refuse("başlık yok");
  if (lines.back() != kEnd) refuse("sonu yok");
  // Skips the header and the end line, both checked above: of 5 lines, those at 1 to 3 are read.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t space = line.find(' ');
    if (space == std::string::npos) refuse("bilinmeyen satır");
    // Only the first space separates, so values may hold spaces. "yedek 2048 Kblg.DB" gives the
    // key "yedek" and the value "2048 Kblg.DB", which is split once more below.
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "başlangıç") {
      j.origin_.started = value;
    } else if (key == "bilgisayar") {
      j.origin_.computer = value;
    } else if (key == "süreç") {
      j.origin_.process = value;
    } else if (key == "eski") {
      j.origin_.legacy_root = value;
    } else if (key == "aile") {
      if (!PlainName(value)) refuse("geçersiz tablo adı");
      j.families_.push_back(value);
    } else if (key == "yedek") {
      // "yedek SIZE NAME"
      const size_t gap = value.find(' ');
      // `gap` is also the number of digits. Any number of 19 digits fits in 64 unsigned bits,
      // while one of 20 might not, so the sum below cannot overflow.
      if (gap == std::string::npos || gap == 0 || gap > 19) refuse("geçersiz yedek satırı");
      Copy c;
      c.name = value.substr(gap + 1);
      for (char d : value.substr(0, gap)) {
        if (d < '0' || d > '9') refuse("geçersiz yedek satırı");
        c.size = c.size * 10 + uint64_t(d - '0');
      }
      // Undo joins this name to the system directory and writes there, so a name that leads
      // elsewhere has to be refused here.
      if (!PlainName(c.name)) refuse("geçersiz yedek satırı");
      j.copies_.push_back(std::move(c));
    } else {
      refuse("bilinmeyen satır");
    }
  }
  const fs::path created = j.dir_ / kCreatedName;
  if (Exists(created)) {
    for (const std::string& name : Lines(ReadWhole(created))) {
      if (name.empty()) continue;
      // Undo deletes the whole tree under each of these names, so the same check on the name
      // matters even more here.
      if (!PlainName(name)) refuse("geçersiz klasör adı");
      j.created_.push_back(name);
    }
  }
  return j;
}

std::optional<RunJournal::Recovered> RunJournal::RecoverInterrupted(const fs::path& target_root) {
  const fs::path preparing = target_root / fs::path(kPreparingName);
  if (Exists(preparing)) {
    // A preparing directory never came into force, so it is deleted without undoing anything.
    RemoveTree(preparing);
    SyncDirectory(target_root);
  }
  const fs::path dir = target_root / fs::path(kDirectoryName);
  if (!Exists(dir)) return std::nullopt;
  // Commit and Undo both delete kayit.txt first once their work is done, so without it there is
  // nothing to undo.
  if (!Exists(dir / kRecordName)) {
    // Past its commit point: a finished run's leftover.
    RemoveTree(dir);
    SyncDirectory(target_root);
    return std::nullopt;
  }
  RunJournal j = Open(target_root);
  Recovered r{j.origin_, {}};
  r.undone = j.Undo();
  return r;
}

// Changes nothing on the disk. A record that cannot be read gives the same empty answer as a
// missing one, whereas RecoverInterrupted throws for it.
std::optional<RunJournal::Origin> RunJournal::ReadOrigin(const fs::path& target_root) {
  const fs::path dir = target_root / fs::path(kDirectoryName);
  if (!Exists(dir / kRecordName)) return std::nullopt;
  try {
    return Open(target_root).origin_;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace lumo
