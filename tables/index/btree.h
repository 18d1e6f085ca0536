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
//
// This is the one place that knows the tree: the entry decoder, the depth
// limit, the descent (IndexTree), the cursor that readers and the checker
// move through a tree with (TreeCursor), and the writer's rows in key order
// (SortedFile, which finds an insert's place and its duplicate in one
// descent).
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

// The blocks of one file as the B-tree reads and writes them: through the
// few recently used ones the block layer keeps in memory for the file
// (BlockFile::CachedBlock), shared by every handle of it. Every write goes to
// the file at once (the file is always what the cache says), so this saves
// only reads: a descent finds the upper levels of a tree, and a block it has
// just visited, in memory. Its size is fixed, so memory does not grow with
// the table.
class BlockCache {
 public:
  BlockCache(BlockFile& file, size_t capacity) : file_(file) { file_.KeepBlocks(capacity); }

  // Block n as the file holds it; valid until the next call.
  const std::string& Read(uint16_t n);
  void Write(uint16_t n, std::string raw);
  void Truncate(uint64_t size);
  const std::string& name() const { return file_.name(); }

 private:
  BlockFile& file_;
};

// The most levels a tree may have. A full index block holds at least two
// entries (IndexTree refuses blocks that hold fewer) and a file numbers at
// most 65535 blocks, so 16 levels of halving reach every block a data file
// can have; a header that claims more is damaged. Readers, the writer and
// the checker all refuse such a tree through CheckTreeDepth.
inline constexpr int kMaxTreeLevels = 16;

// Throws DamagedError naming `file` when `h` claims more than kMaxTreeLevels
// levels.
void CheckTreeDepth(const TableHeader& h, const std::string& file);

// One stored entry of an index block, decoded in place: key bytes, then the
// child block and the count as short integers (the third short, always 0,
// carries nothing). Every reader of tree entries decodes them here.
struct TreeEntry {
  std::string_view key;
  uint16_t child = 0;
  uint16_t count = 0;
};
// Entry `i` of `rows`, the entries of an index block side by side.
TreeEntry DecodeTreeEntry(std::string_view rows, size_t i, size_t key_bytes);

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

  // Refuses (TableError naming the file) a tree deeper than kMaxTreeLevels
  // and blocks that hold fewer than two entries.
  IndexTree(BlockFile& file, TableHeader& header, size_t key_bytes, KeyCompare cmp);

  bool Empty() const { return header_.index_levels == 0; }
  const TableHeader& header() const { return header_; }
  const std::string& name() const { return file_.name(); }
  size_t key_bytes() const { return key_bytes_; }
  int max_entries() const { return max_entries_; }
  int Compare(std::string_view a, std::string_view b) const { return cmp_(a, b); }

  // The path to the data block where `key` belongs: the last block whose
  // first key is <= key, or, with `first_equal`, the last whose first key is
  // < key, where a run of equal keys that spans blocks begins; else the
  // first block.
  Path Locate(std::string_view key, bool first_equal = false);
  // The same into `path`, whose nodes' bytes are reused.
  void Locate(std::string_view key, bool first_equal, Path& path);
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

  // The right edge of the tree: the last entry of every level, root first,
  // down to the level-1 entry of the last data block. Rows that sort after
  // every row of the table go into that block, and while it has room such a
  // row changes nothing of the tree but the count of each entry on the edge.
  struct Edge {
    int levels = 0;
    uint16_t data_block = 0;               // the child of the last level-1 entry
    std::string_view leaf_key;             // that entry's key (valid until the next call)
    uint16_t leaf_count = 0;               // and its count
    uint64_t counts[kMaxTreeLevels] = {};  // where each entry's count lies in the file
    uint16_t count[kMaxTreeLevels] = {};   // and the count there
  };
  // The edge, when the tree along it is as ReplaceLeaf leaves it (each
  // entry carries its child's first key and the sum of its child's counts),
  // so that CountOneMore gives the bytes ReplaceLeaf would; nullopt
  // otherwise, or for an empty tree. The sums are checked again only after
  // the file changed by other ways than CountOneMore.
  std::optional<Edge> RightEdge();
  // One row more in the edge's data block (the tree unchanged since
  // RightEdge found the edge): each count on the edge grows by
  // one, as ReplaceLeaf would count them.
  void CountOneMore(const Edge& e);

  // Index block `block`, checked to lie in the file and to hold entries
  // (DamagedError naming the file otherwise).
  Node Load(uint16_t block);
  // The same into `node`, whose bytes are reused.
  void Load(uint16_t block, Node& node);
  size_t Entries(const Node& n) const { return n.rows.size() / EntrySize(); }
  TreeEntry EntryAt(const Node& n, size_t i) const {
    return DecodeTreeEntry(n.rows, i, key_bytes_);
  }
  size_t EntrySize() const { return key_bytes_ + 6; }

 private:
  void Read(uint16_t block, Node& node);
  void Store(const Node& n);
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
  uint64_t edge_checked_ = 0;  // the file's generation when RightEdge last found it sound
};

