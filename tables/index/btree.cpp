/*
 * Keeps the rows of a data file in key order, with a tree of index blocks above them whose leaf
 * entries each name one data block, its first key and its row count. A lookup goes from the root
 * through IndexTree::Locate to a data block, and TreeCursor then searches that block and walks on
 * to later ones. SortedFile changes rows: it places the key, writes the data blocks, and hands the
 * path of the descent to IndexTree::ReplaceLeaf, which carries new keys and counts up to the root.
 * A path holds copies of the nodes, so it must be used before anything else changes the tree.
 * Block chains and the counts in both headers have to move together with the blocks.
 */
#include "tables/index/btree.h"

#include "tables/format/block_space.h"
#include "tables/storage/block_head.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"

namespace lumo {

namespace {
// Blocks kept in memory per file: in the first, the root-to-leaf path a
// descent touches (one block per level; the trees of a migration's tables
// have three levels or fewer) and the neighbours a split relinks; in the
// second, a few recently visited data blocks. Memory per open table stays
// the same whatever its size.
constexpr size_t kTreeCacheBlocks = 8;
constexpr size_t kDataCacheBlocks = 8;
}  // namespace

// --------------------------------------------------------------- BlockCache

const std::string& BlockCache::Read(uint16_t n) { return file_.CachedBlock(n); }

void BlockCache::Write(uint16_t n, std::string raw) { file_.WriteBlock(n, std::move(raw)); }

void BlockCache::Truncate(uint64_t size) { file_.Truncate(size); }

// ---------------------------------------------------------------- entries

void CheckTreeDepth(const TableHeader& h, const std::string& file) {
  // The level count comes from the file and sizes the vectors of a path, so it is bounded before
  // any descent.
  if (h.index_levels > kMaxTreeLevels)
    throw DamagedError(file, "index claims " + std::to_string(h.index_levels) +
                                 " levels, more than the " + std::to_string(kMaxTreeLevels) +
                                 " a tree can have");
}

// An entry is the key, the child block, the row count and a third short that is not read here.
// With 4-byte keys an entry takes 10 bytes, so entry 2 starts at 20 with its child at 24 and its
// count at 26.
TreeEntry DecodeTreeEntry(std::string_view rows, size_t i, size_t key_bytes) {
  const size_t at = i * (key_bytes + 6);
  TreeEntry e;
  e.key = rows.substr(at, key_bytes);
  e.child = GetShortField(rows, at + key_bytes);
  e.count = GetShortField(rows, at + key_bytes + 2);
  return e;
}

// ---------------------------------------------------------------- IndexTree

IndexTree::IndexTree(BlockFile& file, TableHeader& header, size_t key_bytes, KeyCompare cmp)
    : file_(file),
      blocks_(file, kTreeCacheBlocks),
      header_(header),
      key_bytes_(key_bytes),
      cmp_(std::move(cmp)) {
  CheckTreeDepth(header_, file_.name());
  // A node is kept one entry below what its block can hold. With 2042 bytes for entries of 10
  // bytes the capacity is 204 and the limit 203. A limit under 2 is refused, because a split must
  // leave entries on both sides.
  int capacity = int((header_.BlockSize() - kBlockHeadSize) / EntrySize());
  max_entries_ = capacity - 1;
  if (max_entries_ < 2) throw TableError(file_.name(), "index entries too large for its blocks");
}

IndexTree::Node IndexTree::Load(uint16_t block) {
  Node n;
  Load(block, n);
  return n;
}

// Used wherever an entry of the node is taken next. A node without rows is refused here, so
// callers may read entry 0 without testing.
void IndexTree::Load(uint16_t block, Node& n) {
  Read(block, n);
  if (n.rows.empty())
    throw DamagedError(file_.name(), "index block " + std::to_string(block) + " is empty");
}

// Checks the block number before reading, because it comes from the header or from another node.
// The node gets its own copy of the rows, so it can be edited and stays valid when the cache drops
// the block.
void IndexTree::Read(uint16_t block, Node& n) {
  if (block == 0 || block > header_.file_blocks)
    throw TableError(file_.name(),
                     "index refers to block " + std::to_string(block) + " outside the file");
  const std::string& raw = blocks_.Read(block);
  std::optional<BlockHead> head = DecodeBlockHead(raw, uint32_t(EntrySize()));
  if (!head) throw BadRowCount(file_.name(), block, raw);
  n.block = block;
  n.next = head->next;
  n.prev = head->prev;
  n.rows.assign(std::string_view(raw).substr(kBlockHeadSize, size_t(head->rows) * EntrySize()));
}

// Rewrites the whole block from the node, links included, so changes to next and prev must be in
// the node before this call.
void IndexTree::Store(const Node& n) {
  Block b;
  b.number = n.block;
  b.next = n.next;
  b.prev = n.prev;
  b.rows = n.rows;
  blocks_.Write(n.block, EncodeBlock(b, header_.BlockSize(), uint32_t(EntrySize())));
}

std::string_view IndexTree::KeyAt(const Node& n, size_t i) const { return EntryAt(n, i).key; }

uint16_t IndexTree::ChildAt(const Node& n, size_t i) const { return EntryAt(n, i).child; }

uint32_t IndexTree::CountAt(const Node& n, size_t i) const { return EntryAt(n, i).count; }

std::string IndexTree::Encode(const Entry& e) const {
  std::string out(EntrySize(), '\0');
  out.replace(0, key_bytes_, e.key);
  PutShortField(out, key_bytes_, e.child);
  // Counts wrap at 16 bits, as the field is a short.
  PutShortField(out, key_bytes_ + 2, uint16_t(e.count));
  PutShortField(out, key_bytes_ + 4, 0);
  return out;
}

// New index blocks are taken from the end of the file, while data blocks come from the free list
// first.
uint16_t IndexTree::Allocate() { return AllocateBlock(file_, header_, BlockSource::kEnd); }

// Builds the entry a parent must hold for this node: its first key, its block number and the rows
// below it. The sum may pass 16 bits and is cut only when encoded, so 40000 + 30000 is stored as
// 4464. The node must not be empty.
IndexTree::Entry IndexTree::Summary(const Node& n) const {
  Entry e;
  e.key = KeyAt(n, 0);
  e.child = n.block;
  for (size_t i = 0; i < Entries(n); ++i) e.count += CountAt(n, i);
  return e;
}

// Follows the last entry of each level down to the last data block and notes where each count on
// the way lies in the file. Anything odd gives nullopt and not an exception, since Place can fall
// back to an ordinary descent, which reports damage itself.
std::optional<IndexTree::Edge> IndexTree::RightEdge() {
  if (Empty() || header_.index_levels > kMaxTreeLevels) return std::nullopt;
  const size_t es = EntrySize();
  // The sums and first keys need checking only if the file's generation differs from the one noted
  // at the last check or after CountOneMore. While it is unchanged, a run of appends skips adding
  // up whole nodes.
  const bool trusted = edge_checked_ == file_.file().Generation();
  Edge e;
  e.levels = header_.index_levels;
  uint16_t block = header_.index_root;
  // What the entry above says of the node below: its first key and sum.
  std::string_view above_key;
  uint16_t above_count = 0;
  for (int level = 0; level < e.levels; ++level) {
    if (block == 0 || block > header_.file_blocks) return std::nullopt;
    const std::string& raw = blocks_.Read(block);
    std::optional<BlockHead> head = DecodeBlockHead(raw, uint32_t(es));
    if (!head || head->rows == 0) return std::nullopt;
    std::string_view rows = std::string_view(raw).substr(kBlockHeadSize, size_t(head->rows) * es);
    if (!trusted && level > 0) {
      uint32_t sum = 0;
      for (size_t i = 0; i < size_t(head->rows); ++i)
        sum += DecodeTreeEntry(rows, i, key_bytes_).count;
      // The sum is cut to 16 bits before the comparison, because the stored count has wrapped in
      // the same way.
      if (uint16_t(sum) != above_count || rows.substr(0, key_bytes_) != above_key)
        return std::nullopt;
    }
    const size_t last = size_t(head->rows) - 1;
    TreeEntry entry = DecodeTreeEntry(rows, last, key_bytes_);
    // The file offset of the count in the last entry: past the key and the 2-byte child number.
    e.counts[level] = file_.BlockOffset(block) + BlockRowAt(last, es) + key_bytes_ + 2;
    e.count[level] = entry.count;
    above_key = entry.key;
    above_count = entry.count;
    block = entry.child;
  }
  e.data_block = block;
  e.leaf_key = above_key;
  e.leaf_count = above_count;
  edge_checked_ = file_.file().Generation();
  return e;
}

// Adds one row to the counts from root to leaf by writing two bytes per level. This is enough only
// for a row placed after all others in a block that has room, as no first key changes then. The
// edge must be fresh from RightEdge, because both its offsets and its old counts are used. A count
// of 65535 wraps to 0.
void IndexTree::CountOneMore(const Edge& e) {
  std::string word(2, '\0');
  for (int level = 0; level < e.levels; ++level) {
    PutShortField(word, 0, uint16_t(e.count[level] + 1));
    file_.WriteAt(e.counts[level], word);
  }
  // Taken after the writes, so that these changes do not make the next RightEdge repeat its
  // checks.
  edge_checked_ = file_.file().Generation();
}

IndexTree::Path IndexTree::Locate(std::string_view key, bool first_equal) {
  Path p;
  Locate(key, first_equal, p);
  return p;
}

// Descends from the root and records in p, for each level, the node and the entry taken. With
// first_equal the search stays left of equal keys, since rows with that key may begin in the block
// before the entry that carries it. Without it the last equal entry is taken, which is where a new
// row belongs.
void IndexTree::Locate(std::string_view key, bool first_equal, Path& p) {
  CheckTreeDepth(header_, file_.name());
  p.nodes.resize(size_t(header_.index_levels));
  p.index.resize(size_t(header_.index_levels));
  uint16_t block = header_.index_root;
  for (int level = 0; level < header_.index_levels; ++level) {
    Node& n = p.nodes[size_t(level)];
    Load(block, n);
    const size_t count = Entries(n);
    // The last entry whose key is <= key (< key), or the first entry:
    // entries are in key order, so a binary search over entries 1..count-1.
    const int bound = first_equal ? 0 : 1;
    // The search starts at 1 because entry 0 is the answer when no key qualifies. For keys 10, 20,
    // 20, 30 and a search for 20, lo ends at 3 without first_equal and entry 2 is taken; with it
    // lo stays at 1 and entry 0 is taken.
    size_t lo = 1, hi = count;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cmp_(KeyAt(n, mid), key) < bound)
        lo = mid + 1;
      else
        hi = mid;
    }
    const size_t i = lo - 1;
    block = ChildAt(n, i);
    p.index[size_t(level)] = int(i);
  }
  p.data_block = block;
}

