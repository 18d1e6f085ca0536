// The four row sources of row_sources.h, and the table file they read.
#include "row_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "columns.h"
#include "field_value.h"
#include "platform/files.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// HandleFile

TableReader& HandleFile::OpenReader() {
  auto r = std::make_unique<TableReader>(file);
  // Another writer may have changed the table since it opened; rows then
  // still read as long as the columns shown are where they were.
  const auto& now = r->header().fields;
  bool same = now.size() >= columns.size();
  for (size_t i = 0; same && i < columns.size(); ++i) {
    same = SameName(now[i].name, columns[i].name) && now[i].type == columns[i].type &&
           now[i].size == columns[i].size;
  }
  if (!same) {
    throw TableError(Name(), "the table's columns changed while it was open",
                     ErrorKind::kChangedWhileOpen);
  }
  reader = std::move(r);
  return *reader;
}

void HandleFile::ReadRow(TableReader& r) {
  posted.reset();
  const size_t n = r.header().fields.size();
  row.resize(n);
  for (size_t i = 0; i < n; ++i) row[i] = r.field(i);
  row.resize(columns.size());
}

// ---------------------------------------------------------------------------
// ChainRows

RowSource::Moved ChainRows::First() {
  TableReader& r = table_.Reader();
  r.Rewind();
  if (!r.Next()) return Moved::kEnd;
  table_.ReadRow(r);
  return Moved::kOnRow;
}

RowSource::Moved ChainRows::Next() {
  if (!table_.Reader().Next()) return Moved::kEnd;
  table_.ReadRow(table_.Reader());
  return Moved::kOnRow;
}

std::optional<uint32_t> ChainRows::Count() { return table_.Reader().header().num_records; }

// ---------------------------------------------------------------------------
// LocatorRows

bool LocatorRows::LocatorLess(const Locator& a, const Locator& b) {
  if (std::isnan(a.key) || std::isnan(b.key)) return std::isnan(a.key) && !std::isnan(b.key);
  return a.key < b.key;
}

void LocatorRows::Build() {
  if (built_) return;
  TableReader& r = table_.Reader();
  std::vector<Locator>().swap(locators_);
  // Room for the rows the header counts, but never more than the file holds.
  std::error_code ec;
  const uint64_t size = platform::FileSize(table_.file, ec);
  const uint32_t rsz = std::max<uint32_t>(r.header().record_size, 1);
  locators_.reserve(std::min<uint64_t>(r.header().num_records, ec ? 0 : size / rsz));
  r.Rewind();
  while (r.Next()) {
    Value v = r.field(static_cast<size_t>(link_column_));
    auto n = NumberOf(v);
    locators_.push_back({n ? *n : std::nan(""), r.block(), static_cast<uint16_t>(r.slot())});
  }
  std::stable_sort(locators_.begin(), locators_.end(), LocatorLess);
  built_ = true;
}

RowSource::Moved LocatorRows::Fetch() {
  if (pos_ >= end_) return Moved::kEnd;
  const Locator& l = locators_[pos_];
  TableReader& r = table_.Reader();
  if (!r.Seek(l.block, l.slot)) {
    throw TableError(table_.Name(), "the table changed while it was open",
                     ErrorKind::kChangedWhileOpen);
  }
  table_.ReadRow(r);
  return Moved::kOnRow;
}

RowSource::Moved LocatorRows::First() {
  Build();
  auto begin = locators_.begin(), end = locators_.end();
  if (link_.filtered) {
    if (!link_.key) {
      begin = end;
    } else {
      Locator probe{*link_.key, 0, 0};
      auto range = std::equal_range(locators_.begin(), locators_.end(), probe, LocatorLess);
      begin = range.first;
      end = range.second;
    }
  }
  pos_ = size_t(begin - locators_.begin());
  end_ = size_t(end - locators_.begin());
  return Fetch();
}

RowSource::Moved LocatorRows::Next() {
  ++pos_;
  return Fetch();
}

std::optional<uint32_t> LocatorRows::Count() {
  if (!link_.filtered) return table_.Reader().header().num_records;
  if (!link_.key) return 0;
  Build();
  Locator probe{*link_.key, 0, 0};
  auto range = std::equal_range(locators_.begin(), locators_.end(), probe, LocatorLess);
  return uint32_t(range.second - range.first);
}

// ---------------------------------------------------------------------------
// IndexRows

