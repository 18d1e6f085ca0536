#include "migration/run/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

constexpr char kRecordName[] = "kayit.txt";
constexpr char kCreatedName[] = "klasorler.txt";
constexpr char kCopiesName[] = "yedek";
constexpr char kNoteName[] = "OKUBENI.txt";
// Version 2 escapes its values (Escaped); version 1 wrote them as they were.
constexpr char kHeader[] = "Lumo EX geri alma kaydı 2";
constexpr char kHeaderUnescaped[] = "Lumo EX geri alma kaydı 1";
constexpr char kEnd[] = "son";

// The system tables a run writes; every file of their families is kept.
constexpr const char* kFamilies[] = {"Kblg", "Users", "UserRights", "ref_Users"};

// The note beside the record (messages::kRecordNote), after a byte-order
// mark so that Notepad reads it as UTF-8.
std::string Note() { return "\xEF\xBB\xBF" + Utf16ToUtf8(messages::kRecordNote); }

// The record's words: its keys, one a line before the value. They are the
// record's format, read by the next run (of whichever version): never
// reworded.
namespace keys {
constexpr std::string_view kStarted = "başlangıç";
constexpr std::string_view kComputer = "bilgisayar";
constexpr std::string_view kProcess = "süreç";
constexpr std::string_view kLegacy = "eski";
constexpr std::string_view kFamily = "aile";
constexpr std::string_view kCopy = "yedek";
}  // namespace keys

std::string ReadWhole(const fs::path& path) { return platform::ReadWholeFile(path); }

void WriteNew(const fs::path& path, std::string_view bytes) {
  platform::WriteNewFile(path, bytes, false);
}

bool Exists(const fs::path& path) {
  return platform::TypeOf(path) != platform::EntryType::kMissing;
}

// The record's folders are the run's own: one that is a link (a technician's
// or anyone's) is never read, written or removed through, and what is not a
// folder is nobody's to remove; the run refuses instead, naming it.
void RefuseOtherThanFolder(const fs::path& path) {
  switch (platform::TypeOf(path)) {
    case platform::EntryType::kMissing:
    case platform::EntryType::kDirectory:
      return;
    case platform::EntryType::kLink:
      throw ExplainedError(
          PathToUtf8(path),
          messages::FillUtf8(messages::kOwnPathIsLink, {Utf16ToUtf8(messages::kOwnRecord)}));
    default:
      throw FileError(PathToUtf8(path), ErrorKind::kListDirectory, "cannot be listed",
                      std::make_error_code(std::errc::not_a_directory));
  }
}

// A value on a line of the record: a line break or a backslash in it (a
// folder's name may hold one) is written as \n, \r or \\.
std::string Escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string Utf8Name(const fs::path& p) { return PathToUtf8(p.filename()); }

