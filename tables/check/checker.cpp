#include "tables/check/checker.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/file_names.h"
#include "tables/blob/blob_file.h"
#include "tables/format/value.h"
#include "tables/index/btree.h"
#include "tables/index/collation.h"
#include "tables/index/index_layout.h"
#include "tables/storage/block_file.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/table_file.h"
#include "tables/table/table_loader.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// The first refusal of the system met while a table is checked, for a caller
// that tells it apart from damage (CheckTable's second form).
thread_local std::optional<FileError>* first_file_error = nullptr;

void NoteFileError(const TableError& e) {
  if (!first_file_error || *first_file_error) return;
  if (const auto* f = dynamic_cast<const FileError*>(&e)) {
    if (f->cause()) first_file_error->emplace(*f);
  }
}

// Order-independent digest of a set of rows: a sum of mixed 64-bit hashes.
uint64_t RowHash(std::string_view r) {
  uint64_t h = 1469598103934665603ull;
  for (char c : r) h = (h ^ uint8_t(c)) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// An alpha part of a key or index row is its bytes up to the first NUL, as
// it reads: the bytes after it are made 0, so that they are never compared.
void Canonical(const std::vector<KeyPart>& parts, std::string& key) {
  size_t off = 0;
  for (const KeyPart& p : parts) {
    const size_t width = size_t(p.width);
    if (p.type == FieldType::kAlpha && off + width <= key.size()) {
      const size_t end = key.find('\0', off);
      if (end != std::string::npos && end < off + width)
        std::fill(key.begin() + std::ptrdiff_t(end), key.begin() + std::ptrdiff_t(off + width),
                  '\0');
    }
    off += width;
  }
}

// `key` as Canonical makes it, in `buffer` when it had to change.
std::string_view CanonicalView(const std::vector<KeyPart>& parts, bool has_text,
                               std::string_view key, std::string& buffer) {
  if (!has_text) return key;
  buffer.assign(key);
  Canonical(parts, buffer);
  return buffer;
}

class Checker {
 public:
  std::vector<Finding> findings;
  // While a secondary index is checked: its file, which every finding then
  // concerns.
  fs::path index;

  void Add(const fs::path& f, Damage damage, const std::string& what) {
    Push(damage, f.string() + ": " + what);
  }
  // A finding whose text names its file already (a TableError's what()).
  void Push(Damage damage, std::string text) {
    if (!index.empty()) damage = Damage::kSecondaryIndex;
    findings.push_back({damage, std::move(text), index});
  }

  // Walks the block chain of a DB or X file, calling `visit` for each block in
  // chain order, and compares what the blocks hold with what the header says
  // of them: rows, blocks in the chain, first and last block, the blocks it
  // counts in the file against the file's size, the free list. Returns false when the chain could
  // not be walked to its end.
  bool WalkChain(const fs::path& path, BlockFile& file, const TableHeader& h,
                 const std::function<void(const Block&)>& visit) {
    uint64_t expected = uint64_t(h.header_size) + uint64_t(h.file_blocks) * h.BlockSize();
    uint64_t size = file.Size();
    bool ok = true;
    if (size < expected) {
      Add(path, Damage::kChain,
          "file has " + std::to_string(size) + " bytes, its header needs " +
              std::to_string(expected) + " (" + std::to_string(h.file_blocks) + " blocks)");
      ok = false;
    }
    // A file longer than its header says is sound: a write-out cut short
    // leaves blocks on disk that the header, written last, does not count yet.
    if (h.max_blocks != h.file_blocks)
      Add(path, Damage::kCounts,
          "header counts " + std::to_string(h.file_blocks) + " blocks in the file but " +
              std::to_string(h.max_blocks) + " at 0x3A");
    if (h.used_blocks > h.file_blocks)
      Add(path, Damage::kCounts, "header counts more used blocks than the file holds");
    BlockChain chain(file, h.first_block, h.file_blocks);
    uint16_t prev = 0;
    uint64_t rows = 0;
    try {
      while (chain.Next()) {
        const uint16_t n = chain.block();
        Block b = DecodeBlock(chain.raw(), n, h.record_size, path.string());
        if (b.prev != prev) {
          if (prev == 0)
            Add(path, Damage::kChain,
                "header says the chain starts at block " + std::to_string(n) +
                    ", which names block " + std::to_string(b.prev) + " before it");
          else
            Add(path, Damage::kChain,
                "block " + std::to_string(n) + " names block " + std::to_string(b.prev) +
                    " as its predecessor, the chain comes from " + std::to_string(prev));
        }
        if (b.rows.empty() && !(h.first_block == n && b.next == 0))
          Add(path, Damage::kChain, "block " + std::to_string(n) + " is in the chain but empty");
        visit(b);
        rows += uint64_t(b.Count(h.record_size));
        prev = n;
      }
    } catch (const TableError& e) {
      NoteFileError(e);
      Add(path, Damage::kChain, e.reason());
      return false;
    }
    if (prev != h.last_block)
      Add(path, Damage::kCounts,
          "chain ends at block " + std::to_string(prev) + ", header says " +
              std::to_string(h.last_block));
    if (chain.count() != h.used_blocks)
      Add(path, Damage::kCounts,
          "chain has " + std::to_string(chain.count()) + " blocks, header says " +
              std::to_string(h.used_blocks));
    if (rows != h.num_records)
      Add(path, Damage::kCounts,
          "blocks hold " + std::to_string(rows) + " rows, header says " +
              std::to_string(h.num_records));
    // Free list: its blocks link by their first word, like the chain's.
    std::vector<bool> freed(size_t(h.file_blocks) + 1, false);
    for (uint16_t f = h.first_free_block; f != 0;) {
      if (f > h.file_blocks) {
        Add(path, Damage::kChain,
            "free list leads to block " + std::to_string(f) + ", outside the file");
        break;
      }
      if (chain.Visited(f) || freed[f]) {
        Add(path, Damage::kChain,
            "free block " + std::to_string(f) + " is also in use or listed twice");
        break;
      }
      freed[f] = true;
      try {
        f = Le16(file.ReadBlock(f), 0);
      } catch (const TableError& e) {
        NoteFileError(e);
        Add(path, Damage::kChain, e.reason());
        break;
      }
    }
    return ok;
  }
};

// Checks a .PX/.Y tree while its data file's chain is walked: each index
// block when the walk of the tree first reaches it, and each level-1 entry
// against the data block the chain holds in its place, handed over one by one
// (so that nothing is kept per block, whatever the table's size). Findings
// wait for Finish, which gives them after the data file's own. Keys are
// compared as they read (Canonical).
class TreeCheck {
 public:
  // Throws TableError when the tree file cannot be opened.
  TreeCheck(const fs::path& path, const TableHeader& h, const std::vector<KeyPart>& parts,
            Damage damage)
      : path_(path),
        th_(h),
        parts_(parts),
        key_bytes_(KeyBytes(parts)),
        has_text_(HasTextPart(parts)),
        damage_(damage) {
    if (h.record_size != key_bytes_ + 6) {
      Add("entry size does not match the key of its table");
      stopped_ = true;
      return;
    }
    file_ = TableFile::Open(path, SharedFile::Access::kRead);
    BlockFile& file = file_->blocks();
    uint64_t want_size = uint64_t(h.header_size) + uint64_t(h.file_blocks) * h.BlockSize();
    if (file.Size() < want_size) {
      Add("file has " + std::to_string(file.Size()) + " bytes, its header needs " +
          std::to_string(want_size));
      stopped_ = true;
      return;
    }
    if (h.index_levels == 0) {
      empty_ = true;
      return;
    }
    // The tree is walked through its cursor, level-1 entry by level-1 entry.
    try {
      tree_ = std::make_unique<IndexTree>(file, th_, key_bytes_, KeyCompare());
    } catch (const TableError& e) {
      NoteFileError(e);
      Add(e.reason());
      stopped_ = true;
      return;
    }
    cursor_ = std::make_unique<TreeCursor>(*tree_);
    seen_.assign(size_t(h.file_blocks) + 1, false);
  }

  // The tree file's state; null when the check stopped before opening it.
  const std::shared_ptr<TableFile>& file() const { return file_; }

  // The next data block of the chain that holds rows: its first key, number
  // and row count.
  void Block(std::string_view key, uint16_t block, uint32_t count) {
    ++blocks_;
    if (stopped_ || empty_ || !Advance()) return;
    ++leaves_;
    if (compared_out_) return;
    const TreeEntry leaf = cursor_->leaf();
    if (leaf.child != block) {
      entry_findings_.push_back(Named("level-1 entry " + std::to_string(leaves_) +
                                      " points at block " + std::to_string(leaf.child) +
                                      ", the chain has block " + std::to_string(block)));
      compared_out_ = true;
      return;
    }
    if (!SameKey(leaf.key, key))
      entry_findings_.push_back(Named("level-1 entry for block " + std::to_string(leaf.child) +
                                      " does not carry the block's first key"));
    if (uint16_t(leaf.count) != uint16_t(count))
      entry_findings_.push_back(Named("level-1 entry for block " + std::to_string(leaf.child) +
                                      " counts " + std::to_string(leaf.count) +
                                      " rows, the block holds " + std::to_string(count)));
  }

  // After the chain's last block.
  void Finish(Checker& c) {
    Emit(c);
    if (stopped_) return;
    if (empty_) {
      if (blocks_ != 0) c.Add(path_, damage_, "index is empty but its table has rows");
      if (th_.num_records != 0) c.Add(path_, damage_, "empty index counts entries");
      return;
    }
    while (Advance()) ++leaves_;
    Emit(c);
    if (broken_) return;
    const TableHeader& h = th_;
    if (entries_ != h.num_records)
      c.Add(path_, damage_,
            "index has " + std::to_string(entries_) + " entries, header says " +
                std::to_string(h.num_records));
    // The chain of index blocks must hold exactly the blocks of the tree.
    BlockFile& file = file_->blocks();
    BlockChain chain(file, h.first_block, h.file_blocks);
    uint16_t prev = 0;
    try {
      while (chain.Next()) {
        const uint16_t n = chain.block();
        if (Le16(chain.raw(), 2) != prev)
          c.Add(path_, damage_,
                "index block " + std::to_string(n) + " has a wrong predecessor link");
        prev = n;
      }
    } catch (const TableError& e) {
      NoteFileError(e);
      c.Add(path_, damage_, "index block chain is broken: " + e.reason());
    }
    if (chain.count() != h.used_blocks)
      c.Add(path_, damage_,
            "index chain has " + std::to_string(chain.count()) + " blocks, header says " +
                std::to_string(h.used_blocks));
    if (prev != h.last_block)
      c.Add(path_, damage_, "index chain does not end at the header's last block");
    for (size_t i = 1; i < seen_.size(); ++i)
      if (seen_[i] && !chain.Visited(uint16_t(i)))
        c.Add(path_, damage_,
              "index block " + std::to_string(i) + " is in the tree but not in the chain");
    if (leaves_ != blocks_) {
      c.Add(path_, damage_,
            "index has " + std::to_string(leaves_) + " level-1 entries for " +
                std::to_string(blocks_) + " blocks");
      return;
    }
    for (std::string& f : entry_findings_) c.Push(damage_, std::move(f));
  }

 private:
  std::string Named(const std::string& what) const { return path_.string() + ": " + what; }
  void Add(const std::string& what) { findings_.push_back(Named(what)); }
  void Emit(Checker& c) {
    for (std::string& f : findings_) c.Push(damage_, std::move(f));
    findings_.clear();
  }
  bool SameKey(std::string_view a, std::string_view b) {
    if (!has_text_) return a == b;
    return CanonicalView(parts_, true, a, a_) == CanonicalView(parts_, true, b, b_);
  }

  // Moves to the next level-1 entry, checking each index block met for the
  // first time; false after the last, or once the tree is found broken.
  bool Advance() {
    if (broken_ || ended_) return false;
    try {
      const bool more = started_ ? cursor_->NextLeaf() : cursor_->FirstLeaf();
      started_ = true;
      if (!more) {
        ended_ = true;
        return false;
      }
      const IndexTree::Path& p = cursor_->path();
      for (size_t d = cursor_->fresh_level(); d < p.nodes.size(); ++d) {
        const IndexTree::Node& node = p.nodes[d];
        if (seen_[node.block]) {
          Add("index refers to block " + std::to_string(node.block) + " twice");
          broken_ = true;
          return false;
        }
        seen_[node.block] = true;
        const size_t n = tree_->Entries(node);
        if (int(n) > tree_->max_entries())
          Add("index block " + std::to_string(node.block) + " holds " + std::to_string(n) +
              " entries, at most " + std::to_string(tree_->max_entries()) + " are allowed");
        entries_ += n;
        if (d == 0) continue;
        // The entry above must carry this block's first key and its count.
        const IndexTree::Node& parent = p.nodes[d - 1];
        const size_t at = size_t(p.index[d - 1]);
        const TreeEntry up = tree_->EntryAt(parent, at);
        uint32_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum += tree_->EntryAt(node, i).count;
        if (!SameKey(up.key, tree_->EntryAt(node, 0).key))
          Add("index block " + std::to_string(parent.block) + " entry " + std::to_string(at + 1) +
              " does not carry the first key of block " + std::to_string(node.block));
        if (uint16_t(sum) != up.count)
          Add("index block " + std::to_string(parent.block) + " entry " + std::to_string(at + 1) +
              " counts " + std::to_string(up.count) + ", block " + std::to_string(node.block) +
              " holds " + std::to_string(sum));
      }
      return true;
    } catch (const TableError& e) {
      NoteFileError(e);
      Add(e.reason());
      broken_ = true;
      return false;
    }
  }

  fs::path path_;
  TableHeader th_;
  std::vector<KeyPart> parts_;
  size_t key_bytes_;
  bool has_text_;
  Damage damage_;
  std::string a_, b_;  // keys made canonical
  std::shared_ptr<TableFile> file_;
  std::unique_ptr<IndexTree> tree_;
  std::unique_ptr<TreeCursor> cursor_;
  std::vector<std::string> findings_;
  // Level-1 entries that differ from their blocks: said only when the tree
  // has as many entries as the chain blocks.
  std::vector<std::string> entry_findings_;
  std::vector<bool> seen_;  // index blocks reached
  uint64_t entries_ = 0;    // entries of all index blocks reached
  uint64_t blocks_ = 0;     // data blocks handed over
  uint64_t leaves_ = 0;     // level-1 entries walked
  bool stopped_ = false;    // nothing more to check (the old ends of the check)
  bool empty_ = false;
  bool broken_ = false;
  bool started_ = false, ended_ = false;
  bool compared_out_ = false;  // a level-1 entry named another block: no more comparing
};

// Checks one blob field of one row; returns the finding or an empty string.
std::string CheckBlob(BlobFile* mb, const FieldDesc& f, const BlobRef& ref) {
  const size_t leader = size_t(f.LeaderSize());
  if (ref.address == 0) {
    if (ref.length > leader)
      return "value of " + std::to_string(ref.length) + " bytes has no place in the blob file";
    return "";
  }
  if (mb == nullptr) return "points into a blob file that is missing or unreadable";
  try {
    const BlobPlace place = mb->Locate(ref);
    if (place.mod_number != ref.mod_number)
      return "modification number differs from the blob file's";
    if (f.type == FieldType::kMemo || f.type == FieldType::kFmtMemo || f.type == FieldType::kBlob) {
      const size_t n = std::min<size_t>(leader, ref.length);
      if (mb->ReadBytes(place.data_at, n) != ref.leader.substr(0, n))
        return "leader differs from the value's first bytes";
    }
  } catch (const TableError& e) {
    NoteFileError(e);
    return e.reason();
  }
  return "";
}

struct SecondaryCheck {
  fs::path x_path, y_path;
  TableHeader xh, yh;
  SecondaryLayout layout;
  bool has_text = false;  // an alpha part in its rows
  uint64_t expected_sum = 0;
};

bool InScope(const std::optional<std::vector<std::string>>& names, const std::string& name) {
  if (!names) return true;
  return std::any_of(names->begin(), names->end(), [&](const std::string& n) {
    return SameFileName(fs::path(n), fs::path(name));
  });
}

// The hash of an index row (its key and "Blk Num") with its key as it reads:
// `row` made canonical in place.
uint64_t IndexRowHash(const SecondaryLayout& layout, bool has_text, std::string& row) {
  if (has_text) Canonical(layout.parts, row);
  return RowHash(row);
}
// The same for a row of an index file, copied into `buffer` when it has text.
uint64_t IndexRowHash(const SecondaryLayout& layout, bool has_text, std::string_view row,
                      std::string& buffer) {
  if (!has_text) return RowHash(row);
  buffer.assign(row);
  return IndexRowHash(layout, true, buffer);
}

// The first finding on the index `x`, or on the chain and counts of the
// table whose rows it was compared with; empty when there is none.
std::string IndexVerdictFault(const Checker& c, const fs::path& x) {
  for (const Finding& f : c.findings)
    if (f.damage == Damage::kSecondaryIndex && f.index == x) return f.text;
  for (const Finding& f : c.findings)
    if (f.damage == Damage::kCounts || f.damage == Damage::kChain) return f.text;
  return {};
}

void CheckFamilyFiles(Checker& c, const fs::path& db_path, const CheckScope& scope) {
  TableHeader h;
  try {
    h = LoadTableHeader(db_path);
  } catch (const TableError& e) {
    NoteFileError(e);
    c.Add(db_path, Damage::kUnreadable, e.reason());
    return;
  }
  if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
    c.Add(db_path, Damage::kUnreadable, "is not a table");
    return;
  }
  if (h.IsEncrypted()) return;  // blocks are scrambled; nothing to check without the password
  Family fam = FindFamily(db_path);
  const auto offsets = FieldOffsets(h);
  const Collation* collation = Collation::Find(h.sort_order_id);
  const auto pk_parts = PrimaryParts(h);
  const size_t key_bytes = KeyBytes(pk_parts);
  const bool keyed = h.file_type == FileType::kKeyedTable;
  const bool order_known = !HasTextPart(pk_parts) || collation;
  KeyCompare cmp = order_known ? MakeKeyCompare(pk_parts, collation) : KeyCompare();

  std::vector<SecondaryCheck> secondaries;
  if (keyed) {
    for (const auto& [x, y] : fam.secondaries) {
      SecondaryCheck s;
      s.x_path = x;
      c.index = x;
      try {
        s.xh = LoadTableHeader(x);
      } catch (const TableError& e) {
        // A header that cannot be read names no index: said when every
        // index is checked (a reader finds no index of that name in it).
        NoteFileError(e);
        if (!scope.indexes) c.Push(Damage::kSecondaryIndex, e.what());
        c.index.clear();
        continue;
      }
      if ((s.xh.file_type != FileType::kMaintainedSecondaryIndex &&
           s.xh.file_type != FileType::kMaintainedCompositeIndex) ||
          !InScope(scope.indexes, IndexNameOf(s.xh))) {
        c.index.clear();
        continue;
      }
      try {
        s.layout = DescribeSecondary(h, s.xh, x.string());
        s.has_text = HasTextPart(s.layout.parts);
        if (y.empty()) throw TableError(x.string(), "index tree file (.Y) is missing");
        s.y_path = y;
        s.yh = LoadTableHeader(y);
      } catch (const TableError& e) {
        NoteFileError(e);
        c.Push(Damage::kSecondaryIndex, e.what());
        c.index.clear();
        continue;
      }
      if (s.xh.num_records != h.num_records)
        c.Add(x, Damage::kSecondaryIndex,
              "index has " + std::to_string(s.xh.num_records) + " rows, its table " +
                  std::to_string(h.num_records));
      c.index.clear();
      secondaries.push_back(std::move(s));
    }
  }

  std::shared_ptr<TableFile> table = TableFile::Open(db_path, SharedFile::Access::kRead);
  BlockFile& file = table->blocks();
  // The fields a row's values are checked in: AutoInc (against the
  // header's counter), BCD, and the blob fields followed into the .MB.
  std::vector<size_t> checked_fields;
  bool any_blob = false;
  for (size_t f = 0; f < h.fields.size(); ++f) {
    const FieldType type = h.fields[f].type;
    const bool blob = IsBlobType(type) && InScope(scope.blob_fields, h.fields[f].name);
    if (blob || type == FieldType::kAutoInc || type == FieldType::kBcd) checked_fields.push_back(f);
    any_blob = any_blob || blob;
  }
  std::unique_ptr<BlobFile> mb;
  if (!fam.blob.empty() && any_blob) {
    try {
      mb = std::make_unique<BlobFile>(fam.blob);
    } catch (const TableError& e) {
      NoteFileError(e);
      c.Push(Damage::kBlob, e.what());
    }
  }
  // The primary index, checked as the chain is walked; what stops it from
  // being checked is said after the table's own findings.
  std::unique_ptr<TreeCheck> px_check;
  std::exception_ptr px_failure;
  TableHeader pxh;
  if (keyed && !fam.primary.empty()) {
    try {
      pxh = LoadTableHeader(fam.primary);
      if (pxh.file_type == FileType::kPrimaryIndex)
        px_check = std::make_unique<TreeCheck>(fam.primary, pxh, pk_parts, Damage::kPrimaryIndex);
    } catch (const TableError&) {
      px_failure = std::current_exception();
    }
  }
  std::string last_key;
  bool have_last = false;
  uint64_t blob_findings = 0;
  std::string x_row;
  // The largest AutoInc value of the rows: the header's counter (0x49) hands
  // out the next one, so it must not be below.
  std::optional<std::pair<int64_t, std::string>> top_autoinc;
  bool walked = c.WalkChain(db_path, file, h, [&](const Block& b) {
    int n = b.Count(h.record_size);
    if (px_check && n > 0)
      px_check->Block(std::string_view(b.rows).substr(0, key_bytes), b.number, uint32_t(n));
    for (int i = 0; i < n; ++i) {
      std::string_view row =
          std::string_view(b.rows).substr(size_t(i) * h.record_size, h.record_size);
      if (keyed && order_known) {
        std::string_view key = row.substr(0, key_bytes);
        if (have_last) {
          int r = cmp(last_key, key);
          if (r >= 0 && blob_findings < 20) {
            c.Add(db_path, Damage::kKeys,
                  std::string(r == 0 ? "duplicate key" : "key out of order") + " at row " +
                      std::to_string(i + 1) + " of block " + std::to_string(b.number));
            ++blob_findings;
          }
        }
        last_key.assign(key);
        have_last = true;
      }
      for (auto& s : secondaries) {
        MakeXRow(s.layout, h, offsets, row, b.number, x_row);
        s.expected_sum += IndexRowHash(s.layout, s.has_text, x_row);
      }
      for (const size_t f : checked_fields) {
        const FieldDesc& fd = h.fields[f];
        if (fd.type == FieldType::kAutoInc) {
          const Value v =
              DecodeField(fd, reinterpret_cast<const uint8_t*>(row.data() + offsets[f]));
          if (!v.is_blank() && (!top_autoinc || v.integer() > top_autoinc->first))
            top_autoinc = {v.integer(), fd.name};
        }
        if (fd.type == FieldType::kBcd &&
            IsUnmarkedBcd(reinterpret_cast<const uint8_t*>(row.data() + offsets[f])) &&
            blob_findings < 20) {
          c.Add(db_path, Damage::kValue,
                "row " + std::to_string(i + 1) + " of block " + std::to_string(b.number) +
                    ", field \"" + fd.name +
                    "\": BCD value without bit 6 of its first byte, which BDE always "
                    "sets; its digits are not blank");
          ++blob_findings;
        }
        if (!IsBlobType(fd.type)) continue;
        BlobRef ref = DecodeBlobRef(fd, reinterpret_cast<const uint8_t*>(row.data() + offsets[f]));
        std::string bad = CheckBlob(mb.get(), fd, ref);
        if (!bad.empty() && blob_findings < 20) {
          c.Add(db_path, Damage::kBlob,
                "row " + std::to_string(i + 1) + " of block " + std::to_string(b.number) +
                    ", field \"" + fd.name + "\": " + bad);
          ++blob_findings;
        }
      }
    }
  });
  if (walked && top_autoinc && top_autoinc->first > int64_t(h.autoinc))
    c.Add(db_path, Damage::kAutoIncCounter,
          "AutoInc field \"" + top_autoinc->second + "\" holds " +
              std::to_string(top_autoinc->first) + ", but the header's counter is " +
              std::to_string(h.autoinc));
  if (!walked || !keyed) return;

  if (fam.primary.empty()) {
    c.Add(db_path, Damage::kNoPrimaryIndex, "keyed table without its primary index (.PX)");
  } else {
    try {
      if (px_failure) std::rethrow_exception(px_failure);
      if (pxh.file_type != FileType::kPrimaryIndex)
        c.Add(fam.primary, Damage::kPrimaryIndex, "is not a primary index");
      else
        px_check->Finish(c);
      for (auto& s : secondaries)
        if (s.xh.sync_2f != pxh.sync_2c)
          c.Add(s.x_path, Damage::kSecondaryIndex,
                "index is out of date: byte 0x2F differs from the primary index's byte 0x2C");
    } catch (const TableError& e) {
      NoteFileError(e);
      c.Push(Damage::kPrimaryIndex, e.what());
    }
  }

  for (auto& s : secondaries) {
    c.index = s.x_path;
    std::shared_ptr<TableFile> x_file, y_file;
    try {
      x_file = TableFile::Open(s.x_path, SharedFile::Access::kRead);
      BlockFile& x = x_file->blocks();
      const bool has_text = HasTextPart(s.layout.parts);
      bool x_order = !has_text || collation;
      KeyCompare xcmp = x_order ? MakeKeyCompare(s.layout.parts, collation) : KeyCompare();
      TreeCheck y_check(s.y_path, s.yh, s.layout.parts, Damage::kSecondaryIndex);
      y_file = y_check.file();
      uint64_t sum = 0;
      std::string prev;
      bool have_prev = false;
      int order_findings = 0;
      bool ok = c.WalkChain(s.x_path, x, s.xh, [&](const Block& b) {
        int n = b.Count(s.xh.record_size);
        if (n > 0)
          y_check.Block(std::string_view(b.rows).substr(0, s.layout.key_bytes), b.number,
                        uint32_t(n));
        for (int i = 0; i < n; ++i) {
          std::string_view r =
              std::string_view(b.rows).substr(size_t(i) * s.xh.record_size, s.xh.record_size);
          sum += IndexRowHash(s.layout, has_text, r, x_row);
          std::string_view k = r.substr(0, s.layout.key_bytes);
          if (x_order && have_prev && xcmp(prev, k) >= 0 && order_findings++ < 20)
            c.Add(s.x_path, Damage::kSecondaryIndex,
                  "row " + std::to_string(i + 1) + " of block " + std::to_string(b.number) +
                      " is out of order");
          prev.assign(k);
          have_prev = true;
        }
      });
      if (ok && sum != s.expected_sum)
        c.Add(s.x_path, Damage::kSecondaryIndex,
              "index rows differ from the rows derived from the table");
      if (ok) y_check.Finish(c);
    } catch (const TableError& e) {
      NoteFileError(e);
      c.Push(Damage::kSecondaryIndex, e.what());
    }
    c.index.clear();
    // What was found, kept with the index file's state for IndexFault.
    if (x_file && y_file) {
      TableFile::IndexVerdict verdict;
      verdict.table = table->blocks().file().shared_from_this();
      verdict.tree = y_file->blocks().file().shared_from_this();
      verdict.table_generation = table->blocks().file().Generation();
      verdict.tree_generation = y_file->blocks().file().Generation();
      verdict.index_generation = x_file->blocks().file().Generation();
      verdict.fault = IndexVerdictFault(c, s.x_path);
      x_file->SetIndexVerdict(std::move(verdict));
    }
  }
}

