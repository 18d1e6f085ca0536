// The .MB file of a table: the values of its memo, blob, formatted memo, OLE
// and graphic fields (tables/FORMAT.md, section 11). BlobFile reads values for
// the reader and the checker, and BlobWriter (tables/blob/blob_writer.h)
// builds the same blocks; both read and write through the block layer
// (tables/storage/block_file.h), by offset.
//
// The file is a sequence of blocks whose sizes are multiples of 4 KiB. Every
// block starts with a type byte and its size in 4 KiB units (u16):
//   0  header (the first block of the file)
//   2  one value in a block of its own:
//        3 u32 length, 7 u16 modification number, 9.. the bytes
//   3  up to 64 small values in one 4 KiB block: a table of 64 five-byte
//      entries at offset 12 (entry i at 12 + 5i), see MbSlot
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

#include "tables/format/format.h"
#include "tables/storage/block_file.h"

namespace lumo {

constexpr uint32_t kMbUnit = 4096;
constexpr uint8_t kMbHeaderBlock = 0;
constexpr uint8_t kMbSingleBlock = 2;
constexpr uint8_t kMbSlotBlock = 3;
constexpr uint8_t kMbFreeBlock = 4;
constexpr size_t kMbSlotTable = 12;  // offset of the slot table in a type-3 block
constexpr int kMbSlots = 64;
constexpr size_t kMbSingleHead = 9;  // type, units, length, modification number

// One entry of a type-3 block's slot table: the value starts at chunk
// `start` (16-byte chunks from the block's start; 0 = a free slot) and takes
// `chunks` chunks, of which the last holds `last` bytes (1..16).
struct MbSlot {
  uint8_t start = 0;
  uint8_t chunks = 0;
  uint16_t mod_number = 0;
  uint8_t last = 0;

  uint32_t Length() const { return chunks == 0 ? 0 : (uint32_t(chunks) - 1) * 16 + last; }
  static MbSlot Decode(const uint8_t* p) { return {p[0], p[1], GetLe16(p + 2), p[4]}; }
  void Encode(uint8_t* p) const {
    p[0] = start;
    p[1] = chunks;
    PutLe16(p + 2, mod_number);
    p[4] = last;
  }
};

// Where the .MB keeps a value a record points at.
struct BlobPlace {
  uint64_t data_at = 0;     // file offset of the value's first byte
  uint16_t mod_number = 0;  // as the .MB stores it with the value
};

class BlobFile {
 public:
  // Opens and checks the header block. Throws TableError naming the file.
  explicit BlobFile(const std::filesystem::path& path);

  // The whole value `ref` points at, for a field of type `type`; graphic and
  // OLE values without their eight-byte prefix. Throws TableError when the
  // address lies outside the file, names a free slot or a block of another
  // kind, or the stored length disagrees with the record's.
  std::string Read(const BlobRef& ref, FieldType type);
  // Where `ref`'s value lies, with the same checks as Read; the checker
  // compares the modification number and the leader.
  BlobPlace Locate(const BlobRef& ref);
  // `n` bytes at `offset`; past the end of the file is an error.
  std::string ReadBytes(uint64_t offset, size_t n);

  const std::string& name() const { return name_; }

 private:
  void ReadAt(uint64_t offset, void* buf, size_t n);

  std::string name_;
  std::unique_ptr<BlockFile> file_;
};

}  // namespace lumo
