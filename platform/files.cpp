// What every platform shares around its system calls (system_calls.h): the
// fault seam, the notes of the sync point, the errors with their paths, and
// the operations made of other operations.
#include "platform/files.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "system_calls.h"

namespace lumo::platform {

namespace fs = std::filesystem;

namespace {

// Failures that are thrown here pass through this function, so each FileError carries the path as
// UTF-8 text together with the system's code.
[[noreturn]] void Throw(const fs::path& path, ErrorKind kind, const std::string& what,
                        const std::error_code& ec) {
  throw FileError(PathToUtf8(path), kind, what, ec);
}

// ------------------------------------------------------------ the sync point

struct Notes {
  // Guards both sets. It is held for work on the sets alone, not during system calls that flush.
  std::mutex mutex;
  // Holds paths in the form Key gives them. Being sets, they make a thousand writes to one file
  // cost a single flush.
  std::set<fs::path> files, directories;
};

// The local static is set up once even if several threads arrive together, and the object is not
// destroyed at exit, so a late destructor may still use it.
Notes& Noted() {
  static Notes* notes = new Notes;  // outlives every handle
  return *notes;
}

// A path as the notes keep it: absolute and lexically normal, without a
// trailing separator.
fs::path Key(const fs::path& p) {
  std::error_code ec;
  fs::path q = fs::absolute(p.empty() ? fs::path(".") : p, ec);
  // If the absolute form cannot be had, the path is kept as given: a less unified key is better
  // than losing the note.
  if (ec) q = p;
  // Normalising is purely textual. "d/../x.db" and "x.db" share a key, but a file reached through
  // a symbolic link has a second one.
  q = q.lexically_normal();
  // A trailing separator leaves an empty last component: "/a/b/" becomes "/a/b", the key that
  // "/a/b" has. A bare root has no relative part and is left alone.
  if (!q.has_filename() && q.has_relative_path()) q = q.parent_path();
  return q;
}

// `set` picks which of the two sets is meant. The key is made before locking, so the mutex is not
// held while the current directory is looked up.
void Note(std::set<fs::path> Notes::*set, const fs::path& path) {
  fs::path key = Key(path);
  Notes& n = Noted();
  std::lock_guard<std::mutex> lock(n.mutex);
  (n.*set).insert(std::move(key));
}

// Goes through Key as Note does, otherwise a differently spelled path would miss its note.
// Forgetting a path that was not noted does nothing.
void Forget(std::set<fs::path> Notes::*set, const fs::path& path) {
  fs::path key = Key(path);
  Notes& n = Noted();
  std::lock_guard<std::mutex> lock(n.mutex);
  (n.*set).erase(key);
}

// The directory an entry is in ("." for a bare name).
fs::path DirectoryOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Flushes `path` through the seam. When `skip_missing`, a path that is gone
// (or is not of its kind any more) is no error: false then.
bool Flush(const fs::path& given, bool directory, bool skip_missing) {
  const fs::path path = given.empty() ? fs::path(".") : given;
  // The type is read through links and must still fit: a noted file whose place a directory has
  // taken since is skipped like a missing one.
  if (skip_missing && TypeThrough(path) != (directory ? EntryType::kDirectory : EntryType::kFile)) {
    return false;
  }
  // An injected fault skips the real flush and also the test for a vanished path, so it is
  // reported whatever its code.
  std::error_code ec = FileFault(FileOp::kSync, path);
  if (!ec) {
    ec = sys::FlushPath(path, directory);
    if (skip_missing &&
        (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) {
      return false;  // gone in between
    }
  }
  // Throwing comes before the Forget below, so a failed flush leaves its note in place and a later
  // SyncChanges tries again.
  if (ec) Throw(path, ErrorKind::kSync, "cannot be flushed to disk", ec);
  RecordFileChange(directory ? FileChange::Kind::kSyncDirectory : FileChange::Kind::kSyncFile,
                   path);
  AfterFileOperation();
  Forget(directory ? &Notes::directories : &Notes::files, path);
  return true;
}

}  // namespace

void NoteFileChanged(const fs::path& file) { Note(&Notes::files, file); }

void NoteDirectoryChanged(const fs::path& dir) { Note(&Notes::directories, dir); }

// Flushes what has been noted so far and counts what was really flushed. If one flush throws, the
// paths not yet reached stay noted.
SyncCounts SyncChanges() {
  Notes& n = Noted();
  std::vector<fs::path> files, directories;
  {
    // The notes are copied and the lock released before flushing, because Flush calls Forget,
    // which takes the same mutex; holding it across the loop would deadlock.
    std::lock_guard<std::mutex> lock(n.mutex);
    files.assign(n.files.begin(), n.files.end());
    directories.assign(n.directories.begin(), n.directories.end());
  }
  SyncCounts counts;
  // The files first: a name made durable by its directory's flush then always
  // leads to data that is on the disk.
  for (const fs::path& f : files) {
    if (Flush(f, false, true)) ++counts.files;
    // Flush returns early for a path that is gone, without dropping its note. This does it, so
    // dead paths do not come back at every sync.
    Forget(&Notes::files, f);
  }
  for (const fs::path& d : directories) {
    if (Flush(d, true, true)) ++counts.directories;
    Forget(&Notes::directories, d);
  }
  return counts;
}

// Drops the notes without flushing, so a later SyncChanges no longer covers those changes.
void ForgetChanges() {
  Notes& n = Noted();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.files.clear();
  n.directories.clear();
}

// Unlike SyncChanges, this treats a missing file as an error, since the caller named it.
void SyncFile(const fs::path& path) { Flush(path, false, false); }

void SyncDirectory(const fs::path& dir) { Flush(dir, true, false); }

// ------------------------------------------------------------ what is where

EntryType TypeOf(const fs::path& path) { return sys::Type(path, false); }

EntryType TypeThrough(const fs::path& path) { return sys::Type(path, true); }

std::vector<DirectoryEntry> ListDirectory(const fs::path& dir, std::error_code& ec) {
  std::vector<DirectoryEntry> out;
  ec = sys::List(dir.empty() ? fs::path(".") : dir, out);
  return out;
}

std::vector<DirectoryEntry> ListDirectory(const fs::path& dir) {
  std::error_code ec;
  std::vector<DirectoryEntry> out = ListDirectory(dir, ec);
  if (ec) Throw(dir, ErrorKind::kListDirectory, "cannot be listed", ec);
  return out;
}

// Any failure gives nothing; the caller cannot tell a missing file from one that may not be
// examined.
std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  sys::Status st;
  if (sys::StatPath(path, st)) return std::nullopt;
  return st.identity;
}

// A size of 0 comes back both for an empty file and for a failure, so `ec` has to be looked at
// first.
uint64_t FileSize(const fs::path& path, std::error_code& ec) {
  sys::Status st;
  ec = sys::StatPath(path, st);
  return ec ? 0 : st.size;
}

uint64_t FileSize(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = FileSize(path, ec);
  if (ec) Throw(path, ErrorKind::kOpen, "cannot be opened", ec);
  return size;
}

// ------------------------------------------------------------ files

File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, kNoHandle)),
      identity_(other.identity_),
      size_(other.size_) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a file to itself would close the handle it is about to keep.
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    // The source is left with no handle, so its destructor does not close the one that now belongs
    // here.
    handle_ = std::exchange(other.handle_, kNoHandle);
    identity_ = other.identity_;
    size_ = other.size_;
  }
  return *this;
}

