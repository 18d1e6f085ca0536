// The head of a block: the six bytes that begin every block of a .DB, .PX,
// .X or .Y file, before its rows (tables/FORMAT.md §5). The one place that
// knows where its fields lie; the block layer (tables/storage/block_file.h)
// reads and writes heads through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tables/storage/bytes.h"

namespace lumo {

// The head's length; the rows follow it without gaps.
inline constexpr size_t kBlockHeadSize = 6;
// Where its fields lie, each a little-endian 16-bit word.
inline constexpr size_t kBlockNextAt = 0;     // the next block of the chain, 0 = last
inline constexpr size_t kBlockPrevAt = 2;     // the previous block, 0 = first
inline constexpr size_t kBlockLastRowAt = 4;  // signed: (rows - 1) * record size

// A head as the engine uses it.
struct BlockHead {
  uint16_t next = 0;
  uint16_t prev = 0;
  int rows = 0;
};

// Where row `slot` of a block begins.
inline constexpr uint64_t BlockRowAt(uint64_t slot, uint64_t record_size) {
  return kBlockHeadSize + slot * record_size;
}

// The third word for `rows` rows of `record_size` bytes; -record size when
// the block is empty.
inline uint16_t LastRowWord(int rows, uint32_t record_size) {
  return uint16_t(int16_t((rows - 1) * int(record_size)));
}

// Decodes the head of `raw`, a whole block of rows of `record_size` bytes;
// nullopt when `raw` is shorter than a head or the row count it gives is
// negative, no whole number of rows, or does not fit the block. Every reader
// of blocks decodes them here.
inline std::optional<BlockHead> DecodeBlockHead(std::string_view raw, uint32_t record_size) {
  if (raw.size() < kBlockHeadSize || record_size == 0) return std::nullopt;
  const int64_t bytes = int64_t(int16_t(Le16(raw, kBlockLastRowAt))) + record_size;
  if (bytes < 0 || bytes % record_size != 0 || kBlockHeadSize + uint64_t(bytes) > raw.size())
    return std::nullopt;
  return BlockHead{Le16(raw, kBlockNextAt), Le16(raw, kBlockPrevAt), int(bytes / record_size)};
}

// Appends the head to `out`.
inline void AppendBlockHead(std::string& out, const BlockHead& head, uint32_t record_size) {
  const size_t at = out.size();
  out.resize(at + kBlockHeadSize);
  PutLe16(out, at + kBlockNextAt, head.next);
  PutLe16(out, at + kBlockPrevAt, head.prev);
  PutLe16(out, at + kBlockLastRowAt, LastRowWord(head.rows, record_size));
}

}  // namespace lumo
