#include "tables/table/restructure.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "tables/format/format.h"
#include "tables/index/collation.h"
#include "tables/storage/durability.h"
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

// The name a new file of the rebuilt table takes in the table's directory:
// that of the original it replaces, kept in `originals`, in whatever letter
// case the original had; the writer's own name for a file with no original.
fs::path NameOfReplaced(const fs::path& originals, const fs::path& fresh) {
  std::optional<fs::path> original = FindFileNoCase(originals, fresh.filename());
  return original ? original->filename() : fresh.filename();
}

// The file operations of a change, each through the fault seam.

std::vector<uint8_t> ReadAll(const fs::path& p) {
  if (std::error_code fault = FileFault(FileOp::kOpen, p))
    throw FileError(PathToUtf8(p), ErrorKind::kOpen, "cannot open the file", fault);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    throw FileError(PathToUtf8(p), ErrorKind::kOpen, "cannot open the file",
                    std::error_code(errno, std::generic_category()));
  }
  AfterFileOperation();
  if (std::error_code fault = FileFault(FileOp::kRead, p))
    throw FileError(PathToUtf8(p), ErrorKind::kRead, "cannot read the file", fault);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    throw FileError(PathToUtf8(p), ErrorKind::kRead, "cannot read the file",
                    std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

// Writes the whole file (made or cut to nothing first), its header first.
// Only files of the work directory are written so, and one cut short there
// is never used: before the swap the work directory is removed on any error
// and by the next run after a crash. The swap syncs every new file before it
// moves one.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
  if (std::error_code fault = FileFault(FileOp::kOpen, p))
    throw FileError(PathToUtf8(p), ErrorKind::kWrite, "cannot write the file", fault);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (out) {
    FileCreated(p);
    AfterFileOperation();
  }
  NoteFileWritten(p);
  NoteDirectoryChanged(p.parent_path());
  if (std::error_code fault = FileFault(FileOp::kWrite, p))
    throw FileError(PathToUtf8(p), ErrorKind::kWrite, "cannot write the file", fault);
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!data.empty()) {
    const FileWriteCut cut = FileWriteLimit(data.size());
    out.write(data.data(), static_cast<std::streamsize>(cut.bytes));
    data.remove_prefix(cut.bytes);
    if (!data.empty() || cut.then_fail) out.flush();  // a part reaches the file as it is
    if (cut.then_fail)
      throw FileError(PathToUtf8(p), ErrorKind::kWrite, "cannot write the file", cut.then_fail);
  }
  out.close();
  if (!out) {
    throw FileError(PathToUtf8(p), ErrorKind::kWrite, "cannot write the file",
                    std::make_error_code(std::errc::io_error));
  }
  AfterFileOperation();
}

// A rename within a directory tree of one volume. On Windows it returns once
// the move is on disk (MOVEFILE_WRITE_THROUGH); elsewhere the directories are
// noted for the next sync.
void Rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec = FileFault(FileOp::kRename, from, to);
  if (ec) return;
#ifdef _WIN32
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec = std::error_code(int(GetLastError()), std::system_category());
#else
  fs::rename(from, to, ec);
#endif
  if (ec) return;
  NoteFileWritten(to);
  NoteDirectoryChanged(from.parent_path());
  NoteDirectoryChanged(to.parent_path());
  AfterFileOperation();
}

void Rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  Rename(from, to, ec);
  if (ec) {
    throw FileError(PathToUtf8(from), ErrorKind::kRename,
                    "cannot move the file to " + PathToUtf8(to), ec);
  }
}

void RemoveAll(const fs::path& p, std::error_code& ec) {
  ec = FileFault(FileOp::kRemove, p);
  if (ec) return;
  fs::remove_all(p, ec);
  NoteDirectoryChanged(p.parent_path());  // also after a removal that failed half way
  if (!ec) AfterFileOperation();
}

