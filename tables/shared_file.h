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
//     the file is whole again at the next Flush.
// Between those points another program may see a table whose header is behind
// its blocks; nothing in this process does.
//
// Files are told apart by identity (device and inode, volume and file index),
// not by name, so every spelling of a path reaches the same handle. Not for use
// by several threads at once (the registry itself is locked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lumo {

class SharedFile {
 public:
  enum class Access { kRead, kReadWrite };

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
  // Writes every held write, in offset order, touching runs joined.
  void Flush();
  // Flushes, then cuts the file to `size` bytes.
  void Truncate(uint64_t size);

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
  void WriteToFile(uint64_t offset, std::string_view data);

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

  friend void FlushAllFiles();
};

// Writes the held writes of every file of the process (see above).
void FlushAllFiles();

}  // namespace lumo
