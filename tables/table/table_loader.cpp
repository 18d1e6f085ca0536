// Whole tables read into memory (LoadTable), and the secondary index a linked
// detail searches: finding it, telling whether it is current, and its cursor.
#include "tables/table/table_loader.h"

#include <cstring>
#include <fstream>

#include "platform/file_names.h"
#include "tables/index/collation.h"
#include "tables/index/index_layout.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// The header of an index file.
TableHeader ReadIndexHeader(const fs::path& p) { return LoadTableHeader(p); }

// A move of the cursor, with the damage it meets in the index's files
// reported as a stale index; the disk's own errors go on up.
template <class Move>
IndexStep Guarded(Move&& move) {
  try {
    return move() ? IndexStep::kRow : IndexStep::kEnd;
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError&) {
    return IndexStep::kStale;
  }
}

// X blocks kept in memory: the one the cursor stands on and the one before.
constexpr size_t kIndexRowBlocks = 2;

}  // namespace

LoadedTable LoadTable(const fs::path& db) {
  TableReader reader(db);
  const TableHeader& h = reader.header();
  if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
    throw DamagedError(reader.name(), "not a table file");
  }
  LoadedTable out;
  out.header = h;
  while (reader.Next()) {
    std::vector<Value> row;
    row.reserve(h.fields.size());
    for (size_t i = 0; i < h.fields.size(); ++i) row.push_back(reader.field(i));
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::string IndexNameOf(const TableHeader& x) {
  if (!x.index_name.empty()) return x.index_name;
  return x.fields.empty() ? std::string() : x.fields[0].name;
}

std::optional<IndexFiles> FindIndex(const fs::path& db, const std::string& index) {
  for (const auto& [x, y] : FindFamily(db).secondaries) {
    try {
      TableHeader h = ReadIndexHeader(x);
      if (h.fields.empty()) continue;
      if (!SameFileName(fs::path(IndexNameOf(h)), fs::path(index))) continue;
      IndexFiles files;
      files.x = x;
      files.x_header = std::move(h);
      files.y = y;
      return files;
    } catch (const FileError&) {
      throw;  // the disk, not the index
    } catch (const TableError&) {
      // An unreadable index is as good as none: the link then works without it.
    }
  }
  return std::nullopt;
}

std::optional<std::string> WhyIndexIsNotCurrent(const fs::path& db, const TableHeader& h,
                                                const IndexFiles& index) {
  const TableHeader& x = index.x_header;
  const std::string xname = PathToUtf8(index.x) + ": ";
  if (x.file_type != FileType::kMaintainedSecondaryIndex &&
      x.file_type != FileType::kMaintainedCompositeIndex)
    return xname + "the index is not maintained";
  if (index.y.empty()) return xname + "index tree file (.Y) is missing";
  if (x.num_records != h.num_records)
    return xname + "index has " + std::to_string(x.num_records) + " rows, its table " +
           std::to_string(h.num_records);
  if (x.structure_count != h.structure_count)
    return xname + "the index was made for another structure of its table";
  try {
    const fs::path px = FindFamily(db).primary;
    if (px.empty()) return xname + "the table has no primary index (.PX)";
    if (ReadIndexHeader(px).sync_2c != x.sync_2f)
      return xname + "index is out of date: byte 0x2F differs from the primary index's byte 0x2C";
    TableHeader y = ReadIndexHeader(index.y);
    if ((y.file_type != FileType::kSecondaryIndexTree &&
         y.file_type != FileType::kCompositeIndexTree) ||
        y.record_size != x.record_size + 4)
      return PathToUtf8(index.y) + ": the tree does not match its index";
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError& e) {
    return e.what();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// IndexCursor

IndexCursor::IndexCursor(const TableHeader& db_header, const IndexFiles& files)
    : db_header_(db_header), files_(files) {
  const std::string xname = PathToUtf8(files.x);
  const TableHeader& xh = files.x_header;
  if (!IsTableLayout(xh.file_type)) throw DamagedError(xname, "is an index tree, not a table");
  if (xh.IsEncrypted())
    throw TableError(xname, "table is password protected", ErrorKind::kPasswordProtected);
  SecondaryLayout layout = DescribeSecondary(db_header, xh, xname);
  first_field_ = layout.fields.at(0);
  first_width_ = size_t(layout.parts[0].width);
  for (size_t i = 0; i < layout.fields.size(); ++i)
    primary_offset_ += size_t(layout.parts[i].width);
  primary_width_ = layout.key_bytes - primary_offset_;
  const Collation* collation = nullptr;
  if (layout.parts[0].type == FieldType::kAlpha) {
    collation = Collation::Find(db_header.sort_order_id);
    if (collation == nullptr)
      throw TableError(xname, "sort order '" + db_header.sort_order_id + "' is not known",
                       ErrorKind::kUnknownSortOrder);
  }
  compare_first_ = MakeKeyCompare({layout.parts[0]}, collation);

  if (files.y.empty()) throw DamagedError(xname, "the index has no tree file");
  y_ = TableFile::Open(files.y, SharedFile::Access::kRead);
  const TableHeader& y_header = y_->header();
  const std::string yname = PathToUtf8(files.y);
  if (y_header.record_size != layout.key_bytes + 6)
    throw DamagedError(yname, "the tree does not match its index");
  tree_ = std::make_unique<IndexTree>(y_->blocks(), y_->header(), layout.key_bytes, compare_first_);

  x_ = TableFile::Open(files.x, SharedFile::Access::kRead);
  x_blocks_ = std::make_unique<BlockCache>(x_->blocks(), kIndexRowBlocks);
  cursor_ = std::make_unique<TreeCursor>(*tree_, *x_blocks_, XBlocks(), xh.record_size,
                                         TreeCursor::FirstKeys::kCheck);
}

// The blocks the X file holds now, whatever its header counts: the cursor
// stays open while its handle's writer adds rows.
uint32_t IndexCursor::XBlocks() {
  const TableHeader& xh = files_.x_header;
  const uint64_t size = x_->blocks().Size();
  return size <= xh.header_size
             ? 0
             : uint32_t(std::min<uint64_t>((size - xh.header_size) / xh.BlockSize(), 0xFFFF));
}

uint32_t IndexCursor::XRows() { return x_->header().num_records; }

IndexCursor::~IndexCursor() = default;

int IndexCursor::CompareFirst(std::string_view a, std::string_view b) const {
  return compare_first_(a, b);
}

IndexStep IndexCursor::SeekStart() {
  value_.reset();
  steps_ = 0;
  cursor_->SetDataBlocks(XBlocks());
  if (tree_->Empty()) {
    // An index that counts rows has a tree over them.
    return XRows() == 0 ? IndexStep::kEnd : IndexStep::kStale;
  }
  return Guarded([&] { return cursor_->SeekFirst(); });
}

IndexStep IndexCursor::SeekEqual(std::string_view value) {
  value_ = std::string(value);
  steps_ = 0;
  cursor_->SetDataBlocks(XBlocks());
  if (XRows() == 0 || tree_->Empty()) return IndexStep::kEnd;
  return Guarded(
      [&] { return cursor_->SeekAtLeast(*value_) && compare_first_(first_value(), *value_) == 0; });
}

IndexStep IndexCursor::Next() {
  // No walk is longer than the rows the index counts.
  if (++steps_ > uint64_t(XRows()) + 1) return IndexStep::kStale;
  return Guarded([&] {
    if (!cursor_->Next()) return false;
    return !value_ || compare_first_(first_value(), *value_) == 0;
  });
}

std::string_view IndexCursor::first_value() const { return cursor_->row().substr(0, first_width_); }

std::string_view IndexCursor::primary_key() const {
  return cursor_->row().substr(primary_offset_, primary_width_);
}

uint16_t IndexCursor::block_hint() const {
  const std::string_view rec = cursor_->row();
  return GetShortField(rec, rec.size() - 2);
}

}  // namespace lumo