fs::path FromUtf8(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

// The files of the system directory that belong to one of the families.
std::vector<fs::path> FamilyFiles(const fs::path& system_dir,
                                  const std::vector<std::string>& families) {
  std::vector<fs::path> files;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(system_dir)) {
    const fs::path file = system_dir / e.name;
    if (platform::TypeThrough(file) != platform::EntryType::kFile) continue;
    const std::u16string stem = TextFromPath(e.name.stem());
    for (const std::string& family : families) {
      if (SameFileName(stem, Utf8ToUtf16(family))) files.push_back(file);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;  // a last line without its line break was never finished
}

// A name read back from the record must still name an entry right inside its
// directory.
bool PlainName(const std::string& name) { return IsPlainName(Utf8ToUtf16(name)); }

}  // namespace

RunJournal RunJournal::Begin(const fs::path& target_root, const fs::path& system_dir,
                             const Origin& origin) {
  RunJournal j;
  j.target_root_ = target_root;
  j.system_dir_ = system_dir;
  j.dir_ = target_root / fs::path(kDirectoryName);
  j.origin_ = origin;
  j.families_.assign(std::begin(kFamilies), std::end(kFamilies));

  const fs::path preparing = target_root / fs::path(kPreparingName);
  RefuseOtherThanFolder(preparing);
  RefuseOtherThanFolder(j.dir_);
  // Never put in place: nothing it covers happened.
  if (Exists(preparing)) platform::RemoveTree(preparing);
  platform::MakeDirectory(preparing);
  try {
    const fs::path copies = preparing / kCopiesName;
    platform::MakeDirectory(copies);
    std::string record = std::string(kHeader) + "\n";
    auto line = [&record](std::string_view key, const std::string& value) {
      record.append(key).append(" ").append(value).append("\n");
    };
    line(keys::kStarted, Escaped(origin.started));
    line(keys::kComputer, Escaped(origin.computer));
    line(keys::kProcess, Escaped(origin.process));
    line(keys::kLegacy, Escaped(origin.legacy_root));
    for (const std::string& family : j.families_) line(keys::kFamily, family);
    for (const fs::path& file : FamilyFiles(system_dir, j.families_)) {
      const std::string bytes = ReadWhole(file);
      const fs::path copy = copies / file.filename();
      WriteNew(copy, bytes);
      platform::SyncFile(copy);
      j.copies_.push_back({Utf8Name(file), bytes.size()});
      line(keys::kCopy, std::to_string(bytes.size()) + " " + Escaped(Utf8Name(file)));
    }
    record += std::string(kEnd) + "\n";
    WriteNew(preparing / kCreatedName, "");
    WriteNew(preparing / kNoteName, Note());
    WriteNew(preparing / kRecordName, record);
    for (const char* name : {kCreatedName, kNoteName, kRecordName})
      platform::SyncFile(preparing / name);
    platform::SyncDirectory(copies);
    platform::SyncDirectory(preparing);
    platform::Rename(preparing, j.dir_);
  } catch (...) {
    try {
      platform::RemoveTree(preparing);
    } catch (...) {
      // The next run removes it: it was never put in place.
    }
    throw;
  }
  try {
    platform::SyncDirectory(target_root);
  } catch (...) {
    // In place, but not known to be on the disk: nothing has been written
    // under it yet, so it goes again (or the next run undoes nothing).
    try {
      platform::RemoveTree(j.dir_);
    } catch (...) {
    }
    throw;
  }
  return j;
}

void RunJournal::WillCreate(const fs::path& dir) {
  const std::string name = Utf8Name(dir);
  platform::AppendToFile(dir_ / kCreatedName, Escaped(name) + "\n");
  platform::SyncFile(dir_ / kCreatedName);
  created_.push_back(name);
}

std::optional<RunJournal::LeftOver> RunJournal::Commit() {
  platform::RemoveFile(dir_ / kRecordName);
  // The run is complete. The rest of the directory is a finished run's: what
  // fails from here on is left to the next run, which removes it before
  // anything else, and said.
  std::optional<LeftOver> left;
  for (auto step : {+[](const RunJournal& j) { platform::SyncDirectory(j.dir_); },
                    +[](const RunJournal& j) { platform::RemoveTree(j.dir_); },
                    +[](const RunJournal& j) { platform::SyncDirectory(j.target_root_); }}) {
    try {
      step(*this);
    } catch (const std::exception&) {
      if (!left) left = LeftOver{dir_, std::current_exception()};
    }
  }
  if (left && !Exists(dir_)) left->folder.clear();  // only a flush failed
  return left;
}

RunJournal::Undone RunJournal::Undo() {
  Undone undone;
  // Every copy is there and whole before anything changes, so that an undo
  // that cannot finish leaves the target as the run left it.
  const fs::path copies = dir_ / kCopiesName;
  for (const Copy& c : copies_) {
    const fs::path copy = copies / FromUtf8(c.name);
    std::error_code ec;
    const uint64_t size = platform::FileSize(copy, ec);
    if (ec || size != c.size) {
      if (ec) throw FileError(PathToUtf8(copy), ErrorKind::kRead, "the copy in the record", ec);
      throw DamagedError(PathToUtf8(copy), "the copy in the record is not whole (" +
                                               std::to_string(size) + " of " +
                                               std::to_string(c.size) + " bytes)");
    }
  }
  // The company directories first: the record names only those the run made.
  for (const std::string& name : created_) {
    const fs::path dir = system_dir_ / FromUtf8(name);
    if (!Exists(dir)) continue;
    platform::RemoveTree(dir);
    ++undone.removed_companies;
  }
  // The system tables as they were, byte for byte.
  for (const fs::path& file : FamilyFiles(system_dir_, families_)) {
    const std::string name = Utf8Name(file);
    const bool kept =
        std::any_of(copies_.begin(), copies_.end(), [&](const Copy& c) { return c.name == name; });
    if (!kept) {
      platform::RemoveFile(file);
      ++undone.removed_files;
    }
  }
  for (const Copy& c : copies_) {
    const fs::path copy = copies / FromUtf8(c.name), file = system_dir_ / FromUtf8(c.name);
    const std::string bytes = ReadWhole(copy);
    if (bytes.size() != c.size) {
      throw DamagedError(PathToUtf8(copy), "the copy in the record is not whole (" +
                                               std::to_string(bytes.size()) + " of " +
                                               std::to_string(c.size) + " bytes)");
    }
    if (Exists(file) && ReadWhole(file) == bytes) continue;
    platform::OverwriteFile(file, bytes);
    platform::SyncFile(file);
    ++undone.restored_files;
  }
  platform::SyncDirectory(system_dir_);
  // The undo is complete: the record goes.
  platform::RemoveFile(dir_ / kRecordName);
  platform::SyncDirectory(dir_);
  platform::RemoveTree(dir_);
  platform::SyncDirectory(target_root_);
  return undone;
}

RunJournal RunJournal::Open(const fs::path& target_root) {
  RunJournal j;
  j.target_root_ = target_root;
  j.system_dir_ = ResolvePath(target_root, u"dbs");
  j.dir_ = target_root / fs::path(kDirectoryName);
  const fs::path record_file = j.dir_ / kRecordName;
  const std::vector<std::string> lines = Lines(ReadWhole(record_file));
  auto refuse = [&](std::u16string_view why) -> void {
    throw ExplainedError(PathToUtf8(record_file),
                         Utf16ToUtf8(messages::Fill(messages::kRecordUnreadable, {why})));
  };
  if (lines.empty() || (lines.front() != kHeader && lines.front() != kHeaderUnescaped)) {
    refuse(messages::kRecordNoHeader);
  }
  const bool escaped = lines.front() == kHeader;
  auto value_of = [&](std::string_view text) {
    if (!escaped) return std::string(text);
    std::optional<std::string> value = Unescaped(text);
    if (!value) refuse(messages::kRecordBadValue);
    return std::move(*value);
  };
  if (lines.back() != kEnd) refuse(messages::kRecordNoEnd);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t space = line.find(' ');
    if (space == std::string::npos) refuse(messages::kRecordUnknownLine);
    const std::string key = line.substr(0, space);
    const std::string value =
        key == keys::kCopy ? line.substr(space + 1) : value_of(line.substr(space + 1));
    if (key == keys::kStarted) {
      j.origin_.started = value;
    } else if (key == keys::kComputer) {
      j.origin_.computer = value;
    } else if (key == keys::kProcess) {
      j.origin_.process = value;
    } else if (key == keys::kLegacy) {
      j.origin_.legacy_root = value;
    } else if (key == keys::kFamily) {
      if (!PlainName(value)) refuse(messages::kRecordBadTableName);
      j.families_.push_back(value);
    } else if (key == keys::kCopy) {
      // "yedek SIZE NAME"
      const size_t gap = value.find(' ');
      if (gap == std::string::npos || gap == 0 || gap > 19) refuse(messages::kRecordBadCopyLine);
      Copy c;
      c.name = value_of(value.substr(gap + 1));
      for (char d : value.substr(0, gap)) {
        if (d < '0' || d > '9') refuse(messages::kRecordBadCopyLine);
        c.size = c.size * 10 + uint64_t(d - '0');
      }
      if (!PlainName(c.name)) refuse(messages::kRecordBadCopyLine);
      j.copies_.push_back(std::move(c));
    } else {
      refuse(messages::kRecordUnknownLine);
    }
  }
  const fs::path created = j.dir_ / kCreatedName;
  if (Exists(created)) {
    for (const std::string& line : Lines(ReadWhole(created))) {
      if (line.empty()) continue;
      const std::string name = value_of(line);
      if (!PlainName(name)) refuse(messages::kRecordBadFolderName);
      j.created_.push_back(name);
    }
  }
  return j;
}