FamilyCheck Checked(const fs::path& db, const CheckScope& scope) {
  FamilyCheck out;
  first_file_error = &out.file_error;
  struct Reset {
    ~Reset() { first_file_error = nullptr; }
  } reset;
  Checker c;
  try {
    CheckFamilyFiles(c, FileAsOnDisk(db), scope);
  } catch (const TableError& e) {
    NoteFileError(e);
    c.Push(Damage::kUnreadable, e.what());
  } catch (const std::exception& e) {
    c.Add(db, Damage::kUnreadable, e.what());
  }
  out.findings = std::move(c.findings);
  return out;
}

}  // namespace

const Finding* FamilyCheck::TableFinding() const {
  for (const Finding& f : findings)
    if (f.damage != Damage::kSecondaryIndex) return &f;
  return nullptr;
}

const Finding* FamilyCheck::IndexFinding(const fs::path& x) const {
  for (const Finding& f : findings)
    if (f.damage == Damage::kSecondaryIndex && f.index == x) return &f;
  return nullptr;
}

FamilyCheck CheckFamily(const fs::path& db, const CheckScope& scope) { return Checked(db, scope); }

std::vector<std::string> CheckTable(const fs::path& db, std::optional<FileError>* file_error) {
  FamilyCheck check = Checked(db, {});
  if (file_error) *file_error = std::move(check.file_error);
  std::vector<std::string> lines;
  lines.reserve(check.findings.size());
  for (Finding& f : check.findings) lines.push_back(std::move(f.text));
  return lines;
}

