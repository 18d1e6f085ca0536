// Writing memo and blob values into a table's .MB file.
//
// The .MB is made of 4 KiB units. Every block starts with a type byte and its
// length in units (u16, little-endian):
//   type 0  the header block (always the first unit)
//   type 2  one value: u32 length, u16 modification number, then the bytes
//   type 3  up to 64 small values: a slot table at offset 12, five bytes per
//           slot (first 16-byte chunk, chunks used, u16 modification number,
//           bytes used in the last chunk); data from chunk 21 (offset 0x150).
//           Slots are handed out from 63 downwards, data packed upwards.
//   type 4  free run
// A record points at a value with (block offset | slot), or (block offset |
// 0xFF) for a type-2 block, plus the length and the modification number; the
// number must equal the one stored with the value.
//
// Header block: 0x03 u16 modification count (we stamp values with it),
// constant words copied from BDE's files, and at 0x38 one free-space record:
// (block offset | 2) and free chunks for a partly used type-3 block, or
// (offset | 3) and units for a free run. Values of up to 2048 bytes go into
// type-3 blocks, longer ones into their own type-2 block. New space is always
// taken at the end of the file; freed space is only marked free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tables/block_file.h"

namespace lumo::px {

class BlobWriter {
 public:
  // Opens `path`, creating an empty .MB first when it does not exist.
  explicit BlobWriter(const std::filesystem::path& path);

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

  static void CreateEmpty(const std::filesystem::path& path);

 private:
  Stored WriteSmall(std::string_view value);
  Stored WriteLarge(std::string_view value);
  uint64_t EndOfFile();

  std::unique_ptr<BlockFile> file_;
  std::string header_;
  uint16_t mod_ = 1;
  uint64_t current_sub_ = 0;  // offset of the type-3 block being filled, 0 = none
};

}  // namespace lumo::px