// A position in the tree: the path from the root to a level-1 entry and,
// over the data file, the block that entry names and a row of it. It moves
// through the level-1 entries in key order by way of the tree alone (never
// the data blocks' chain links), so a walk ends after the tree's entries
// even when links loop; a walk that names more blocks than the data file
// holds is damage. Holds one path and one data block.
class TreeCursor {
 public:
  // Whether every data block reached must begin with the key its level-1
  // entry names (a reader that must not trust the index checks it; the
  // writer keeps its trees right and trusts them).
  enum class FirstKeys { kTrust, kCheck };

  // Over the tree alone: the level-1 entries, no rows.
  explicit TreeCursor(IndexTree& tree);
  // Over the tree and its data file, whose blocks are 1..data_blocks and
  // hold rows of `record_size` bytes.
  TreeCursor(IndexTree& tree, BlockCache& data, uint32_t data_blocks, uint32_t record_size,
             FirstKeys first_keys);

  // --- level-1 entries ---
  // Stands on the tree's first level-1 entry; false for an empty tree.
  bool FirstLeaf();
  // The next level-1 entry in key order; false after the last.
  bool NextLeaf();
  const IndexTree::Path& path() const { return path_; }
  // The level-1 entry the cursor stands on.
  TreeEntry leaf() const;
  // The highest level (0 = root) whose node the last move loaded: the
  // nodes path().nodes[fresh_level()..] are the ones met for the first time.
  size_t fresh_level() const { return fresh_; }

  // --- rows ---
  // The first row; false for an empty tree.
  bool SeekFirst();
  // The first row whose key is >= key, by the tree's comparison; false when
  // there is none.
  bool SeekAtLeast(std::string_view key);
  // The block where a row with `key` belongs (the last whose first key is
  // <= key, as the writer inserts), standing on its first row whose key is
  // >= key, or one past its last row. True when that row's key equals `key`.
  // Never moves to another block.
  bool SeekPlace(std::string_view key);
  // The next row in key order; false after the last.
  bool Next();

  // The data file now holds blocks 1..data_blocks (it grew since).
  void SetDataBlocks(uint32_t data_blocks) { data_blocks_ = data_blocks; }

  const Block& block() const { return block_; }
  int rows() const { return rows_; }
  int slot() const { return slot_; }
  std::string_view row() const {
    return std::string_view(block_.rows).substr(size_t(slot_) * record_size_, record_size_);
  }
  // The path and the block, for an edit that starts where the cursor stands.
  IndexTree::Path TakePath() { return std::move(path_); }
  Block TakeBlock() { return std::move(block_); }

 private:
  void Descend(size_t from);
  void LoadBlock();
  int LowerBound(std::string_view key) const;

  IndexTree& tree_;
  BlockCache* data_ = nullptr;
  uint32_t data_blocks_ = 0;
  uint32_t record_size_ = 0;
  FirstKeys first_keys_ = FirstKeys::kTrust;
  IndexTree::Path path_;
  size_t fresh_ = 0;
  Block block_;
  int rows_ = 0;
  int slot_ = 0;
  uint32_t blocks_walked_ = 0;  // data blocks reached since the last seek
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

  // Where a row with `key` goes, found by one descent: the path, the block
  // and the slot, and whether a row with an equal key is already there.
  struct InsertPoint {
    std::string key;
    IndexTree::Path path;
    Block block;  // number 0: the table is empty
    int slot = 0;
    bool taken = false;
    // Set for a row that sorts after every row and fits in the last block,
    // which then is `edge->data_block` (path and block stay empty).
    std::optional<IndexTree::Edge> edge;
  };
  InsertPoint Place(std::string_view key);
  // Inserts `row`; a row with an equal key is refused (TableError naming the
  // data file). Rows that a block split moved are added to `moved`.
  RowPlace Insert(std::string_view row, std::vector<MovedRow>* moved);
  // The same at a point Place gave for the row's key, with no write to
  // these files since.
  RowPlace Insert(InsertPoint at, std::string_view row, std::vector<MovedRow>* moved);
  // The row whose key equals `key`, if any.
  std::optional<std::pair<RowPlace, std::string>> Find(std::string_view key);
  // Removes the row whose key equals `key`; false when there is none.
  bool Remove(std::string_view key);
  // Overwrites the row at `place`; its key must stay the same.
  void Overwrite(RowPlace place, std::string_view row);

 private:
  uint16_t AllocateDataBlock();
  TreeCursor Cursor();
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