File::~File() { Close(); }

// May be called repeatedly. Closing does not flush: a noted change stays noted, and SyncChanges
// reaches the file by its path later.
void File::Close() {
  if (handle_ == kNoHandle) return;
  sys::Close(handle_);
  handle_ = kNoHandle;
}

void File::Fail(ErrorKind kind, const std::string& what, const std::error_code& ec) const {
  Throw(path_, kind, what, ec);
}

File File::Open(const fs::path& path, Access access) {
  const bool write = access == Access::kReadWrite;
  const char* what = write ? "cannot be opened for writing" : "cannot be opened";
  if (std::error_code fault = FileFault(FileOp::kOpen, path)) {
    Throw(path, ErrorKind::kOpen, what, fault);
  }
  // From here the local object owns the handle, so the failures below close it while the exception
  // unwinds.
  File f;
  f.path_ = path;
  if (std::error_code ec = sys::Open(path, write, f.handle_))
    Throw(path, ErrorKind::kOpen, what, ec);
  sys::Status st;
  if (std::error_code ec = sys::StatHandle(f.handle_, st)) f.Fail(ErrorKind::kOpen, what, ec);
  if (!st.regular) f.Fail(ErrorKind::kOpen, what, std::make_error_code(std::errc::is_a_directory));
  f.identity_ = st.identity;
  // The size is the one at opening. Write and Truncate keep it current for changes made through
  // this object; changes from elsewhere do not show.
  f.size_ = st.size;
  AfterFileOperation();
  return f;
}

