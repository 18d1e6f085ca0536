// Reading tables for the handles: whole tables for tools and tests, and the
// pieces a handle streams through — the secondary index a master-detail link
// searches, and the check that tells whether that index can be trusted.
//
// Searching a secondary index
// ---------------------------
// A maintained .Xnn/.XGn is a keyed table of its own: one row per table row,
// made of the indexed fields, the table's primary key and "Blk Num" (a short:
// the .DB block that holds the row), in the order of all but "Blk Num". Its
// .Ynn/.YGn is a B-tree over the X blocks: level 1 has one entry per X block,
// (first X key of the block, block number, rows, 0), the three numbers as
// short fields; higher levels have (first key of the child, child block,
// rows below, 0). The header gives the root block and the number of levels.
//
// IndexCursor moves a TreeCursor (tables/index/btree.h, the writer's own
// descent) to the first X row whose first indexed field is not before the
// value sought (only that field is compared), then on through the tree's
// level-1 entries while the first field equals the value. Every X block it
// reaches must begin with the key its entry names. It holds one X block and
// the tree's few cached blocks at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/format/format.h"
#include "tables/format/value.h"
#include "tables/index/btree.h"
#include "tables/storage/shared_file.h"
#include "tables/table/table_file.h"
#include "tables/table/table_reader.h"

namespace lumo {

struct LoadedTable {
  TableHeader header;
  std::vector<std::vector<Value>> rows;
};

// Reads every row of a table into memory (tools and tests; the handles
// stream). Throws TableError naming the file for a missing, unreadable,
// damaged or password-protected table, and for a memo the .MB does not hold.
LoadedTable LoadTable(const std::filesystem::path& db);

// The files of a secondary index.
struct IndexFiles {
  std::filesystem::path x;
  std::filesystem::path y;  // empty when the tree file is missing
  TableHeader x_header;
};

// The name a secondary index is found by: the name an .XGn stores, or the
// name of the one field of an .Xnn.
std::string IndexNameOf(const TableHeader& x);

// The table's secondary index named `index` (an .XGn whose stored name
// matches, or an .Xnn whose field has that name), compared without regard to
// case; nullopt when the table has no such index or its file cannot be read.
// Only reads.
std::optional<IndexFiles> FindIndex(const std::filesystem::path& db, const std::string& index);

// Why the index does not agree with its table as far as the headers tell;
// nullopt when it does: it is maintained, has its tree, counts the table's
// rows and carries the table's structure counter and the .PX's change
// counter. A legacy site often carries an index that another tool left
// behind. The times the headers record are not compared: whether an index
// can be searched is told by its contents (IndexFault,
// tables/check/checker.h), which a time says nothing of.
std::optional<std::string> WhyIndexIsNotCurrent(const std::filesystem::path& db,
                                                const TableHeader& db_header,
                                                const IndexFiles& index);
inline bool IndexIsCurrent(const std::filesystem::path& db, const TableHeader& db_header,
                           const IndexFiles& index) {
  return !WhyIndexIsNotCurrent(db, db_header, index);
}

// What a move of an IndexCursor found: a row, the end of the rows sought, or
// that the index does not match its table after all (its tree disagrees with
// its rows, or a row it names is not where it says); the reader then does
// without. The disk's own errors are still thrown (FileError).
enum class IndexStep { kRow, kEnd, kStale };

class IndexCursor {
 public:
  // Throws TableError when the index does not describe `db_header`'s table or
  // its text order is one this engine does not know.
  IndexCursor(const TableHeader& db_header, const IndexFiles& files);
  ~IndexCursor();
  IndexCursor(const IndexCursor&) = delete;
  IndexCursor& operator=(const IndexCursor&) = delete;

  // The table field the index orders on first (0-based), and how one of its
  // stored values compares with another.
  int first_field() const { return first_field_; }
  int CompareFirst(std::string_view a, std::string_view b) const;

  // Stands on the first index row; kEnd when the index is empty.
  IndexStep SeekStart();
  // Stands on the first index row whose first field equals `value` (stored
  // bytes of that field); kEnd when there is none.
  IndexStep SeekEqual(std::string_view value);
  // The next index row; kEnd at the end or, after SeekEqual, past the value.
  IndexStep Next();

  // The current index row: its first field, the table's primary key, and the
  // table block said to hold the row.
  std::string_view first_value() const;
  std::string_view primary_key() const;
  uint16_t block_hint() const;

 private:
  uint32_t XBlocks();
  uint32_t XRows();
  TableHeader db_header_;
  IndexFiles files_;
  int first_field_ = 0;
  size_t first_width_ = 0;
  size_t primary_offset_ = 0;
  size_t primary_width_ = 0;
  KeyCompare compare_first_;
  std::shared_ptr<TableFile> x_, y_;  // the files' states, shared in the process
  std::unique_ptr<BlockCache> x_blocks_;
  std::unique_ptr<IndexTree> tree_;
  std::unique_ptr<TreeCursor> cursor_;
  std::optional<std::string> value_;  // the value sought
  uint64_t steps_ = 0;                // rows walked since the seek
};

}  // namespace lumo
