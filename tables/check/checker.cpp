#include "tables/check/checker.h"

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

class Checker {
 public:
  std::vector<std::string> findings;

  void Add(const fs::path& f, const std::string& what) {
    findings.push_back(f.string() + ": " + what);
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
      Add(path, "file has " + std::to_string(size) + " bytes, its header needs " +
                    std::to_string(expected) + " (" + std::to_string(h.file_blocks) + " blocks)");
      ok = false;
    }
    // A file longer than its header says is sound: a write-out cut short
    // leaves blocks on disk that the header, written last, does not count yet.
    if (h.max_blocks != h.file_blocks)
      Add(path, "header counts " + std::to_string(h.file_blocks) + " blocks in the file but " +
                    std::to_string(h.max_blocks) + " at 0x3A");
    if (h.used_blocks > h.file_blocks)
      Add(path, "header counts more used blocks than the file holds");
    BlockChain chain(file, h.first_block, h.file_blocks);
    uint16_t prev = 0;
    uint64_t rows = 0;
    try {
      while (chain.Next()) {
        const uint16_t n = chain.block();
        Block b = DecodeBlock(chain.raw(), n, h.record_size, path.string());
        if (b.prev != prev) {
          if (prev == 0)
            Add(path, "header says the chain starts at block " + std::to_string(n) +
                          ", which names block " + std::to_string(b.prev) + " before it");
          else
            Add(path, "block " + std::to_string(n) + " names block " + std::to_string(b.prev) +
                          " as its predecessor, the chain comes from " + std::to_string(prev));
        }
        if (b.rows.empty() && !(h.first_block == n && b.next == 0))
          Add(path, "block " + std::to_string(n) + " is in the chain but empty");
        visit(b);
        rows += uint64_t(b.Count(h.record_size));
        prev = n;
      }
    } catch (const TableError& e) {
      NoteFileError(e);
      Add(path, e.reason());
      return false;
    }
    if (prev != h.last_block)
      Add(path, "chain ends at block " + std::to_string(prev) + ", header says " +
                    std::to_string(h.last_block));
    if (chain.count() != h.used_blocks)
      Add(path, "chain has " + std::to_string(chain.count()) + " blocks, header says " +
                    std::to_string(h.used_blocks));
    if (rows != h.num_records)
      Add(path, "blocks hold " + std::to_string(rows) + " rows, header says " +
                    std::to_string(h.num_records));
    // Free list: its blocks link by their first word, like the chain's.
    std::vector<bool> freed(size_t(h.file_blocks) + 1, false);
    for (uint16_t f = h.first_free_block; f != 0;) {
      if (f > h.file_blocks) {
        Add(path, "free list leads to block " + std::to_string(f) + ", outside the file");
        break;
      }
      if (chain.Visited(f) || freed[f]) {
        Add(path, "free block " + std::to_string(f) + " is also in use or listed twice");
        break;
      }
      freed[f] = true;
      try {
        f = Le16(file.ReadBlock(f), 0);
      } catch (const TableError& e) {
        NoteFileError(e);
        Add(path, e.reason());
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
// wait for Finish, which gives them after the data file's own.
class TreeCheck {
 public:
  // Throws TableError when the tree file cannot be opened.
  TreeCheck(const fs::path& path, const TableHeader& h, size_t key_bytes)
      : path_(path), th_(h), key_bytes_(key_bytes) {
    if (h.record_size != key_bytes + 6) {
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
      tree_ = std::make_unique<IndexTree>(file, th_, key_bytes, KeyCompare());
    } catch (const TableError& e) {
      NoteFileError(e);
      Add(e.reason());
      stopped_ = true;
      return;
    }
    cursor_ = std::make_unique<TreeCursor>(*tree_);
    seen_.assign(size_t(h.file_blocks) + 1, false);
  }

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
    if (leaf.key != key)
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
      if (blocks_ != 0) c.Add(path_, "index is empty but its table has rows");
      if (th_.num_records != 0) c.Add(path_, "empty index counts entries");
      return;
    }
    while (Advance()) ++leaves_;
    Emit(c);
    if (broken_) return;
    const TableHeader& h = th_;
    if (entries_ != h.num_records)
      c.Add(path_, "index has " + std::to_string(entries_) + " entries, header says " +
                       std::to_string(h.num_records));
    // The chain of index blocks must hold exactly the blocks of the tree.
    BlockFile& file = file_->blocks();
    BlockChain chain(file, h.first_block, h.file_blocks);
    uint16_t prev = 0;
    try {
      while (chain.Next()) {
        const uint16_t n = chain.block();
        if (Le16(chain.raw(), 2) != prev)
          c.Add(path_, "index block " + std::to_string(n) + " has a wrong predecessor link");
        prev = n;
      }
    } catch (const TableError& e) {
      NoteFileError(e);
      c.Add(path_, "index block chain is broken: " + e.reason());
    }
    if (chain.count() != h.used_blocks)
      c.Add(path_, "index chain has " + std::to_string(chain.count()) + " blocks, header says " +
                       std::to_string(h.used_blocks));
    if (prev != h.last_block) c.Add(path_, "index chain does not end at the header's last block");
    for (size_t i = 1; i < seen_.size(); ++i)
      if (seen_[i] && !chain.Visited(uint16_t(i)))
        c.Add(path_, "index block " + std::to_string(i) + " is in the tree but not in the chain");
    if (leaves_ != blocks_) {
      c.Add(path_, "index has " + std::to_string(leaves_) + " level-1 entries for " +
                       std::to_string(blocks_) + " blocks");
      return;
    }
    for (std::string& f : entry_findings_) c.findings.push_back(std::move(f));
  }

 private:
  std::string Named(const std::string& what) const { return path_.string() + ": " + what; }
  void Add(const std::string& what) { findings_.push_back(Named(what)); }
  void Emit(Checker& c) {
    for (std::string& f : findings_) c.findings.push_back(std::move(f));
    findings_.clear();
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
        if (up.key != tree_->EntryAt(node, 0).key)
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
  size_t key_bytes_;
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
  uint64_t expected_sum = 0;
};

void CheckFamily(Checker& c, const fs::path& db_path) {
  TableHeader h;
  try {
    h = LoadTableHeader(db_path);
  } catch (const TableError& e) {
    NoteFileError(e);
    c.Add(db_path, e.reason());
    return;
  }
  if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
    c.Add(db_path, "is not a table");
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
      try {
        s.xh = LoadTableHeader(x);
        if (s.xh.file_type != FileType::kMaintainedSecondaryIndex &&
            s.xh.file_type != FileType::kMaintainedCompositeIndex)
          continue;
        s.layout = DescribeSecondary(h, s.xh, x.string());
        if (y.empty()) throw TableError(x.string(), "index tree file (.Y) is missing");
        s.y_path = y;
        s.yh = LoadTableHeader(y);
      } catch (const TableError& e) {
        NoteFileError(e);
        c.findings.push_back(e.what());
        continue;
      }
      if (s.xh.num_records != h.num_records)
        c.Add(x, "index has " + std::to_string(s.xh.num_records) + " rows, its table " +
                     std::to_string(h.num_records));
      secondaries.push_back(std::move(s));
    }
  }