File File::Create(const fs::path& path, Creation creation) {
  if (std::error_code fault = FileFault(FileOp::kOpen, path)) {
    Throw(path, ErrorKind::kCreate, "cannot be created", fault);
  }
  File f;
  f.path_ = path;
  if (std::error_code ec = sys::Create(path, creation == Creation::kExclusive, f.handle_)) {
    Throw(path, ErrorKind::kCreate, "cannot be created", ec);
  }
  // A new file: its name is a change of its directory.
  RecordFileChange(FileChange::Kind::kCreate, path);
  FileCreated(path);
  // The notes are made before the status is asked for: if that fails the file exists all the same,
  // and both it and its name still need flushing.
  NoteFileChanged(path);
  NoteDirectoryChanged(DirectoryOf(path));
  sys::Status st;
  if (std::error_code ec = sys::StatHandle(f.handle_, st)) {
    f.Fail(ErrorKind::kCreate, "cannot be created", ec);
  }
  f.identity_ = st.identity;
  f.size_ = 0;
  AfterFileOperation();
  return f;
}

// Repeats the system read until `n` bytes are there or a read yields none. With n = 100 and 60
// bytes left, it gets 60, then 0, and returns 60. The fault seam is asked once per call, not once
// per system read.
size_t File::ReadUpTo(uint64_t offset, void* out, size_t n) {
  const std::string what = "read error at offset " + std::to_string(offset);
  if (std::error_code fault = FileFault(FileOp::kRead, path_)) Fail(ErrorKind::kRead, what, fault);
  char* to = static_cast<char*>(out);
  size_t total = 0;
  while (total < n) {
    size_t got = 0;
    if (std::error_code ec = sys::Read(handle_, offset + total, to + total, n - total, got)) {
      Fail(ErrorKind::kRead, "read error at offset " + std::to_string(offset + total), ec);
    }
    if (got == 0) break;
    total += got;
  }
  AfterFileOperation();
  return total;
}

// Here a short read is an error, and the offset in the message is where the data ended: 60 of 100
// bytes read from offset 40 report offset 100.
void File::ReadAt(uint64_t offset, void* out, size_t n) {
  const size_t got = ReadUpTo(offset, out, n);
  if (got < n) {
    Fail(ErrorKind::kRead, "read error at offset " + std::to_string(offset + got),
         std::make_error_code(std::errc::io_error));
  }
}