std::optional<std::string> IndexFault(const fs::path& db, const fs::path& x) {
  // The three states are held while the check runs, so that the verdict it
  // leaves with the index file is there to be read.
  std::shared_ptr<TableFile> table, index, tree;
  std::string name;
  try {
    table = TableFile::Open(db, SharedFile::Access::kRead);
    index = TableFile::Open(x, SharedFile::Access::kRead);
    name = IndexNameOf(index->header());
    for (const auto& [xf, yf] : FindFamily(db).secondaries) {
      if (xf != x) continue;
      if (yf.empty()) return x.string() + ": index tree file (.Y) is missing";
      tree = TableFile::Open(yf, SharedFile::Access::kRead);
    }
  } catch (const FileError& e) {
    if (e.cause()) throw;
    return e.what();
  } catch (const TableError& e) {
    return e.what();
  }
  if (!tree) return x.string() + ": not an index of its table";
  auto verdict = [&]() -> std::optional<std::optional<std::string>> {
    const TableFile::IndexVerdict* v =
        index->index_verdict(table->blocks().file(), tree->blocks().file());
    if (!v) return std::nullopt;
    if (v->fault.empty()) return std::optional<std::string>();
    return std::optional<std::string>(v->fault);
  };
  if (auto known = verdict()) return *known;
  FamilyCheck check = Checked(db, {std::vector<std::string>{name}, std::vector<std::string>{}});
  if (check.file_error) throw *check.file_error;
  if (auto known = verdict()) return *known;
  // The check did not reach the index: the table itself stopped it.
  if (const Finding* f = check.IndexFinding(x)) return f->text;
  if (const Finding* f = check.TableFinding()) return f->text;
  return x.string() + ": the index could not be checked against its rows";
}

}  // namespace lumo
