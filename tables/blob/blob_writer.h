// Writing memo and blob values into a table's .MB file, in the blocks
// tables/blob/blob_file.h describes.
//
// Type-3 slots are handed out from 63 downwards, their data packed upwards
// from chunk 21 (offset 0x150, just past the slot table). A record points at
// a value with (block offset | slot), or (block offset | 0xFF) for a type-2
// block, plus the length and the modification number; the number must equal
// the one stored with the value.
//
// Header block: 0x03 u16 modification count (we stamp values with it),
// constant words copied from BDE's files, and at 0x38 one free-space record:
// (block offset | 2) and free chunks for a partly used type-3 block, or
// (offset | 3) and units for a free run. Values of up to 2048 bytes go into
// type-3 blocks, longer ones into their own type-2 block. New space is always
// taken at the end of the file; freed space is only marked free.
//
// A .MB has one writer in the process (BlobWriter::Open), shared by every
// table writer of it, so what it keeps of the file (the header block, the
// type-3 block being filled) is never behind another handle's writes; it is
// read again when pages of the file were put back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tables/blob/blob_file.h"
#include "tables/storage/block_file.h"

namespace lumo {

class BlobWriter {
 public:
  // The process's writer of the .MB `path`, shared by every table writer of
  // it, so that one keeps its header and the block being filled; made when
  // no writer holds it yet, creating an empty .MB first when the file does
  // not exist.
  static std::shared_ptr<BlobWriter> Open(const std::filesystem::path& path);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  struct Stored {
    uint32_t address = 0;
    uint16_t mod_number = 0;
  };
  // Stores a value (of 1 byte or more) and tells where.
  Stored Write(std::string_view value);
  // Marks the value at `address` free; unknown addresses are ignored.
  void Free(uint32_t address);
  // Hands everything written so far to the operating system.
  void Flush();
  // What this writer keeps of the file may be ahead of its pages (a change
  // that failed): it reads the file's header again before its next write.
  void Forget() { stale_ = true; }

  static void CreateEmpty(const std::filesystem::path& path);

 private:
  explicit BlobWriter(std::shared_ptr<SharedFile> file);
  // Reads the header block and the block being filled, when it has not yet
  // or pages of the file were put back since (SharedFile::Restorations).
  void Current();
  Stored WriteSmall(std::string_view value);
  Stored WriteLarge(std::string_view value);
  uint64_t EndOfFile();

  std::unique_ptr<BlockFile> file_;
  std::string header_;
  uint16_t mod_ = 1;
  uint64_t current_sub_ = 0;  // offset of the type-3 block being filled, 0 = none
  uint64_t restorations_ = 0;
  bool stale_ = true;
};

}  // namespace lumo