void CreateDirectories(const fs::path& p) {
  // The directories to be made, each a change of the one above it.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path q = p.lexically_normal(); q.has_relative_path(); q = q.parent_path()) {
    if (!q.has_filename()) continue;  // a trailing separator
    if (fs::symlink_status(q, ec).type() != fs::file_type::not_found) break;
    missing.push_back(q);
  }
  ec = FileFault(FileOp::kCreateDirectory, p);
  if (!ec) {
    fs::create_directories(p, ec);
    for (const fs::path& q : missing) NoteDirectoryChanged(q.parent_path());
  }
  if (ec)
    throw FileError(PathToUtf8(p), ErrorKind::kCreateDirectory, "cannot create the directory", ec);
  AfterFileOperation();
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

struct Move {
  fs::path from, to;
};

fs::path WorkDirectory(const fs::path& db) {
  std::string work_name = ".";
  work_name.append(PathToUtf8(db.filename())).append(".restructure");
  return db.parent_path() / PathFromUtf8(work_name);
}

// True when a work directory holds nothing but the originals of a change whose
// swap finished: every new file has left it, and every original has a file of
// its name in the table's directory again. Only the final clean-up failed.
bool SwapFinished(const fs::path& db, const fs::path& work) {
  std::error_code ec;
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) return false;  // a new file not moved in
  }
  if (ec) return false;
  for (fs::directory_iterator it(work / "old", ec), end; !ec && it != end; it.increment(ec)) {
    if (!FindFileNoCase(db.parent_path(), it->path().filename())) return false;
  }
  return !ec;
}

// True when `dir` holds a regular file named `name` (in any letter case).
bool HoldsFile(const fs::path& dir, const fs::path& name) {
  std::error_code ec;
  std::optional<fs::path> found = FindFileNoCase(dir, name);
  return found && fs::is_regular_file(*found, ec);
}

// The regular files directly inside `dir`.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path());
  }
  if (ec)
    throw FileError(PathToUtf8(dir), ErrorKind::kListDirectory, "cannot list the directory", ec);
  return out;
}

// A work directory left by a run that was killed. Before the swap it holds
// only new files and can go; during the swap it holds originals, which a
// person must put back: we never delete what may be the only copy of a table.
// After the swap the originals are spare copies and it can go too.
void RefuseInterruptedChange(const fs::path& db, const fs::path& work) {
  std::error_code ec;
  const fs::path old_dir = work / "old";
  if (fs::exists(old_dir, ec) && !fs::is_empty(old_dir, ec) && !SwapFinished(db, work)) {
    throw TableError(PathToUtf8(db),
                     "an earlier change of this table was interrupted; its original files "
                     "are in " +
                         PathToUtf8(old_dir) + " and must be put back first",
                     ErrorKind::kInterruptedChange)
        .Naming({PathToUtf8(old_dir)});
  }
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
  RefuseInterruptedChange(db, WorkDirectory(db));
}

void RecoverInterruptedChange(const fs::path& given) {
  // The table's own file may be missing (moved out when the change was cut
  // short); then the name is taken as given.
  const fs::path db = FileAsOnDisk(given);
  const std::string table = PathToUtf8(db);
  const fs::path dir = db.parent_path(), work = WorkDirectory(db), old_dir = work / "old";
  std::error_code ec;
  if (!fs::exists(work, ec)) return;
  try {
    const bool swap_began = fs::exists(old_dir, ec) && !fs::is_empty(old_dir, ec);
    if (swap_began && HoldsFile(old_dir, db.filename()) && !SwapFinished(db, work)) {
      if (!HoldsFile(dir, db.filename()) && HoldsFile(work, db.filename())) {
        // Cut short while the originals moved out (or back): they all go
        // back, and the table is as it was.
        for (const fs::path& p : FilesIn(old_dir)) {
          if (FindFileNoCase(dir, p.filename())) RefuseInterruptedChange(db, work);
          Rename(p, dir / p.filename());
        }
      } else if (HoldsFile(dir, db.filename()) && !HoldsFile(work, db.filename())) {
        // Cut short while the new files moved in: the new table is complete
        // (written out before the swap began), so the rest of it follows.
        for (const fs::path& p : FilesIn(work)) {
          if (FindFileNoCase(dir, p.filename())) RefuseInterruptedChange(db, work);
          Rename(p, dir / NameOfReplaced(old_dir, p));
        }
      }
    }
    RefuseInterruptedChange(db, work);
  } catch (const FileError& e) {
    throw FileError(
        e.file(),
        "an earlier change of " + table + " was interrupted and cannot be finished: " + e.reason(),
        e.kind(), e.cause());
  }
  // Before the swap the work directory holds only new files; after it the
  // originals there are spare copies.
  RemoveAll(work, ec);
  if (ec) {
    throw FileError(PathToUtf8(work), ErrorKind::kRemove,
                    "the leftover work directory of " + table + " cannot be removed", ec);
  }
}