// Makes the first tree of a file: a root that is also the leaf, holding one entry. The tree must
// be empty, because root, levels, chain ends and entry count are all overwritten.
void IndexTree::Start(Entry e) {
  Node root;
  root.block = Allocate();
  root.rows = Encode(e);
  Store(root);
  header_.index_root = root.block;
  header_.index_levels = 1;
  header_.first_block = header_.last_block = root.block;
  header_.num_records = 1;
}

// Changes a chain link of `block`, in the path's copy when the block is one of
// the nodes being edited (the copy is written later), else on disk.
void IndexTree::SetLink(uint16_t block, bool next, uint16_t value, Path& path) {
  // Writing to disk alone would be lost for a node in the path, as its copy is stored later with
  // the old link.
  for (auto& n : path.nodes) {
    if (n.block == block) {
      (next ? n.next : n.prev) = value;
      return;
    }
  }
  if (next)
    file_.SetNext(block, value);
  else
    file_.SetPrev(block, value);
}

// Puts m right after a in the chain. The old a.next is used for m and for the neighbour's back
// link before it is overwritten. Neither node is stored here; the caller does that.
void IndexTree::LinkAfter(Node& a, Node& m, Path& path) {
  m.prev = a.block;
  m.next = a.next;
  if (a.next != 0)
    SetLink(a.next, false, m.block, path);
  else
    header_.last_block = m.block;
  a.next = m.block;
}