  std::shared_ptr<TableFile> table = TableFile::Open(db_path, SharedFile::Access::kRead);
  BlockFile& file = table->blocks();
  std::unique_ptr<BlobFile> mb;
  if (!fam.blob.empty()) {
    try {
      mb = std::make_unique<BlobFile>(fam.blob);
    } catch (const TableError& e) {
      NoteFileError(e);
      c.findings.push_back(e.what());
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
        px_check = std::make_unique<TreeCheck>(fam.primary, pxh, key_bytes);
    } catch (const TableError&) {
      px_failure = std::current_exception();
    }
  }
  std::string last_key;
  bool have_last = false;
  uint64_t blob_findings = 0;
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
            c.Add(db_path, std::string(r == 0 ? "duplicate key" : "key out of order") + " at row " +
                               std::to_string(i + 1) + " of block " + std::to_string(b.number));
            ++blob_findings;
          }
        }
        last_key.assign(key);
        have_last = true;
      }
      for (auto& s : secondaries)
        s.expected_sum += RowHash(MakeXRow(s.layout, h, offsets, row, b.number));
      for (size_t f = 0; f < h.fields.size(); ++f) {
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
          c.Add(db_path, "row " + std::to_string(i + 1) + " of block " + std::to_string(b.number) +
                             ", field \"" + fd.name +
                             "\": BCD value without bit 6 of its first byte, which BDE always "
                             "sets; its digits are not blank");
          ++blob_findings;
        }
        if (!IsBlobType(fd.type)) continue;
        BlobRef ref = DecodeBlobRef(fd, reinterpret_cast<const uint8_t*>(row.data() + offsets[f]));
        std::string bad = CheckBlob(mb.get(), fd, ref);
        if (!bad.empty() && blob_findings < 20) {
          c.Add(db_path, "row " + std::to_string(i + 1) + " of block " + std::to_string(b.number) +
                             ", field \"" + fd.name + "\": " + bad);
          ++blob_findings;
        }
      }
    }
  });
  if (walked && top_autoinc && top_autoinc->first > int64_t(h.autoinc))
    c.Add(db_path, "AutoInc field \"" + top_autoinc->second + "\" holds " +
                       std::to_string(top_autoinc->first) + ", but the header's counter is " +
                       std::to_string(h.autoinc));
  if (!walked || !keyed) return;

  if (fam.primary.empty()) {
    c.Add(db_path, "keyed table without its primary index (.PX)");
  } else {
    try {
      if (px_failure) std::rethrow_exception(px_failure);
      if (pxh.file_type != FileType::kPrimaryIndex)
        c.Add(fam.primary, "is not a primary index");
      else
        px_check->Finish(c);
      for (auto& s : secondaries)
        if (s.xh.sync_2f != pxh.sync_2c)
          c.Add(s.x_path,
                "index is out of date: byte 0x2F differs from the primary index's byte 0x2C");
    } catch (const TableError& e) {
      NoteFileError(e);
      c.findings.push_back(e.what());
    }
  }

  for (auto& s : secondaries) {
    try {
      std::shared_ptr<TableFile> x_file = TableFile::Open(s.x_path, SharedFile::Access::kRead);
      BlockFile& x = x_file->blocks();
      bool x_order = !HasTextPart(s.layout.parts) || collation;
      KeyCompare xcmp = x_order ? MakeKeyCompare(s.layout.parts, collation) : KeyCompare();
      TreeCheck y_check(s.y_path, s.yh, s.layout.key_bytes);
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
          sum += RowHash(r);
          std::string_view k = r.substr(0, s.layout.key_bytes);
          if (x_order && have_prev && xcmp(prev, k) >= 0 && order_findings++ < 20)
            c.Add(s.x_path, "row " + std::to_string(i + 1) + " of block " +
                                std::to_string(b.number) + " is out of order");
          prev.assign(k);
          have_prev = true;
        }
      });
      if (ok && sum != s.expected_sum)
        c.Add(s.x_path, "index rows differ from the rows derived from the table");
      if (ok) y_check.Finish(c);
    } catch (const TableError& e) {
      NoteFileError(e);
      c.findings.push_back(e.what());
    }
  }
}

}  // namespace

std::vector<std::string> CheckTable(const fs::path& db, std::optional<FileError>* file_error) {
  std::optional<FileError> ignored;
  first_file_error = file_error ? file_error : &ignored;
  struct Reset {
    ~Reset() { first_file_error = nullptr; }
  } reset;
  Checker c;
  try {
    CheckFamily(c, FileAsOnDisk(db));
  } catch (const TableError& e) {
    NoteFileError(e);
    c.findings.push_back(e.what());
  } catch (const std::exception& e) {
    c.Add(db, e.what());
  }
  return c.findings;
}

}  // namespace lumo