// The table row an index row names, by its primary key in the block the
// index gives; false, and nothing read, when it is not there or not what the
// index says (the index is stale).
bool IndexRows::FetchIndexed() {
  TableReader& r = table_.Reader();
  const std::string_view pk = index_->primary_key();
  const uint16_t block = index_->block_hint();
  bool found = false;
  try {
    for (int slot = 0; r.Seek(block, slot); ++slot) {
      auto rec = r.record();
      if (std::memcmp(rec.data(), pk.data(), pk.size()) == 0) {
        found = true;
        break;
      }
    }
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError&) {
    return false;
  }
  if (!found) return false;
  const FieldDesc& f = table_.columns[static_cast<size_t>(index_->first_field())];
  size_t offset = 0;
  for (int i = 0; i < index_->first_field(); ++i)
    offset += size_t(table_.columns[size_t(i)].StoredSize());
  auto rec = r.record();
  std::string_view stored(reinterpret_cast<const char*>(rec.data()) + offset,
                          size_t(f.StoredSize()));
  if (index_->CompareFirst(stored, index_->first_value()) != 0) return false;
  table_.ReadRow(r);
  return true;
}

RowSource::Moved IndexRows::Unusable(std::string why) {
  unusable_ = std::move(why);
  return Moved::kUnusable;
}

// What an index move found, with the row it stands on fetched.
RowSource::Moved IndexRows::Fetched(IndexStep step) {
  if (step == IndexStep::kEnd) return Moved::kEnd;
  const std::string name = PathToUtf8(index_files_.x);
  if (step == IndexStep::kStale) return Unusable(name + ": the index tree does not match its rows");
  if (!FetchIndexed()) return Unusable(name + ": a row the index names is not where it says");
  return Moved::kOnRow;
}

// The key as the index's first field stores it; false when no stored
// value can equal it.
bool IndexRows::EncodeKey(double k) {
  const FieldDesc& f = table_.columns[static_cast<size_t>(index_->first_field())];
  Value v;
  switch (f.type) {
    case FieldType::kNumber:
    case FieldType::kCurrency:
      v = Value::Number(k == 0 ? 0.0 : k);
      break;
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc: {
      int32_t i = 0;
      if (k != std::trunc(k) || !RoundHalfEven(k, &i) || i == INT32_MIN) return false;
      if (f.type == FieldType::kShort && (i < -32767 || i > 32767)) return false;
      v = Value::Integer(i);
      break;
    }
    default:
      return false;
  }
  index_value_.assign(size_t(f.StoredSize()), '\0');
  EncodeField(f, v, reinterpret_cast<uint8_t*>(index_value_.data()));
  return true;
}

RowSource::Moved IndexRows::First() {
  try {
    if (!index_) index_ = std::make_unique<IndexCursor>(table_.Reader().header(), index_files_);
    IndexStep step;
    if (link_.filtered) {
      step = link_.key && EncodeKey(*link_.key) ? index_->SeekEqual(index_value_) : IndexStep::kEnd;
    } else {
      step = index_->SeekStart();
    }
    return Fetched(step);
  } catch (const FileError&) {
    throw;  // the disk, not the index
  } catch (const TableError& e) {
    // An index this engine cannot search: select through the rows.
    return Unusable(e.what());
  }
}

RowSource::Moved IndexRows::Next() { return Fetched(index_->Next()); }

std::optional<uint32_t> IndexRows::Count() {
  if (!link_.filtered) return table_.Reader().header().num_records;
  // Each row the index names is checked as it is read, so count by reading
  // them.
  return std::nullopt;
}

std::unique_ptr<RowSource> IndexRows::Fallback() {
  return std::make_unique<LocatorRows>(table_, link_, link_column_);
}

std::optional<Table::PassedOverIndex> IndexRows::PassedOver() const {
  if (unusable_.empty()) return std::nullopt;
  return Table::PassedOverIndex{index_files_.x, unusable_};
}

// ---------------------------------------------------------------------------
// FixedRows

RowSource::Moved FixedRows::First() {
  pos_ = 0;
  if (rows_.empty()) return Moved::kEnd;
  table_.posted.reset();
  table_.row = rows_[0];
  return Moved::kOnRow;
}

RowSource::Moved FixedRows::Next() {
  ++pos_;
  if (pos_ >= rows_.size()) return Moved::kEnd;
  table_.posted.reset();
  table_.row = rows_[pos_];
  return Moved::kOnRow;
}

// ---------------------------------------------------------------------------
// The test seam

namespace {

RowSkipHook& SkipHook() {
  static RowSkipHook hook;
  return hook;
}

}  // namespace

void SetRowSkipHook(RowSkipHook hook) { SkipHook() = std::move(hook); }

bool RowSkipped(const HandleFile& table) { return SkipHook() && SkipHook()(table.file, table.row); }

}  // namespace lumo
