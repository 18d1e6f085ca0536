// The engine's one way to a table file: one handle per file in the process,
// shared by every reader and writer of it, with positioned reads and writes
// and writes held in memory.
//
// Why shared: a row posted on one handle must be seen by every other handle of
// the process at once (the counter query reads the cash book its handle is
// still writing; a linked detail searches the index its own handle writes),
// but reaching the operating system after every row costs more than the row.
// So writes are held here, and every read in the process, through whichever
// reader, sees them.
//
// When held writes reach the file (the durability contract):
//   - Flush: the writer calls it when it closes (TableWriter, a closed
//     handle), so a closed table is whole on disk;
//   - FlushAllFiles: every held write of every file, for the end of a run
//     that an error cut short, when handles may stay open;
//   - when the last user of a file lets go of it;
//   - when a file holds more than kMaxHeldBytes, or all files together more
//     than kMaxHeldBytesInAll (the file being written then writes out what
//     it holds), so memory stays bounded whatever the size of the tables;
//     the file is whole again at the next Flush. Inside a Change (a writer's
//     row) this waits for its Commit, so what is written out is never half
//     a row, and a row whose writing fails is taken back whole.
// Between those points another program may see a table whose header is behind
// its blocks; nothing in this process does. A write-out puts page 0, which
// holds the header of every table file, after every other page, so that a
// write-out that fails half way never leaves on disk a header that counts
// blocks not written yet; what it could not write stays held for the next.
// Written is not yet on the disk: each write notes its file for the next
// sync point (tables/storage/durability.h).
//
// Files are told apart by identity (device and inode, volume and file index),
// not by name, so every spelling of a path reaches the same handle. Not for use
// by several threads at once (the registry itself is locked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumo {

class SharedFile : public std::enable_shared_from_this<SharedFile> {
 public:
  enum class Access { kRead, kReadWrite };

  // All or nothing for a change spread over several writes and files (a row
  // with its index entries and headers). While a Change is open, every file
  // written keeps what its pages held before, and no held write is written
  // out; Commit forgets them (and writes out what the bounds ask for, so it
  // may throw), while a Change left without Commit (an error cut it short)
  // puts every page back, so that what the files hold, and later write out,
  // is the state before the change. Changes opened inside one join it.
  class Change {
   public:
    Change();
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    void Commit();
    // True when a file was written in the change so far.
    bool Wrote() const;

   private:
    bool outer_;
    bool committed_ = false;
  };

  // The process's handle on the existing file `path`, opened as needed;
  // kReadWrite makes it writable. Throws TableError naming the file.
  static std::shared_ptr<SharedFile> Open(const std::filesystem::path& path, Access access);

  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  const std::string& name() const { return name_; }
  // The size the file has with its held writes.
  uint64_t Size() const;

  // Reads exactly `n` bytes at `offset` (held writes included); reading past
  // the end is an error naming the file.
  void ReadAt(uint64_t offset, void* out, size_t n);
  // Needs a handle opened with kReadWrite.
  void WriteAt(uint64_t offset, std::string_view data);
  // Writes every held write, in offset order, touching runs joined, page 0
  // (the header) last.
  void Flush();
  // Flushes, then cuts the file to `size` bytes.
  void Truncate(uint64_t size);

  // Changes with every change of what the file holds (a write, a cut, a
  // change taken back), to a number no file of the process had before: a
  // writer that keeps a file's header or blocks in memory knows from it
  // whether another handle has written since it last looked.
  uint64_t Generation() const { return generation_; }

  // Past this many held bytes a file writes them out; and past the second
  // figure for all files together, the file being written.
  static constexpr size_t kMaxHeldBytes = size_t(1) << 20;
  static constexpr size_t kMaxHeldBytesInAll = size_t(2) << 20;

  struct Id {
    uint64_t device = 0, file = 0;
    auto operator<=>(const Id&) const = default;
  };
#ifdef _WIN32
  using Handle = void*;  // HANDLE
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;  // file descriptor
  static constexpr Handle kNoHandle = -1;
#endif

 private:
  SharedFile() = default;
  void OpenWritable();
  void ReadFromFile(uint64_t offset, char* out, size_t n);
  // One write as the fault seam counts it: the pieces in order, each whole
  // (a system call that stores fewer bytes goes round again). Notes the file
  // for the next sync (tables/storage/durability.h); file_size_ follows what is
  // written, also when it fails half way.
  struct Piece {
    uint64_t offset;
    std::string_view data;
  };
  void WriteToFile(std::initializer_list<Piece> pieces);
  // One system call: the bytes it stored (at least one), or an error.
  size_t SystemWrite(uint64_t offset, std::string_view data);
  [[noreturn]] void ReadFailed(uint64_t offset, const std::error_code& reason) const;
  [[noreturn]] void WriteFailed(uint64_t offset, const std::error_code& reason) const;

  std::filesystem::path path_;
  std::string name_;
  Id id_;
  bool writable_ = false;
  Handle handle_ = kNoHandle;
  uint64_t file_size_ = 0;  // on disk, as far as this process knows
  uint64_t size_ = 0;       // with the held writes
  // Pages written but not yet in the file, by page number; each holds the
  // whole page as it will be.
  static constexpr uint64_t kPage = 4096;
  std::map<uint64_t, std::string> held_;
  // In an open Change: each page written, as it was before the change
  // (zeros beyond the file), and the size then.
  std::optional<std::map<uint64_t, std::string>> before_;
  uint64_t size_before_ = 0;
  uint64_t generation_ = 0;
  void Changed();
  void RollBack();
  bool OverBound() const;

  friend void FlushAllFiles();
  friend void DiscardAllHeldWrites();
};

// Writes the held writes of every file of the process (see above).
void FlushAllFiles();

// Forgets the held writes of every file of the process, so that none of them
// ever reaches its file: for a run that puts the files back as they were.
void DiscardAllHeldWrites();

}  // namespace lumo
