// Reading values of memo, blob, formatted memo, OLE and graphic fields from a
// table's .MB file.
//
// File layout (all integers little-endian)
// ----------------------------------------
// The file is a sequence of blocks whose sizes are multiples of 4 KiB. Every
// block starts with a type byte and its size in 4 KiB units (u16):
//   0  header (the first block of the file)
//   2  one value in a block of its own:
//        3 u32 length, 7 u16 modification number, 9.. the bytes
//   3  up to 64 small values in one 4 KiB block: a table of 64 five-byte
//      entries at offset 12 (entry i at 12 + 5i):
//        u8 start in 16-byte chunks (0 = free), u8 chunks, u16 modification
//        number, u8 bytes used in the last chunk (1..16)
//      so a value is (chunks - 1) * 16 + last bytes long, from start * 16.
//   4  free blocks
// A record's blob field names its value by address: the block's file offset
// in bits 8..31 and, in the low byte, the slot index (0..63) of a type 3
// block or 0xFF for a type 2 block. Graphic and OLE values start with eight
// bytes (01 00 00 01 or 01 00 00 02, then u32 payload length) that are not
// part of the value itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tables/format.h"
#include "tables/shared_file.h"

namespace lumo {

class BlobFile {
 public:
  // Opens and checks the header block. Throws TableError naming the file.
  explicit BlobFile(const std::filesystem::path& path);

  // The whole value `ref` points at, for a field of type `type`; graphic and
  // OLE values without their eight-byte prefix. Throws TableError when the
  // address lies outside the file, names a free slot or a block of another
  // kind, or the stored length disagrees with the record's.
  std::string Read(const BlobRef& ref, FieldType type);

  const std::string& name() const { return name_; }

 private:
  void ReadAt(uint64_t offset, void* buf, size_t n);

  std::string name_;
  std::shared_ptr<SharedFile> file_;
  uint64_t size_ = 0;
};

}  // namespace lumo