// Writes the pieces in the order given, without making them one atomic step: after a failure, the
// earlier pieces and part of the current one may be on disk.
void File::Write(std::initializer_list<Piece> pieces) {
  const uint64_t first = pieces.size() ? pieces.begin()->offset : 0;
  auto failed = [&](uint64_t at, const std::error_code& ec) {
    Fail(ErrorKind::kWrite, "write failed at offset " + std::to_string(at), ec);
  };
  if (std::error_code fault = FileFault(FileOp::kWrite, path_)) failed(first, fault);
  // Noted before the first byte goes out, since a write that fails half way has changed the file
  // too.
  NoteFileChanged(path_);
  for (const Piece& piece : pieces) {
    uint64_t offset = piece.offset;
    std::string_view data = piece.data;
    while (!data.empty()) {
      // The seam may allow just a part of the data and then fail. With 100 bytes left and a cut of
      // 30, up to 30 are written and recorded before the error is raised, which leaves a torn
      // write behind.
      const FileWriteCut cut = FileWriteLimit(data.size());
      if (cut.bytes > 0) {
        size_t put = 0;
        if (std::error_code ec = sys::Write(handle_, offset, data.substr(0, cut.bytes), put)) {
          failed(offset, ec);
        }
        // Records the bytes the system took, which may be fewer than were offered; the loop then
        // goes on with the rest.
        RecordFileChange(FileChange::Kind::kWrite, path_, {}, offset, data.substr(0, put));
        offset += put;
        data.remove_prefix(put);
        // Grows but does not shrink: with a size of 100, ten bytes at offset 95 make it 105, while
        // ten at offset 20 leave it at 100. Updating inside the loop keeps it right when a later
        // part fails.
        size_ = std::max(size_, offset);  // what is on disk now
      }
      if (cut.then_fail) failed(offset, cut.then_fail);
    }
  }
  AfterFileOperation();
}

void File::Truncate(uint64_t size) {
  if (std::error_code fault = FileFault(FileOp::kTruncate, path_)) {
    Fail(ErrorKind::kShorten, "cannot be shortened", fault);
  }
  NoteFileChanged(path_);
  if (std::error_code ec = sys::Truncate(handle_, size)) {
    Fail(ErrorKind::kShorten, "cannot be shortened", ec);
  }
  // Changed after the system call has succeeded, so a failed truncation leaves the old size
  // standing.
  size_ = size;
  RecordFileChange(FileChange::Kind::kTruncate, path_, {}, size);
  AfterFileOperation();
}

// Flushes through the open handle. This clears the note of the file alone; the name of a new file
// still waits for its directory's flush.
void File::Sync() {
  if (std::error_code fault = FileFault(FileOp::kSync, path_)) {
    Fail(ErrorKind::kSync, "cannot be flushed to disk", fault);
  }
  if (std::error_code ec = sys::Flush(handle_))
    Fail(ErrorKind::kSync, "cannot be flushed to disk", ec);
  RecordFileChange(FileChange::Kind::kSyncFile, path_);
  AfterFileOperation();
  Forget(&Notes::files, path_);
}

std::string ReadWholeFile(const fs::path& path) {
  File f = File::Open(path, File::Access::kRead);
  std::string bytes(static_cast<size_t>(f.size()), '\0');
  // Cuts the string to what was read, in case the file has shrunk since it was opened. Bytes added
  // after opening are not read.
  bytes.resize(f.ReadUpTo(0, bytes.data(), bytes.size()));
  return bytes;
}

// The file must be new. Even with `sync`, the directory stays noted, so the name is made durable
// by SyncChanges or SyncDirectory.
void WriteNewFile(const fs::path& path, std::string_view bytes, bool sync) {
  File f = File::Create(path, File::Creation::kExclusive);
  if (!bytes.empty()) f.WriteAt(0, bytes);
  if (sync) f.Sync();
}

// Rewrites the file in place, so a failure on the way can leave new bytes followed by old ones.
void OverwriteFile(const fs::path& path, std::string_view bytes) {
  File f = TypeOf(path) == EntryType::kMissing ? File::Create(path, File::Creation::kExclusive)
                                               : File::Open(path, File::Access::kReadWrite);
  if (!bytes.empty()) f.WriteAt(0, bytes);
  // After the write, the size is the larger of old and new: 60 bytes over a 100-byte file leave
  // 100, which is cut to 60. Equal or longer content needs no cut.
  if (f.size() != bytes.size()) f.Truncate(bytes.size());
}

