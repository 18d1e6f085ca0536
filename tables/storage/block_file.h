// Block access to a .DB/.PX/.X/.Y file: reading and writing whole blocks,
// their chain links, and walking a chain.
//
// Block n (1-based) starts at header_size + (n - 1) * block_size. Every block
// begins with its head and the rows follow it (FORMAT.md §5,
// tables/storage/block_head.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/storage/block_head.h"
#include "tables/storage/error.h"
#include "tables/storage/shared_file.h"

namespace lumo {

// A table file seen as blocks: the one way the engine reads and writes the
// blocks of a .DB/.PX/.X/.Y file (and, by offset, of a .MB). It works on the
// process's shared handle of the file (tables/storage/shared_file.h): writes
// are held until Flush, and every reader in the process sees them. A table
// file has one BlockFile in the process, kept by its state
// (tables/table/table_file.h), so the few blocks it keeps in memory for the
// B-tree (CachedBlock) are shared by every handle; they are dropped when the
// file changed by another way (SharedFile::Generation).
class BlockFile {
 public:
  // Opens an existing file, for reading and writing unless `access` says
  // reading only.
  explicit BlockFile(const std::filesystem::path& path,
                     SharedFile::Access access = SharedFile::Access::kReadWrite);
  // Over a handle opened already.
  explicit BlockFile(std::shared_ptr<SharedFile> file);
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Creates (or truncates) `path` and writes `header`.
  static void Create(const std::filesystem::path& path, std::string_view header);

  const std::string& name() const { return file_->name(); }
  uint64_t Size() { return file_->Size(); }
  SharedFile& file() { return *file_; }

  // Reads `n` bytes at `offset`; a short read is an error naming the file.
  std::string ReadAt(uint64_t offset, size_t n);
  void ReadAt(uint64_t offset, void* out, size_t n);
  void WriteAt(uint64_t offset, std::string_view data);
  // Writes the leading bytes of the file (a header), unless they are what
  // this handle last wrote there and no page has been put back since.
  void WriteHeader(std::string_view bytes);
  void Truncate(uint64_t size);
  // Writes every held write of the file to it.
  void Flush() { file_->Flush(); }

  // Geometry for the block calls below.
  void SetGeometry(uint32_t header_size, uint32_t block_size) {
    header_size_ = header_size;
    block_size_ = block_size;
  }
  uint32_t block_size() const { return block_size_; }
  // The whole blocks the file holds now (at most 0xFFFF).
  uint16_t BlocksInFile();

  // Where block n begins in the file.
  uint64_t BlockOffset(uint16_t n) const { return Offset(n); }
  // A whole block; n must be 1..blocks in the file.
  std::string ReadBlock(uint16_t n);
  void ReadBlock(uint16_t n, std::string& out);
  // The same through the few blocks kept in memory; valid until the next
  // call on this file.
  const std::string& CachedBlock(uint16_t n);
  // A walk of the chain has gone past block n (SharedFile::Passed).
  void Passed(uint16_t n);
  void WriteBlock(uint16_t n, std::string block);
  // The chain links in a block's head.
  void SetNext(uint16_t n, uint16_t next) { SetLink(n, kBlockNextAt, next); }
  void SetPrev(uint16_t n, uint16_t prev) { SetLink(n, kBlockPrevAt, prev); }
  // Puts `row` after the `rows` rows of block n (of `record_size` bytes) and
  // counts it in the head; the caller knows the block has room for it.
  void AppendRow(uint16_t n, int rows, std::string_view row, uint32_t record_size);
  // Keep at least `blocks` blocks in memory for CachedBlock.
  void KeepBlocks(size_t blocks) { capacity_ = std::max(capacity_, blocks); }

 private:
  uint64_t Offset(uint16_t n) const { return header_size_ + uint64_t(n - 1) * block_size_; }
  void SetLink(uint16_t n, size_t at, uint16_t value);
  // Drops the kept blocks when the file changed by another way since.
  void Check();
  std::string* Kept(uint16_t n);
  std::string& Keep(uint16_t n, std::string raw);

  std::shared_ptr<SharedFile> file_;
  std::string last_header_;  // what WriteHeader last wrote
  uint64_t header_restorations_ = 0;
  uint32_t header_size_ = 0;
  uint32_t block_size_ = 0;
  struct Slot {
    uint16_t block = 0;
    uint64_t used = 0;
    std::string raw;
  };
  std::vector<Slot> slots_;
  size_t capacity_ = 0;
  uint64_t clock_ = 0;
  uint64_t seen_ = 0;  // the file's generation the kept blocks are of
};

// Walks a chain of blocks along their next links, from `first` to a link of
// 0. Each block is checked before it is read: a link to block 0 or past the
// file's blocks (or past `limit`, when given: the blocks a header counts), or
// back to a block already visited, is a DamagedError naming the file:
//   "block chain points to block 9, past the end of the file (4 blocks)"
//   "block chain loops back to block 2"
// Every walk of a chain in the engine goes through here.
class BlockChain {
 public:
  BlockChain(BlockFile& file, uint16_t first, uint16_t limit = 0);
  // Reads the next block of the chain; false at its end.
  bool Next();
  uint16_t block() const { return block_; }
  // The block read, whole; its link to the next one is taken from it.
  const std::string& raw() const { return raw_; }
  std::string& raw() { return raw_; }
  // Blocks read so far.
  uint32_t count() const { return count_; }
  // Whether the walk has read block n.
  bool Visited(uint16_t n) const { return n < visited_.size() && visited_[n]; }

 private:
  BlockFile& file_;
  uint16_t limit_;
  uint16_t next_;
  uint16_t block_ = 0;
  uint32_t count_ = 0;
  std::vector<bool> visited_;
  std::string raw_;
};

// The error for block `number` of `file`, whose head (`raw`) gives no row
// count DecodeBlockHead accepts. Every reader of blocks throws this one.
DamagedError BadRowCount(const std::string& file, uint16_t number, std::string_view raw);

// Decoded block header plus the row bytes, as the writer edits them.
struct Block {
  uint16_t number = 0;
  uint16_t next = 0;
  uint16_t prev = 0;
  std::string rows;  // count * record size bytes

  int Count(uint32_t record_size) const { return int(rows.size() / record_size); }
};

// Parses a block read from `file`; the row count must fit the block.
Block DecodeBlock(std::string_view raw, uint16_t number, uint32_t record_size,
                  const std::string& file);
// The same into `out`, whose bytes are reused.
void DecodeBlock(std::string_view raw, uint16_t number, uint32_t record_size,
                 const std::string& file, Block& out);
std::string EncodeBlock(const Block& b, uint32_t block_size, uint32_t record_size);

}  // namespace lumo
