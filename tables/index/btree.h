// Rows kept in key order over a chain of blocks, with a B-tree over the
// blocks: a keyed .DB with its .PX, or a secondary .X with its .Y.
//
// The tree file (.PX/.Y) holds one level-1 entry per data block, in chain
// order: (first key of the block, block number, rows in the block, 0), the
// last three as short integers. When they do not fit in one index block,
// higher levels hold (first key of the child, child block, sum of the
// child's counts, 0). An index block holds at most capacity - 1 entries.
// The header's root block and level count lead to the top; its record count
// is the number of entries on all levels. All index blocks of all levels
// form one chain; a block split off goes right after the block it came from
// and a new root right after the old one.
//
// Every operation reads and writes only the blocks on one root-to-leaf path
// (plus the neighbours whose chain links change), so n inserts cost
// O(n log n) block accesses and memory stays bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/format/format.h"
#include "tables/index/key_compare.h"
#include "tables/storage/block_file.h"

namespace lumo {

// The blocks of one file read and written through a few recently used ones
// kept in memory. Every write goes to the file at once (the file is always
// what the cache says), so this saves only reads: a descent finds the upper
// levels of a tree, and a block it has just visited, in memory. Its size is
// fixed, so memory does not grow with the table.
class BlockCache {
 public:
  BlockCache(BlockFile& file, size_t capacity) : file_(file), capacity_(capacity) {}

  // Block n as the file holds it; valid until the next call.
  const std::string& Read(uint16_t n);
  void Write(uint16_t n, std::string raw);
  void Truncate(uint64_t size);

 private:
  const std::string& Keep(uint16_t n, std::string raw);

  struct Slot {
    uint16_t block = 0;
    uint64_t used = 0;
    std::string raw;
  };
  BlockFile& file_;
  size_t capacity_;
  uint64_t clock_ = 0;
  std::vector<Slot> slots_;
};

class IndexTree {
 public:
  struct Entry {
    std::string key;
    uint16_t child = 0;
    uint32_t count = 0;
  };
  // An index block as stored: its entries side by side, EntrySize() bytes
  // each (key, child block, count, 0), so that a descent neither decodes nor
  // copies entries it does not touch.
  struct Node {
    uint16_t block = 0;
    uint16_t next = 0;
    uint16_t prev = 0;
    std::string rows;
  };
  // The nodes from the root down to level 1 and the entry taken in each.
  struct Path {
    std::vector<Node> nodes;
    std::vector<int> index;
    uint16_t data_block = 0;  // the child of the level-1 entry taken
    uint16_t DataBlock() const { return data_block; }
  };

  IndexTree(BlockFile& file, TableHeader& header, size_t key_bytes, KeyCompare cmp);

  bool Empty() const { return header_.index_levels == 0; }
  // The path to the data block where `key` belongs: the last block whose
  // first key is <= key, or, with `first_equal`, the last whose first key is
  // < key, where a run of equal keys that spans blocks begins; else the
  // first block.
  Path Locate(std::string_view key, bool first_equal = false);
  // The key of the level-1 entry a path ends at: the first key of its data
  // block as the tree records it.
  std::string_view LeafKey(const Path& p) const {
    return KeyAt(p.nodes.back(), size_t(p.index.back()));
  }
  // First entry of an empty tree.
  void Start(Entry e);
  // Replaces the level-1 entry the path ends at with `replacement` (zero,
  // one or two entries) and brings every level above up to date.
  void ReplaceLeaf(Path& path, std::vector<Entry> replacement);

  size_t EntrySize() const { return key_bytes_ + 6; }

 private:
  Node Load(uint16_t block);
  void Store(const Node& n);
  size_t Entries(const Node& n) const { return n.rows.size() / EntrySize(); }
  std::string_view KeyAt(const Node& n, size_t i) const;
  uint16_t ChildAt(const Node& n, size_t i) const;
  uint32_t CountAt(const Node& n, size_t i) const;
  std::string Encode(const Entry& e) const;
  uint16_t Allocate();
  void LinkAfter(Node& a, Node& m, Path& path);
  void Unlink(const Node& n, Path& path);
  void SetLink(uint16_t block, bool next, uint16_t value, Path& path);
  Entry Summary(const Node& n) const;

  BlockFile& file_;
  BlockCache blocks_;
  TableHeader& header_;
  size_t key_bytes_;
  KeyCompare cmp_;
  int max_entries_;
};

// Where a row sits.
struct RowPlace {
  uint16_t block = 0;
  int slot = 0;
};

// A row that a split moved to another block.
struct MovedRow {
  std::string row;
  uint16_t block = 0;
};

class SortedFile {
 public:
  SortedFile(BlockFile& data, TableHeader& data_header, BlockFile& tree_file,
             TableHeader& tree_header, size_t key_bytes, KeyCompare cmp);

  // Inserts `row`; a row with an equal key is refused (TableError naming the
  // data file). Rows that a block split moved are added to `moved`.
  RowPlace Insert(std::string_view row, std::vector<MovedRow>* moved);
  // The row whose key equals `key`, if any.
  std::optional<std::pair<RowPlace, std::string>> Find(std::string_view key);
  // Removes the row whose key equals `key`; false when there is none.
  bool Remove(std::string_view key);
  // Overwrites the row at `place`; its key must stay the same.
  void Overwrite(RowPlace place, std::string_view row);

 private:
  uint16_t AllocateDataBlock();
  Block LoadData(uint16_t n);
  void StoreData(const Block& b);
  IndexTree::Entry EntryFor(const Block& b) const;

  BlockFile& data_;
  BlockCache blocks_;
  TableHeader& header_;
  IndexTree tree_;
  size_t key_bytes_;
  KeyCompare cmp_;
  uint32_t rsz_;
  int capacity_;
};

}  // namespace lumo