std::vector<fs::path> RunJournal::RecordFileNames(const fs::path& system_dir) {
  std::vector<fs::path> names = {kRecordName, kCreatedName, kNoteName};
  std::vector<std::string> families(std::begin(kFamilies), std::end(kFamilies));
  std::error_code ec;
  if (platform::TypeThrough(system_dir) == platform::EntryType::kDirectory) {
    for (const fs::path& file : FamilyFiles(system_dir, families)) {
      names.push_back(fs::path(kCopiesName) / file.filename());
    }
  }
  return names;
}

void RunJournal::CheckPlaces(const fs::path& target_root) {
  RefuseOtherThanFolder(target_root / fs::path(kPreparingName));
  RefuseOtherThanFolder(target_root / fs::path(kDirectoryName));
}

std::optional<RunJournal::Recovered> RunJournal::RecoverInterrupted(const fs::path& target_root) {
  const fs::path preparing = target_root / fs::path(kPreparingName);
  CheckPlaces(target_root);
  if (Exists(preparing)) {
    platform::RemoveTree(preparing);
    platform::SyncDirectory(target_root);
  }
  const fs::path dir = target_root / fs::path(kDirectoryName);
  if (!Exists(dir)) return std::nullopt;
  if (!Exists(dir / kRecordName)) {
    // Past its commit point: a finished run's leftover.
    platform::RemoveTree(dir);
    platform::SyncDirectory(target_root);
    return std::nullopt;
  }
  RunJournal j = Open(target_root);
  Recovered r{j.origin_, {}};
  r.undone = j.Undo();
  return r;
}

std::optional<RunJournal::Origin> RunJournal::ReadOrigin(const fs::path& target_root) {
  const fs::path dir = target_root / fs::path(kDirectoryName);
  if (platform::TypeOf(dir) != platform::EntryType::kDirectory || !Exists(dir / kRecordName)) {
    return std::nullopt;
  }
  try {
    return Open(target_root).origin_;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace lumo
