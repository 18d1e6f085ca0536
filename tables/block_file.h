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
#include <map>
#include <string>
#include <string_view>

namespace lumo::px {

// Reads and writes go to the file by position (no shared file position), and
// writes are held in memory until Flush, so that the several writes a row
// makes to one block or header reach the system as one. Reads see the held
// writes. The destructor writes what is still held, ignoring errors; call
// Flush to know that it reached the file.
class BlockFile {
 public:
  // Opens an existing file for reading and writing.
  explicit BlockFile(const std::filesystem::path& path);
  ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Creates (or truncates) `path` and writes `header`.
  static void Create(const std::filesystem::path& path, std::string_view header);

  const std::string& name() const { return name_; }
  uint64_t Size();

  // Reads `n` bytes at `offset`; a short read is an error naming the file.
  std::string ReadAt(uint64_t offset, size_t n);
  void WriteAt(uint64_t offset, std::string_view data);
  // Writes the leading bytes of the file (a header), unless they are what
  // this handle last wrote there.
  void WriteHeader(std::string_view bytes);
  void Truncate(uint64_t size);
  // Writes every held write to the file, in offset order, runs that touch
  // joined into one write.
  void Flush();

  // Geometry for the block calls below.
  void SetGeometry(uint32_t header_size, uint32_t block_size, uint32_t record_size) {
    header_size_ = header_size;
    block_size_ = block_size;
    record_size_ = record_size;
  }
  uint32_t block_size() const { return block_size_; }
  uint32_t record_size() const { return record_size_; }
  int Capacity() const { return int((block_size_ - 6) / record_size_); }

  // A whole block; n must be 1..blocks in the file.
  std::string ReadBlock(uint16_t n);
  void WriteBlock(uint16_t n, std::string_view block);

 private:
  void ReadFromFile(uint64_t offset, char* out, size_t n);
  void WriteToFile(uint64_t offset, std::string_view data);

  std::filesystem::path path_;
  std::string name_;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
  uint64_t file_size_ = 0;  // on disk, as far as this handle knows
  // Writes not yet in the file, by offset; never overlapping, never touching.
  std::map<uint64_t, std::string> held_;
  size_t held_bytes_ = 0;
  std::string last_header_;  // what WriteHeader last wrote
  uint32_t header_size_ = 0;
  uint32_t block_size_ = 0;
  uint32_t record_size_ = 0;
};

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

}  // namespace lumo::px
