// Block access to a .DB/.PX/.X/.Y file.
//
// Block n (1-based) starts at header_size + (n - 1) * block_size. Every block
// begins with a 6-byte header (little-endian):
//   0 u16 next block of the chain (0 = last)
//   2 u16 previous block of the chain (0 = first)
//   4 i16 (rows in the block - 1) * record size; -record size when empty
// and the rows follow from offset 6 without gaps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tables/storage/shared_file.h"

namespace lumo {

// A table file seen as blocks. It works on the process's shared
// handle of the file (tables/storage/shared_file.h): writes are held until Flush, and
// every reader in the process sees them.
class BlockFile {
 public:
  // Opens an existing file, for reading and writing unless `access` says
  // reading only.
  explicit BlockFile(const std::filesystem::path& path,
                     SharedFile::Access access = SharedFile::Access::kReadWrite);
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Creates (or truncates) `path` and writes `header`.
  static void Create(const std::filesystem::path& path, std::string_view header);

  const std::string& name() const { return file_->name(); }
  uint64_t Size() { return file_->Size(); }

  // Reads `n` bytes at `offset`; a short read is an error naming the file.
  std::string ReadAt(uint64_t offset, size_t n);
  void WriteAt(uint64_t offset, std::string_view data) { file_->WriteAt(offset, data); }
  // Writes the leading bytes of the file (a header), unless they are what
  // this handle last wrote there.
  void WriteHeader(std::string_view bytes);
  void Truncate(uint64_t size) { file_->Truncate(size); }
  // Writes every held write of the file to it.
  void Flush() { file_->Flush(); }
  uint64_t Generation() const { return file_->Generation(); }

  // Geometry for the block calls below.
  void SetGeometry(uint32_t header_size, uint32_t block_size, uint32_t record_size) {
    header_size_ = header_size;
    block_size_ = block_size;
    record_size_ = record_size;
  }

  // A whole block; n must be 1..blocks in the file.
  std::string ReadBlock(uint16_t n);
  void WriteBlock(uint16_t n, std::string_view block);

 private:
  std::shared_ptr<SharedFile> file_;
  std::string last_header_;  // what WriteHeader last wrote
  uint32_t header_size_ = 0;
  uint32_t block_size_ = 0;
  uint32_t record_size_ = 0;
};

// The 6-byte head of a block.
struct BlockHead {
  uint16_t next = 0;
  uint16_t prev = 0;
  int rows = 0;
};

// Decodes the head of `raw`, a whole block of rows of `record_size` bytes;
// nullopt when the row count it gives is negative or does not fit the block.
// Every reader of blocks decodes them here.
std::optional<BlockHead> DecodeBlockHead(std::string_view raw, uint32_t record_size);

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
std::string EncodeBlock(const Block& b, uint32_t block_size, uint32_t record_size);

}  // namespace lumo