void AppendToFile(const fs::path& path, std::string_view bytes) {
  if (std::error_code fault = FileFault(FileOp::kOpen, path)) {
    Throw(path, ErrorKind::kOpen, "cannot be opened for writing", fault);
  }
  // Asked before opening, because afterwards the file is there in either case and a new name could
  // no longer be told from an old one.
  const bool made = TypeOf(path) == EntryType::kMissing;
  File f;
  f.path_ = path;
  if (std::error_code ec = sys::OpenAppend(path, f.handle_)) {
    Throw(path, ErrorKind::kOpen, "cannot be opened for writing", ec);
  }
  if (made) {
    RecordFileChange(FileChange::Kind::kCreate, path);
    FileCreated(path);
    NoteDirectoryChanged(DirectoryOf(path));
  }
  sys::Status st;
  if (std::error_code ec = sys::StatHandle(f.handle_, st)) {
    f.Fail(ErrorKind::kOpen, "cannot be opened for writing", ec);
  }
  f.identity_ = st.identity;
  f.size_ = st.size;
  AfterFileOperation();
  if (!bytes.empty()) f.WriteAt(f.size_, bytes);
}

void CopyFileReplacing(const fs::path& from, const fs::path& to) {
  if (std::error_code fault = FileFault(FileOp::kCopy, to, from)) {
    Throw(to, ErrorKind::kCopy, "cannot be copied from " + PathToUtf8(from), fault);
  }
  sys::Handle in = File::kNoHandle, out = File::kNoHandle;
  // These are bare handles without a destructor, so each failure has to go through this function
  // to close whichever are open before it throws.
  auto fail = [&](const fs::path& path, ErrorKind kind, const std::string& what,
                  const std::error_code& ec) {
    if (in != File::kNoHandle) sys::Close(in);
    if (out != File::kNoHandle) sys::Close(out);
    Throw(path, kind, what, ec);
  };
  // The source is opened before anything happens to `to`, so a missing or unreadable source leaves
  // the target as it was.
  if (std::error_code ec = sys::Open(from, false, in)) {
    fail(from, ErrorKind::kOpen, "cannot be opened", ec);
  }
  // Never through a link: what stands at `to` must be a file or nothing.
  const EntryType there = TypeOf(to);
  if (there != EntryType::kMissing && there != EntryType::kFile) {
    fail(to, ErrorKind::kCopy, "cannot be copied from " + PathToUtf8(from),
         std::make_error_code(there == EntryType::kDirectory ? std::errc::is_a_directory
                                                             : std::errc::file_exists));
  }
  // The copy may make the file, or change it, also when it fails half way.
  NoteFileChanged(to);
  NoteDirectoryChanged(DirectoryOf(to));
  if (std::error_code ec = sys::Create(to, false, out)) {
    fail(to, ErrorKind::kCopy, "cannot be copied from " + PathToUtf8(from), ec);
  }
  RecordFileChange(FileChange::Kind::kCreate, to);
  std::string buffer(size_t(1) << 20, '\0');
  // One offset serves both files: the inner loop advances it by what was written, so once the
  // buffer is used up it is also the next place to read. A file of 1.5 MiB takes two reads with
  // data and a third that yields none.
  for (uint64_t offset = 0;;) {
    size_t got = 0;
    if (std::error_code ec = sys::Read(in, offset, buffer.data(), buffer.size(), got)) {
      fail(from, ErrorKind::kRead, "read error at offset " + std::to_string(offset), ec);
    }
    if (got == 0) break;
    for (std::string_view data(buffer.data(), got); !data.empty();) {
      size_t put = 0;
      if (std::error_code ec = sys::Write(out, offset, data, put)) {
        fail(to, ErrorKind::kCopy, "cannot be copied from " + PathToUtf8(from), ec);
      }
      RecordFileChange(FileChange::Kind::kWrite, to, {}, offset, data.substr(0, put));
      offset += put;
      data.remove_prefix(put);
    }
  }
  sys::Close(in);
  sys::Close(out);
  AfterFileOperation();
}

// ------------------------------------------------------------ directories