// Joins the neighbours of n to each other, or moves the header's chain ends when n is first or
// last. Call it while n still has its links.
void IndexTree::Unlink(const Node& n, Path& path) {
  if (n.prev != 0)
    SetLink(n.prev, true, n.next, path);
  else
    header_.first_block = n.next;
  if (n.next != 0)
    SetLink(n.next, false, n.prev, path);
  else
    header_.last_block = n.prev;
  --header_.used_blocks;
}

// Replaces the entry the path points to with none, one or two entries and repeats this one level
// up with the result. None removes a block, one refreshes a key or count, two follow a split. It
// goes on to the root even when nothing split, because the counts above change too. The path's
// nodes are edited on the way, so the path is used up afterwards.
void IndexTree::ReplaceLeaf(Path& path, std::vector<Entry> replacement) {
  const size_t es = EntrySize();
  int level = int(path.nodes.size()) - 1;
  std::vector<Entry> repl = std::move(replacement);
  while (true) {
    Node& n = path.nodes[size_t(level)];
    const size_t at = size_t(path.index[size_t(level)]);
    // For a tree file num_records counts the entries of all its nodes: at each level one entry
    // goes and repl.size() come.
    header_.num_records = header_.num_records - 1 + uint32_t(repl.size());
    std::string encoded;
    for (const Entry& e : repl) encoded += Encode(e);
    n.rows.replace(at * es, es, encoded);

    std::vector<Entry> up;
    if (n.rows.empty()) {
      if (level == 0) {
        // The last entry went: the tree is empty again.
        header_.index_levels = 0;
        header_.index_root = 1;
        header_.num_records = 0;
        header_.used_blocks = header_.file_blocks = 0;
        header_.first_block = header_.last_block = 0;
        blocks_.Truncate(header_.header_size);
        return;
      }
      // The list for the parent stays empty, which makes the next round delete the parent's entry
      // for this block.
      Unlink(n, path);
      // Keep the orphan block out of the chain; its bytes no longer matter.
    } else if (int(Entries(n)) > max_entries_) {
      // Only a split of the root adds a level, so the limit is tested at level 0 alone.
      if (level == 0 && header_.index_levels >= kMaxTreeLevels)
        throw TableError(file_.name(),
                         "index would need more than " + std::to_string(kMaxTreeLevels) + " levels",
                         ErrorKind::kFull);
      Node m;
      m.block = Allocate();
      // Half the entries move to the new block; but where the new entries
      // went after the last one of the level's last block (rows appended in
      // key order), only they move, and the full block stays full, as BDE
      // grows a tree.
      bool rightmost = repl.size() >= 2 && at + repl.size() == Entries(n);
      // Every level above must also have taken its last entry; otherwise the node is last in its
      // parent but not in its level.
      for (int l = 0; l < level && rightmost; ++l) {
        rightmost = size_t(path.index[size_t(l)]) + 1 == Entries(path.nodes[size_t(l)]);
      }
      // With a limit of 203 and 204 entries after adding one, an append keeps 203 and moves 1,
      // while a split elsewhere makes two nodes of 102.
      size_t half = rightmost ? Entries(n) - (repl.size() - 1) : Entries(n) / 2;
      m.rows = n.rows.substr(half * es);
      n.rows.resize(half * es);
      LinkAfter(n, m, path);
      if (level == 0) {
        // The root split: a new root goes between the two halves.
        Node r;
        // The new root needs its block number before the links of both halves can name it, so the
        // halves are stored after this. Both summaries are taken once the rows are divided and
        // thus describe the final nodes.
        r.block = Allocate();
        r.rows = Encode(Summary(n)) + Encode(Summary(m));
        r.prev = n.block;
        r.next = m.block;
        n.next = r.block;
        m.prev = r.block;
        Store(m);
        Store(n);
        Store(r);
        header_.index_root = r.block;
        ++header_.index_levels;
        // The two entries of the new root were not counted by the step at the top of the loop.
        header_.num_records += 2;
        return;
      }
      Store(m);
      up = {Summary(n), Summary(m)};
    } else {
      up = {Summary(n)};
    }
    // A node that lost its last entry is already out of the chain and is not written again.
    if (!n.rows.empty()) Store(n);
    if (level == 0) return;
    repl = std::move(up);
    --level;
  }
}

