// Handing out and taking back the blocks of a table file, as its header
// counts them: 0x0A blocks in the chain, 0x0C blocks in the file, 0x4D the
// head of the free list, whose blocks link to the next free one by their
// first word (tables/FORMAT.md 1.2, 5). Every block the engine adds to a
// .DB, .PX, .X or .Y comes from here, and every block it frees goes back
// here; the header is the file's one state (tables/table/table_file.h).
#pragma once

#include <cstdint>

#include "tables/format/format.h"
#include "tables/storage/block_file.h"

namespace lumo {

enum class BlockSource {
  kFreeListFirst,  // data blocks: the head of the free list, else a new one at the end
  kEnd,            // index blocks: always a new one at the end (BDE's trees grow so)
};

// A block for the chain: counted as used, and as in the file when it is new.
// TableError (kFull) when the file has 0xFFFF blocks; DamagedError when the
// free list leads outside the file.
uint16_t AllocateBlock(BlockFile& file, TableHeader& header, BlockSource source);

// Block `n`, out of the chain already, goes to the head of the free list: it
// is written empty (linked to the free block after it) and no longer counted
// as used.
void FreeBlock(BlockFile& file, TableHeader& header, uint16_t n);

}  // namespace lumo