void MakeDirectory(const fs::path& path) {
  if (std::error_code fault = FileFault(FileOp::kCreateDirectory, path)) {
    Throw(path, ErrorKind::kCreateDirectory, "cannot be created", fault);
  }
  if (std::error_code ec = sys::MakeDirectory(path)) {
    Throw(path, ErrorKind::kCreateDirectory, "cannot be created", ec);
  }
  RecordFileChange(FileChange::Kind::kMakeDirectory, path);
  // It is the parent that gained an entry, so the parent is noted.
  NoteDirectoryChanged(DirectoryOf(path));
  AfterFileOperation();
}

void CreateDirectories(const fs::path& path) {
  // The levels to be made, the outermost first.
  std::vector<fs::path> missing;
  // Climbs until a level exists: for "a/b/c" with "a" present it collects "a/b/c" and "a/b", which
  // are reversed so that each parent is made before its child. A relative path ends at the empty
  // path, an absolute one at its root.
  for (fs::path q = path.lexically_normal(); q.has_relative_path(); q = q.parent_path()) {
    if (!q.has_filename()) continue;  // a trailing separator
    if (TypeOf(q) != EntryType::kMissing) break;
    missing.push_back(q);
  }
  std::reverse(missing.begin(), missing.end());
  if (std::error_code fault = FileFault(FileOp::kCreateDirectory, path)) {
    Throw(path, ErrorKind::kCreateDirectory, "cannot be created", fault);
  }
  for (const fs::path& q : missing) {
    if (std::error_code ec = sys::MakeDirectory(q)) {
      Throw(q, ErrorKind::kCreateDirectory, "cannot be created", ec);
    }
    RecordFileChange(FileChange::Kind::kMakeDirectory, q);
    NoteDirectoryChanged(DirectoryOf(q));
  }
  // Covers the case where nothing had to be made because something else stands at `path`. The
  // check follows links, so a link to a directory is accepted.
  if (TypeThrough(path) != EntryType::kDirectory) {
    Throw(path, ErrorKind::kCreateDirectory, "cannot be created",
          std::make_error_code(std::errc::not_a_directory));
  }
  AfterFileOperation();
}

void Rename(const fs::path& from, const fs::path& to, Replacing replacing) {
  const std::string what = "cannot be renamed to " + PathToUtf8(to);
  if (std::error_code fault = FileFault(FileOp::kRename, from, to)) {
    Throw(from, ErrorKind::kRename, what, fault);
  }
  if (std::error_code ec = sys::Rename(from, to, replacing == Replacing::kYes)) {
    Throw(from, ErrorKind::kRename, what, ec);
  }
  RecordFileChange(FileChange::Kind::kRename, from, to);
  // The need for a flush moves with the file: the old name has nothing left to flush, while the
  // content under the new one might. If a directory was renamed, SyncChanges finds no file at `to`
  // and skips it.
  Forget(&Notes::files, from);
  NoteFileChanged(to);
  NoteDirectoryChanged(DirectoryOf(from));
  // Both directories changed, one losing a name and the other gaining it. Within one directory the
  // two notes fall together.
  NoteDirectoryChanged(DirectoryOf(to));
  AfterFileOperation();
}

void RemoveFile(const fs::path& path) {
  if (std::error_code fault = FileFault(FileOp::kRemove, path)) {
    Throw(path, ErrorKind::kRemove, "cannot be removed", fault);
  }
  if (std::error_code ec = sys::RemoveFile(path))
    Throw(path, ErrorKind::kRemove, "cannot be removed", ec);
  RecordFileChange(FileChange::Kind::kRemove, path);
  // Nothing is left to flush under this name; the removal itself becomes durable with the
  // directory.
  Forget(&Notes::files, path);
  NoteDirectoryChanged(DirectoryOf(path));
  AfterFileOperation();
}