// --------------------------------------------------------------- TreeCursor

TreeCursor::TreeCursor(IndexTree& tree) : tree_(tree) {}

TreeCursor::TreeCursor(IndexTree& tree, BlockCache& data, uint32_t data_blocks,
                       uint32_t record_size, FirstKeys first_keys)
    : tree_(tree),
      data_(&data),
      data_blocks_(data_blocks),
      record_size_(record_size),
      first_keys_(first_keys) {}

// Loads the nodes below level `from` - 1, taking the first entry of each.
void TreeCursor::Descend(size_t from) {
  // Level d takes its block from the entry chosen at level d - 1, and the root comes from the
  // header. When from equals the number of levels no node is loaded, and only data_block moves to
  // the leaf entry now chosen.
  auto& nodes = path_.nodes;
  auto& index = path_.index;
  for (size_t d = from; d < nodes.size(); ++d) {
    const uint16_t child = d == 0 ? tree_.header().index_root
                                  : tree_.EntryAt(nodes[d - 1], size_t(index[d - 1])).child;
    tree_.Load(child, nodes[d]);
    index[d] = 0;
  }
  fresh_ = from;
  path_.data_block = tree_.EntryAt(nodes.back(), size_t(index.back())).child;
}

// Starts with a new path, so an empty tree leaves no nodes of an earlier walk behind.
bool TreeCursor::FirstLeaf() {
  path_ = IndexTree::Path();
  if (tree_.Empty()) return false;
  CheckTreeDepth(tree_.header(), tree_.name());
  const size_t levels = size_t(tree_.header().index_levels);
  path_.nodes.resize(levels);
  path_.index.resize(levels);
  Descend(0);
  return true;
}

