/*
 * The free list works as a stack, FreeBlock pushing and AllocateBlock popping its head; both
 * change only the header in memory, which the caller must store.
 */
#include "tables/format/block_space.h"

#include "tables/storage/bytes.h"
#include "tables/storage/error.h"

namespace lumo {

uint16_t AllocateBlock(BlockFile& file, TableHeader& header, BlockSource source) {
  uint16_t n;
  if (source == BlockSource::kFreeListFirst && header.first_free_block != 0) {
    n = header.first_free_block;
    if (n > header.file_blocks)
      throw DamagedError(file.name(),
                         "free list refers to block " + std::to_string(n) + ", outside the file");
    header.first_free_block = Le16(file.CachedBlock(n), 0);
  } else {
    if (header.file_blocks == 0xFFFF) {
      const bool table = IsTableLayout(header.file_type);
      throw TableError(file.name(), table ? "table is full" : "index file is full",
                       ErrorKind::kFull);
    }
    // Numbers start at 1, as 0 ends the free list: after 7 blocks the new one is 8, not yet
    // written.
    n = ++header.file_blocks;
  }
  ++header.used_blocks;
  return n;
}

void FreeBlock(BlockFile& file, TableHeader& header, uint16_t n) {
  Block freed;
  freed.number = n;
  // Takes the old head before it is replaced: freeing 9 with 5 at the head links 9 to 5.
  freed.next = header.first_free_block;
  file.WriteBlock(n, EncodeBlock(freed, header.BlockSize(), header.record_size));
  header.first_free_block = n;
  --header.used_blocks;
}

}  // namespace lumo
