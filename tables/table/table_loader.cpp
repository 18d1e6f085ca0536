// Whole tables read into memory (LoadTable), and the secondary index a linked
// detail searches: finding it, telling whether it is current, and its cursor.
#include "tables/table/table_loader.h"

#include <cstring>
#include <fstream>

#include "tables/index/collation.h"
#include "tables/index/index_layout.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"
#include "tables/storage/file_lookup.h"
#include "tables/table/family.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// The header of an index file.
TableHeader ReadIndexHeader(const fs::path& p) { return LoadTableHeader(p); }

constexpr int kMaxTreeLevels = 16;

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

std::optional<IndexFiles> FindIndex(const fs::path& db, const std::string& index) {
  for (const auto& [x, y] : FindFamily(db).secondaries) {
    try {
      TableHeader h = ReadIndexHeader(x);
      if (h.fields.empty()) continue;
      bool named = !h.index_name.empty();
      const std::string& name = named ? h.index_name : h.fields[0].name;
      if (!SameFileName(fs::path(name), fs::path(index))) continue;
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

bool IndexIsCurrent(const fs::path& db, const TableHeader& h, const IndexFiles& index) {
  const TableHeader& x = index.x_header;
  if (x.file_type != FileType::kMaintainedSecondaryIndex &&
      x.file_type != FileType::kMaintainedCompositeIndex)
    return false;
  if (index.y.empty() || x.num_records != h.num_records || x.structure_count != h.structure_count)
    return false;
  if (h.HasDataHeader() && x.HasDataHeader() && h.update_time > x.update_time) return false;
  try {
    const fs::path px = FindFamily(db).primary;
    if (!px.empty()) {
      if (ReadIndexHeader(px).sync_2c != x.sync_2f) return false;
    } else {
      return false;  // a secondary index needs the primary one
    }
    TableHeader y = ReadIndexHeader(index.y);
    if (y.file_type != FileType::kSecondaryIndexTree &&
        y.file_type != FileType::kCompositeIndexTree)
      return false;
    if (y.record_size != x.record_size + 4) return false;
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// IndexCursor

IndexCursor::IndexCursor(const TableHeader& db_header, const IndexFiles& files)
    : db_header_(db_header), files_(files), x_(files.x) {
  const std::string xname = PathToUtf8(files.x);
  SecondaryLayout layout = DescribeSecondary(db_header, files.x_header, xname);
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
  if (y_header.record_size != layout.key_bytes + 6 || y_header.index_levels > kMaxTreeLevels)
    throw DamagedError(yname, "the tree does not match its index");
  tree_ = std::make_unique<IndexTree>(y_->blocks(), y_->header(), layout.key_bytes, compare_first_);
}

IndexCursor::~IndexCursor() = default;

int IndexCursor::CompareFirst(std::string_view a, std::string_view b) const {
  return compare_first_(a, b);
}

bool IndexCursor::SeekStart() {
  value_.reset();
  steps_ = 0;
  x_.Rewind();
  if (!x_.Next()) return false;
  return true;
}

bool IndexCursor::SeekEqual(std::string_view value) {
  value_ = std::string(value);
  steps_ = 0;
  const TableHeader& y_header = y_->header();  // the tree as its writers left it
  if (files_.x_header.num_records == 0 || y_header.index_levels == 0) return false;
  const size_t key_bytes = size_t(y_header.record_size) - 6;
  IndexTree::Path path;
  try {
    path = tree_->Locate(*value_, /*first_equal=*/true);
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError&) {
    throw StaleIndex{};
  }
  const uint16_t block = path.DataBlock();
  const std::string_view first_key = tree_->LeafKey(path);
  // The X block must begin with the key its tree entry names.
  try {
    if (!x_.Seek(block, 0)) throw StaleIndex{};
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError&) {
    throw StaleIndex{};
  }
  auto rec = x_.record();
  if (std::memcmp(rec.data(), first_key.data(), key_bytes) != 0) throw StaleIndex{};
  // The block's rows are in order: the first one not before the value.
  int lo = 0, hi = x_.records_in_block();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    x_.Seek(block, mid);
    if (compare_first_(first_value(), *value_) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == x_.records_in_block()) {
    x_.Seek(block, lo - 1);
    if (!Step()) return false;
  } else {
    x_.Seek(block, lo);
  }
  for (;;) {
    int c = compare_first_(first_value(), *value_);
    if (c == 0) return true;
    if (c > 0) return false;
    if (!Step()) return false;
  }
}

bool IndexCursor::Step() {
  // A chain that loops would walk forever: no walk is longer than the rows.
  if (++steps_ > uint64_t(files_.x_header.num_records) + 1) throw StaleIndex{};
  try {
    int slot = x_.slot();
    uint16_t block = x_.block();
    if (slot + 1 < x_.records_in_block()) return x_.Seek(block, slot + 1);
    for (uint16_t next = x_.next_block(); next != 0; next = x_.next_block()) {
      if (x_.Seek(next, 0)) return true;
      if (++steps_ > uint64_t(files_.x_header.num_records) + 1) throw StaleIndex{};
    }
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError&) {
    throw StaleIndex{};
  }
  return false;
}

bool IndexCursor::Next() {
  if (!value_) {
    // The whole index, in chain order.
    try {
      return x_.Next();
    } catch (const FileError&) {
      throw;  // the disk, not the index
    } catch (const TableError&) {
      throw StaleIndex{};
    }
  }
  if (!Step()) return false;
  return compare_first_(first_value(), *value_) == 0;
}

std::string_view IndexCursor::first_value() const {
  auto rec = x_.record();
  return std::string_view(reinterpret_cast<const char*>(rec.data()), first_width_);
}

std::string_view IndexCursor::primary_key() const {
  auto rec = x_.record();
  return std::string_view(reinterpret_cast<const char*>(rec.data()) + primary_offset_,
                          primary_width_);
}

uint16_t IndexCursor::block_hint() const {
  auto rec = x_.record();
  return GetShortField(std::string_view(reinterpret_cast<const char*>(rec.data()), rec.size()),
                       rec.size() - 2);
}

}  // namespace lumo