// Moves on by the path and not by the chain links of the index blocks. With 2 root entries, 5 in
// the leaf and indexes 0 and 4, the leaf is used up, so d drops to 1, the root index becomes 1,
// and the next leaf is loaded at entry 0. At the end it returns false and leaves the path as it
// was.
bool TreeCursor::NextLeaf() {
  auto& nodes = path_.nodes;
  auto& index = path_.index;
  // The deepest level with an entry after the one taken moves on to it; the
  // levels below start again at their first entry.
  size_t d = nodes.size();
  while (d > 0 && size_t(index[d - 1]) + 1 >= tree_.Entries(nodes[d - 1])) --d;
  if (d == 0) return false;
  ++index[d - 1];
  Descend(d);
  return true;
}

TreeEntry TreeCursor::leaf() const {
  return tree_.EntryAt(path_.nodes.back(), size_t(path_.index.back()));
}

// Loads the data block of the current leaf entry and stands on its first row. It needs a cursor
// that was made with a data cache. The walked count, reset by each seek, ends a walk through a
// tree that names blocks repeatedly. Empty blocks are refused, so after a load row 0 exists.
void TreeCursor::LoadBlock() {
  const uint16_t n = path_.data_block;
  const std::string& file = data_->name();
  if (n == 0 || n > data_blocks_)
    throw DamagedError(file,
                       "index refers to data block " + std::to_string(n) + " outside the file");
  // A sound tree names every data block once.
  if (++blocks_walked_ > data_blocks_)
    throw DamagedError(tree_.name(), "index names more blocks than " + file + " holds");
  DecodeBlock(data_->Read(n), n, record_size_, file, block_);
  rows_ = block_.Count(record_size_);
  slot_ = 0;
  if (rows_ == 0) throw DamagedError(file, "index refers to empty block " + std::to_string(n));
  if (first_keys_ == FirstKeys::kCheck &&
      std::string_view(block_.rows).substr(0, tree_.key_bytes()) != leaf().key)
    throw DamagedError(tree_.name(), "the entry for block " + std::to_string(n) +
                                         " does not carry the block's first key");
}