void AddTextColumn(const fs::path& given, const std::string& column, int size) {
  const fs::path db = FileAsOnDisk(given);
  const std::string table = PathToUtf8(db);
  if (size < 1 || size > 255) throw TableError(table, "a text column takes 1 to 255 bytes");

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
  const fs::path old_dir = work / "old";
  std::error_code ec;
  if (fs::exists(work, ec)) RecoverInterruptedChange(db);

  std::vector<Move> done;         // moves made so far, undone on failure
  bool reading_original = false;  // an error there is the original's own
  try {
    Step("create work directory");
    CreateDirectories(old_dir);

    TableLayout layout = RebuiltLayout(old_header, family);
    FieldDesc added;
    added.name = column;
    added.type = FieldType::kAlpha;
    added.size = static_cast<uint8_t>(size);
    layout.fields.push_back(added);

    const fs::path new_db = work / db.filename();
    Step("create table");
    CreateTable(new_db, layout);

    // The .VAL goes in before the rows so the writer keeps it in step.
    for (const fs::path& p : family) {
      if (!SameText(PathToUtf8(p.extension()), ".VAL")) continue;
      Step("write validity file");
      WriteAll(work / p.filename(), ExtendValidity(ReadAll(p), p, LoadTableHeader(new_db)));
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

    // Every new file, and the names of the work directory and of what it
    // holds, on the disk before the first move: a power cut after a move
    // must never leave a moved file whose data never reached the disk, nor
    // a work directory the next run cannot find. The moves then note the
    // directories they change for the run's final sync.
    Step("sync new files");
    for (const fs::path& p : FilesIn(work)) SyncFile(p);
    SyncDirectory(work);
    SyncDirectory(dir);

    // The swap. Old files out first, so no directory ever holds two files of
    // the same name in different letter case; in each direction the .DB
    // moves first, so that a swap cut short by the end of the process can be
    // told apart (see RecoverInterruptedChange).
    std::vector<fs::path> originals = family;
    std::stable_partition(originals.begin(), originals.end(), [&](const fs::path& p) {
      return SameFileName(p.filename(), db.filename());
    });
    for (const fs::path& p : originals) {
      Step("move old file");
      fs::path to = old_dir / p.filename();
      Rename(p, to);
      done.push_back({p, to});
    }
    std::vector<fs::path> fresh;
    for (fs::directory_iterator it(work), end; it != end; ++it) {
      if (it->is_regular_file()) fresh.push_back(it->path());
    }
    std::stable_partition(fresh.begin(), fresh.end(), [&](const fs::path& p) {
      return SameFileName(p.filename(), db.filename());
    });
    for (const fs::path& p : fresh) {
      Step("move new file");
      fs::path to = dir / NameOfReplaced(old_dir, p);
      Rename(p, to);
      done.push_back({p, to});
    }
  } catch (const std::exception& e) {
    // Undo in reverse order; then nothing of the work is left. Should a move
    // back fail, the work directory stays, as it may hold an original.
    bool undone = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      std::error_code undo;
      Rename(it->to, it->from, undo);
      if (undo) undone = false;
    }
    if (!undone) {
      throw TableError(table,
                       "adding column " + column +
                           " failed and its files could not all be "
                           "moved back; the originals are in " +
                           PathToUtf8(old_dir) + ": " + e.what(),
                       ErrorKind::kInterruptedChange)
          .Naming({PathToUtf8(old_dir)});
    }
    std::error_code cleanup;
    RemoveAll(work, cleanup);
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
  // The new table is in place; the work directory holds spare copies of the
  // originals. A removal that fails is tried once more (on Windows a virus
  // scanner often holds a file that has just moved); should it fail again the
  // directory stays, and the next change of the table removes it.
  RemoveAll(work, ec);
  if (ec) RemoveAll(work, ec);
}

}  // namespace lumo