void RemoveEmptyDirectory(const fs::path& path) {
  if (std::error_code fault = FileFault(FileOp::kRemove, path)) {
    Throw(path, ErrorKind::kRemove, "cannot be removed", fault);
  }
  if (std::error_code ec = sys::RemoveEmptyDirectory(path)) {
    Throw(path, ErrorKind::kRemove, "cannot be removed", ec);
  }
  RecordFileChange(FileChange::Kind::kRemoveDirectory, path);
  // Removing its entries has noted this directory, and that note is pointless once the directory
  // is gone.
  Forget(&Notes::directories, path);
  NoteDirectoryChanged(DirectoryOf(path));
  AfterFileOperation();
}

// Works depth first, as a directory has to be empty before it can go. The type is taken without
// following links, so a link to a directory is removed and the tree behind it stays. An exception
// leaves the rest of the tree standing.
void RemoveTree(const fs::path& path) {
  const EntryType type = TypeOf(path);
  if (type == EntryType::kMissing) return;
  if (type != EntryType::kDirectory) {
    RemoveFile(path);  // a file, or a link as itself
    return;
  }
  std::vector<DirectoryEntry> entries = ListDirectory(path);
  // A fixed order makes the sequence of recorded changes the same from run to run, whatever order
  // the system lists in.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  for (const DirectoryEntry& e : entries) RemoveTree(path / e.name);
  RemoveEmptyDirectory(path);
}

// ------------------------------------------------------------ the rest

std::error_code CanChangeEntries(const fs::path& dir) {
  // Here a fault is returned as a code like a real refusal, not thrown, because the caller is
  // asking a question.
  if (std::error_code fault = FileFault(FileOp::kOpen, dir)) return fault;
  const std::error_code ec = sys::CanChangeEntries(dir);
  if (!ec) AfterFileOperation();
  return ec;
}

PathLimits PathLimitsOf(const fs::path& dir) { return sys::PathLimitsOf(dir); }

// Counts native units: a name such as "ş.db" is 4 long on Windows and 5 in UTF-8 bytes elsewhere.
size_t PathLength(const fs::path& path) { return path.native().size(); }

std::optional<uint64_t> FreeBytes(const fs::path& dir) { return sys::FreeBytes(dir); }

fs::path TemporaryDirectory() { return sys::TemporaryDirectory(); }

std::optional<FileLock> FileLock::Try(const fs::path& file, Outcome& outcome, std::string& holder) {
  FileLock lock;
  lock.file_ = file;
  if (sys::OpenForLock(file, lock.handle_)) {
    // Cleared so that the destructor of `lock` does not try to unlock and close a handle that was
    // not obtained.
    lock.handle_ = File::kNoHandle;
    outcome = Outcome::kUnsupported;
    return std::nullopt;
  }
  outcome = sys::Lock(lock.handle_);
  // The return moves the lock out, which empties the local object; its destructor then does not
  // release what the caller just received.
  if (outcome == Outcome::kLocked) return lock;
  // Taking the handle out first keeps the destructor from unlocking a lock that was not won.
  // `holder` is written when another holds the lock and is otherwise left as it was.
  sys::Close(std::exchange(lock.handle_, File::kNoHandle));
  if (outcome == Outcome::kHeld) holder = sys::LockHolder(file);
  return std::nullopt;
}

FileLock::FileLock(FileLock&& other) noexcept
    : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, File::kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the new one is taken over, otherwise its handle
    // would be lost while still open.
    if (handle_ != File::kNoHandle) {
      sys::Unlock(handle_);
      sys::Close(handle_);
    }
    file_ = std::move(other.file_);
    handle_ = std::exchange(other.handle_, File::kNoHandle);
  }
  return *this;
}

FileLock::~FileLock() {
  // A lock that was moved from, or not obtained, has no handle and nothing to release.
  if (handle_ == File::kNoHandle) return;
  sys::Unlock(handle_);
  sys::Close(handle_);  // releases the lock in any case
}

HoldProbe ProbeFileHold(const fs::path& file) { return sys::ProbeHold(file); }

unsigned long CurrentProcessId() { return sys::ProcessId(); }

std::string ComputerName() { return sys::ComputerName(); }

bool ProcessIsRunning(unsigned long id) { return sys::ProcessIsRunning(id); }

}  // namespace lumo::platform