// Returns the first row whose key is not below the given one, or rows_ if there is none. Callers
// must handle that last value before they read a row.
int TreeCursor::LowerBound(std::string_view key) const {
  int lo = 0, hi = rows_;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (tree_.Compare(std::string_view(block_.rows).substr(size_t(mid) * record_size_), key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool TreeCursor::SeekFirst() {
  blocks_walked_ = 0;
  if (!FirstLeaf()) return false;
  LoadBlock();
  return true;
}

// Stops on the first row with a key at or above the given one, and returns false when there is
// none.
bool TreeCursor::SeekAtLeast(std::string_view key) {
  blocks_walked_ = 0;
  if (tree_.Empty()) return false;
  tree_.Locate(key, /*first_equal=*/true, path_);
  fresh_ = 0;
  LoadBlock();
  slot_ = LowerBound(key);
  if (slot_ == rows_) {
    // Every row of the block sorts before the key: the next block's first.
    slot_ = rows_ - 1;
    // Standing on the last row makes Next leave this block at once.
    if (!Next()) return false;
  }
  // A tree out of step with its rows may still lead a little early.
  while (tree_.Compare(row(), key) < 0)
    if (!Next()) return false;
  return true;
}

// Finds where a key is or would go, and returns true only for an exact match. On false the slot
// may equal rows_, one past the last row, which Insert can use but row() cannot. The tree must not
// be empty; Place, Find and Remove test that first.
bool TreeCursor::SeekPlace(std::string_view key) {
  blocks_walked_ = 0;
  tree_.Locate(key, /*first_equal=*/false, path_);
  fresh_ = 0;
  LoadBlock();
  slot_ = LowerBound(key);
  return slot_ < rows_ && tree_.Compare(row(), key) == 0;
}

// Goes on within the block first and then to the next leaf entry. On false the cursor still stands
// on the last row.
bool TreeCursor::Next() {
  if (slot_ + 1 < rows_) {
    ++slot_;
    return true;
  }
  if (!NextLeaf()) return false;
  LoadBlock();
  return true;
}

// --------------------------------------------------------------- SortedFile

SortedFile::SortedFile(BlockFile& data, TableHeader& data_header, BlockFile& tree_file,
                       TableHeader& tree_header, size_t key_bytes, KeyCompare cmp)
    : data_(data),
      blocks_(data, kDataCacheBlocks),
      header_(data_header),
      tree_(tree_file, tree_header, key_bytes, cmp),
      key_bytes_(key_bytes),
      cmp_(std::move(cmp)),
      rsz_(data_header.record_size),
      capacity_(int((data_header.BlockSize() - kBlockHeadSize) / data_header.record_size)) {}

Block SortedFile::LoadData(uint16_t n) {
  if (n == 0 || n > header_.file_blocks)
    throw DamagedError(data_.name(),
                       "index refers to data block " + std::to_string(n) + " outside the file");
  return DecodeBlock(blocks_.Read(n), n, rsz_, data_.name());
}

void SortedFile::StoreData(const Block& b) {
  blocks_.Write(b.number, EncodeBlock(b, header_.BlockSize(), rsz_));
}

uint16_t SortedFile::AllocateDataBlock() {
  return AllocateBlock(data_, header_, BlockSource::kFreeListFirst);
}

// The leaf entry for a data block. The block must have a row, since the key is cut from the first
// one.
IndexTree::Entry SortedFile::EntryFor(const Block& b) const {
  IndexTree::Entry e;
  e.key = b.rows.substr(0, key_bytes_);
  e.child = b.number;
  e.count = uint32_t(b.Count(rsz_));
  return e;
}

TreeCursor SortedFile::Cursor() {
  return TreeCursor(tree_, blocks_, header_.file_blocks, rsz_, TreeCursor::FirstKeys::kTrust);
}

// Finds the place for a row without changing anything. An empty tree gives a point with neither
// path nor edge. A key past the last row gives an edge, if the last block has room. Any other key
// gives the path and the block of a descent, with taken set when the key exists.
SortedFile::InsertPoint SortedFile::Place(std::string_view key) {
  InsertPoint at;
  at.key.assign(key.substr(0, key_bytes_));
  if (tree_.Empty()) return at;
  // A row after every row, with room in the last block: no descent.
  if (std::optional<IndexTree::Edge> edge = tree_.RightEdge();
      edge && edge->data_block == header_.last_block && edge->data_block <= header_.file_blocks) {
    const std::string& raw = blocks_.Read(edge->data_block);
    std::optional<BlockHead> head = DecodeBlockHead(raw, rsz_);
    // The short way is used only if the block ends the chain, has rows and a free slot, and agrees
    // with its leaf entry in count and first key. The new key must be strictly greater than the
    // last one, which also proves that it is not taken.
    if (head && head->next == 0 && head->rows > 0 && head->rows < capacity_ &&
        head->rows == edge->leaf_count &&
        std::string_view(raw).substr(kBlockHeadSize, key_bytes_) == edge->leaf_key &&
        cmp_(at.key, std::string_view(raw).substr(BlockRowAt(head->rows - 1, rsz_), key_bytes_)) >
            0) {
      at.slot = head->rows;
      at.edge = *edge;
      return at;
    }
  }
  TreeCursor c = Cursor();
  at.taken = c.SeekPlace(at.key);
  // Rows go after every row with a key <= theirs.
  at.slot = c.slot() + (at.taken ? 1 : 0);
  at.path = c.TakePath();
  at.block = c.TakeBlock();
  return at;
}

RowPlace SortedFile::Insert(std::string_view row, std::vector<MovedRow>* moved) {
  return Insert(Place(row.substr(0, key_bytes_)), row, moved);
}

// Stores a row at a place found earlier. The place must still describe the file, as only its key
// is compared with the row; for another key the place is looked up again. A duplicate key throws
// before anything is written. Rows that a split carries to another block are reported through
// moved, if given.
RowPlace SortedFile::Insert(InsertPoint at, std::string_view row, std::vector<MovedRow>* moved) {
  if (row.substr(0, key_bytes_) != at.key) at = Place(row.substr(0, key_bytes_));
  if (at.taken)
    throw TableError(data_.name(), "key violation: a row with this key exists",
                     ErrorKind::kKeyViolation);
  if (at.edge) {
    // Into the last block after its rows: the row, the block's row count and
    // the counts on the tree's edge, the bytes the path below would write.
    const uint16_t last = at.edge->data_block;
    data_.AppendRow(last, at.slot, row, rsz_);
    ++header_.num_records;
    tree_.CountOneMore(*at.edge);
    return {last, at.slot};
  }
  // No block was found because the tree is empty, so this row starts the first data block and the
  // tree above it.
  if (at.block.number == 0) {
    Block b;
    b.number = AllocateDataBlock();
    b.rows.assign(row);
    StoreData(b);
    header_.first_block = header_.last_block = b.number;
    ++header_.num_records;
    tree_.Start(EntryFor(b));
    return {b.number, 0};
  }
  IndexTree::Path& path = at.path;
  Block& b = at.block;
  const int n = b.Count(rsz_);
  const int pos = at.slot;
  ++header_.num_records;

  if (n < capacity_) {
    // A row at slot 0 changes the block's first key and any row changes its count, so the leaf
    // entry is built anew after the insert.
    b.rows.insert(size_t(pos) * rsz_, row);
    StoreData(b);
    tree_.ReplaceLeaf(path, {EntryFor(b)});
    return {b.number, pos};
  }

  // The block is full, and a new one goes right after it in the chain. The next block's back link
  // is set in the file at once, while b and nb carry their links until both are stored below.
  Block nb;
  nb.number = AllocateDataBlock();
  nb.prev = b.number;
  nb.next = b.next;
  if (b.next != 0) {
    data_.SetPrev(b.next, nb.number);
  } else {
    header_.last_block = nb.number;
  }
  b.next = nb.number;

  RowPlace placed;
  if (nb.next == 0 && pos == n) {
    // Appending past the end of the last block: start a new one.
    nb.rows.assign(row);
    placed = {nb.number, 0};
  } else {
    // The block briefly holds n + 1 rows in memory before it is divided. With n = 5 and pos = 4
    // there are 6 rows and keep is 3, so each block gets 3 and the new row lands in slot 1 of the
    // new block.
    b.rows.insert(size_t(pos) * rsz_, row);
    int keep = (n + 1) / 2;
    nb.rows = b.rows.substr(size_t(keep) * rsz_);
    b.rows.resize(size_t(keep) * rsz_);
    placed = pos < keep ? RowPlace{b.number, pos} : RowPlace{nb.number, pos - keep};
    // Only rows that went to the new block are listed, each with its new block number. The
    // inserted row is left out, since its place is returned. Rows that stay in b may change slot
    // but not block.
    if (moved) {
      for (int i = 0; i < nb.Count(rsz_); ++i) {
        if (placed.block == nb.number && placed.slot == i) continue;
        moved->push_back({nb.rows.substr(size_t(i) * rsz_, rsz_), nb.number});
      }
    }
  }
  StoreData(nb);
  StoreData(b);
  // The two entries are passed in key order, the old block first, because they replace its single
  // entry in place.
  tree_.ReplaceLeaf(path, {EntryFor(b), EntryFor(nb)});
  return placed;
}

// The row is copied into the result, so it outlives the cursor.
std::optional<std::pair<RowPlace, std::string>> SortedFile::Find(std::string_view key) {
  if (tree_.Empty()) return std::nullopt;
  TreeCursor c = Cursor();
  if (!c.SeekPlace(key)) return std::nullopt;
  return std::make_pair(RowPlace{c.block().number, c.slot()}, std::string(c.row()));
}

// Removes the first row with this key in the block the descent leads to. A false return means that
// nothing was changed.
bool SortedFile::Remove(std::string_view key) {
  if (tree_.Empty()) return false;
  TreeCursor c = Cursor();
  c.SeekPlace(key);
  IndexTree::Path path = c.TakePath();
  Block b = c.TakeBlock();
  int n = b.Count(rsz_);
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (cmp_(std::string_view(b.rows).substr(size_t(i) * rsz_, key_bytes_), key) == 0) {
      at = i;
      break;
    }
  }
  if (at < 0) return false;
  --header_.num_records;
  b.rows.erase(size_t(at) * rsz_, rsz_);
  if (!b.rows.empty()) {
    StoreData(b);
    // The entry is rebuilt because the count dropped, and so may have the first key if slot 0
    // went.
    tree_.ReplaceLeaf(path, {EntryFor(b)});
    return true;
  }
  // The block emptied: take it out of the chain and onto the free list.
  if (b.prev != 0) {
    data_.SetNext(b.prev, b.next);
  } else {
    header_.first_block = b.next;
  }
  if (b.next != 0) {
    data_.SetPrev(b.next, b.prev);
  } else {
    header_.last_block = b.prev;
  }
  // The neighbours are joined first, while b still has its links; then the block goes to the free
  // list and its leaf entry out of the tree.
  FreeBlock(data_, header_, b.number);
  tree_.ReplaceLeaf(path, {});
  if (header_.used_blocks == 0) {
    // An empty table has no blocks at all.
    header_.file_blocks = 0;
    header_.first_free_block = 0;
    header_.first_block = header_.last_block = 0;
    // The data file is cut to its header, so the block count and free list above must be zero as
    // well and name no block that is gone.
    blocks_.Truncate(header_.header_size);
  }
  return true;
}

// Replaces a row where it stands and leaves the tree alone, so the new row must have the same key.
// It must also be exactly one record long, or the rows behind it would shift.
void SortedFile::Overwrite(RowPlace place, std::string_view row) {
  Block b = LoadData(place.block);
  if (place.slot < 0 || place.slot >= b.Count(rsz_))
    throw DamagedError(data_.name(), "row " + std::to_string(place.slot) + " of block " +
                                         std::to_string(place.block) + " does not exist");
  b.rows.replace(size_t(place.slot) * rsz_, rsz_, row);
  StoreData(b);
}

}  // namespace lumo
