#include "tables/dataset/dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>

#include "field_value.h"
#include "local_sql.h"
#include "tables/format/codepage.h"
#include "tables/format/format.h"
#include "tables/format/value.h"
#include "tables/index/collation.h"
#include "tables/storage/file_lookup.h"
#include "tables/table/restructure.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

FieldKind KindOf(FieldType t) {
  switch (t) {
    case FieldType::kAlpha:
      return FieldKind::String;
    case FieldType::kDate:
    case FieldType::kTimestamp:
      return FieldKind::Date;
    case FieldType::kShort:
      return FieldKind::Smallint;
    case FieldType::kLong:
      return FieldKind::Integer;
    case FieldType::kAutoInc:
      return FieldKind::AutoInc;
    case FieldType::kCurrency:
      return FieldKind::Currency;
    case FieldType::kNumber:
    case FieldType::kBcd:
      return FieldKind::Float;
    case FieldType::kLogical:
      return FieldKind::Boolean;
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      return FieldKind::Memo;
    default:
      return FieldKind::Other;
  }
}

int Group(FieldKind k) {
  switch (k) {
    case FieldKind::Integer:
    case FieldKind::Smallint:
    case FieldKind::AutoInc:
      return 0;
    case FieldKind::Float:
    case FieldKind::Currency:
      return 1;
    case FieldKind::Date:
      return 2;
    case FieldKind::String:
      return 3;
    case FieldKind::Memo:
      return 4;
    case FieldKind::Boolean:
      return 5;
    case FieldKind::Other:
      return 6;
  }
  return 6;
}

bool IsIntegerType(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoInc;
}
bool IsNumberType(FieldType t) { return t == FieldType::kNumber || t == FieldType::kCurrency; }
bool IsTextType(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kMemo || t == FieldType::kFmtMemo;
}

// The text an OEM table translates: alpha fields and memos. A formatted memo
// is a structure (lengths, offsets, font runs around its text) whose bytes
// above 0x7F are as often numbers as letters; it keeps its bytes.
bool IsTranslatedType(FieldType t) { return t == FieldType::kAlpha || t == FieldType::kMemo; }

// The OEM code page of a table made with a DOS language driver, whose text
// BDE translated to and from the program's ANSI code page; 0 otherwise. A
// table in another ANSI code page keeps its bytes, as BDE kept them.
int OemCodePageOf(const TableHeader& h) {
  const int code_page = TableTextCodePage(h, SystemAnsiCodePage());
  return IsOemCodePage(code_page) ? code_page : 0;
}

// A number as the user may type it: blanks around it, '.' or the user's
// decimal separator, an exponent. Returns nullopt for anything else.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char16_t sep = UserDecimalSeparator();
  for (char& c : s) {
    if (sep < 0x80 && c == static_cast<char>(sep)) c = '.';
  }
  if (s[0] == '+') s.erase(0, 1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<double> NumberOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
      return static_cast<double>(v.integer());
    case Value::Kind::kNumber:
      return v.number();
    default:
      return std::nullopt;
  }
}

constexpr double kMsPerDay = 86400000.0;

// The text between single quotes, for messages.
std::string Quote(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q.append(text);
  q += '\'';
  return q;
}

}  // namespace

const char* FieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Integer:
      return "Integer";
    case FieldKind::AutoInc:
      return "AutoInc";
    case FieldKind::Smallint:
      return "Smallint";
    case FieldKind::String:
      return "String";
    case FieldKind::Float:
      return "Float";
    case FieldKind::Currency:
      return "Currency";
    case FieldKind::Date:
      return "Date";
    case FieldKind::Boolean:
      return "Boolean";
    case FieldKind::Memo:
      return "Memo";
    case FieldKind::Other:
      return "Other";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// FieldDefList

int FieldDefList::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (SameName(defs_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const FieldDef& FieldDefList::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) throw TableError(table_, "Field '" + std::string(name) + "' not found");
  return defs_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------
// DataSet state

struct DataSet::Impl {
  fs::path database_name;
  DataSetState state = DataSetState::Inactive;
  struct Declared {
    std::string name;
    FieldKind kind;
    int size;
  };
  std::vector<Declared> declared;
  std::vector<std::unique_ptr<Field>> fields;
  std::vector<DataSource*> sources;  // data sources naming this data set
  // Text values whose translation between the OEM and the ANSI code page put
  // the substitute for a character the other code page lacks, since the
  // handle was made.
  int64_t substituted_texts = 0;

  // While open:
  fs::path file;                   // the table file (queries: the table read)
  std::vector<FieldDesc> columns;  // as the file described them at Open
  FieldDefList defs;
  // The OEM code page the table's text is in, translated to and from the
  // ANSI code page at every text read and write; 0 for a table whose text is
  // ANSI already (its bytes move unchanged).
  int oem_code_page = 0;
  std::vector<Value> buffer;            // the row being appended or edited
  std::vector<Value> before_edit;       // Edit: the row as stored
  std::unique_ptr<TableWriter> writer;  // opened on the first write
  int link_column = -1;                 // detail: the column matched to the master
  int master_column = -1;               // detail: the master's column

  // The rows shown: how they are found and where the walk stands. Only the
  // current row is held; the others stay in the files.
  enum class Order {
    kChain,     // the table's own order (key order for a keyed table)
    kIndex,     // the secondary index's order, through the index
    kLocators,  // the link field's order, through per-row locators
    kFixed,     // a computed result held whole (one row)
  };
  Order order = Order::kChain;
  bool filtered = false;                // only rows whose link field equals `key`
  std::optional<double> key;            // filtered: the master's key; none shows nothing
  std::vector<Value> row;               // the current row
  bool on_row = false;                  // false: Eof
  size_t ordinal = 0;                   // position of the current row in the walk
  bool detached = false;                // the current row was posted, not walked to
  bool resume = false;                  // detached: Next continues after `ordinal`
  bool files_changed = false;           // written since the readers opened
  std::unique_ptr<TableReader> reader;  // the table file
  std::optional<IndexFiles> index_files;
  std::unique_ptr<IndexCursor> index;
  std::string index_value;  // kIndex, filtered: the key as the index stores it
  // kLocators: one entry per row, ordered on the link field (blanks first,
  // equal values in the table's order): 16 bytes a row, never the values.
  struct Locator {
    double key;  // NaN for a blank or non-numeric value
    uint16_t block;
    uint16_t slot;
  };
  std::vector<Locator> locators;
  bool locators_built = false;
  size_t loc_pos = 0, loc_end = 0;
  std::vector<std::vector<Value>> fixed_rows;  // kFixed
  std::optional<uint32_t> count;               // RecordCount, once known

  const Value* Current(int column) const {
    if (state == DataSetState::Edit || state == DataSetState::Insert) {
      return &buffer[static_cast<size_t>(column)];
    }
    if (state == DataSetState::Browse && on_row && static_cast<size_t>(column) < row.size()) {
      return &row[static_cast<size_t>(column)];
    }
    return nullptr;
  }

  void Reset() {
    state = DataSetState::Inactive;
    fields.clear();
    columns.clear();
    defs = FieldDefList();
    oem_code_page = 0;
    buffer.clear();
    before_edit.clear();
    writer.reset();
    link_column = master_column = -1;
    order = Order::kChain;
    filtered = false;
    key.reset();
    row.clear();
    on_row = detached = resume = files_changed = false;
    ordinal = 0;
    reader.reset();
    index_files.reset();
    index.reset();
    index_value.clear();
    std::vector<Locator>().swap(locators);
    locators_built = false;
    loc_pos = loc_end = 0;
    fixed_rows.clear();
    count.reset();
  }

  // --- Reading -------------------------------------------------------------

  const std::string Name() const { return PathToUtf8(file); }

  TableReader& Reader() {
    if (!reader) {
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
    }
    return *reader;
  }

  // Drops every open file and cached block; they reopen when next needed.
  void DropFiles() {
    reader.reset();
    index.reset();
    count.reset();
  }

  void ReadRow(TableReader& r) {
    const size_t n = r.header().fields.size();
    row.resize(n);
    for (size_t i = 0; i < n; ++i) row[i] = r.field(i);
    row.resize(columns.size());
  }

  // The table row an index row names, by its primary key in the block the
  // index gives; StaleIndex when it is not there or not what the index says.
  void FetchIndexed() {
    TableReader& r = Reader();
    const std::string_view pk = index->primary_key();
    const uint16_t block = index->block_hint();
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
      throw StaleIndex{};
    }
    if (!found) throw StaleIndex{};
    const FieldDesc& f = columns[static_cast<size_t>(index->first_field())];
    size_t offset = 0;
    for (int i = 0; i < index->first_field(); ++i)
      offset += size_t(columns[size_t(i)].StoredSize());
    auto rec = r.record();
    std::string_view stored(reinterpret_cast<const char*>(rec.data()) + offset,
                            size_t(f.StoredSize()));
    if (index->CompareFirst(stored, index->first_value()) != 0) throw StaleIndex{};
    ReadRow(r);
  }

  void FetchLocated() {
    const Locator& l = locators[loc_pos];
    TableReader& r = Reader();
    if (!r.Seek(l.block, l.slot)) {
      throw TableError(Name(), "the table changed while it was open", ErrorKind::kChangedWhileOpen);
    }
    ReadRow(r);
  }

  void BuildLocators() {
    if (locators_built) return;
    TableReader& r = Reader();
    std::vector<Locator>().swap(locators);
    // Room for the rows the header counts, but never more than the file holds.
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    const uint32_t rsz = std::max<uint32_t>(r.header().record_size, 1);
    locators.reserve(std::min<uintmax_t>(r.header().num_records, ec ? 0 : size / rsz));
    r.Rewind();
    while (r.Next()) {
      Value v = r.field(static_cast<size_t>(link_column));
      auto n = NumberOf(v);
      locators.push_back({n ? *n : std::nan(""), r.block(), static_cast<uint16_t>(r.slot())});
    }
    std::stable_sort(locators.begin(), locators.end(), LocatorLess);
    locators_built = true;
  }

  static bool LocatorLess(const Locator& a, const Locator& b) {
    if (std::isnan(a.key) || std::isnan(b.key)) return std::isnan(a.key) && !std::isnan(b.key);
    return a.key < b.key;
  }

  // The key as the index's first field stores it; false when no stored
  // value can equal it.
  bool EncodeKey(double k) {
    const FieldDesc& f = columns[static_cast<size_t>(index->first_field())];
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
    index_value.assign(size_t(f.StoredSize()), '\0');
    EncodeField(f, v, reinterpret_cast<uint8_t*>(index_value.data()));
    return true;
  }

  void UseLocators() {
    order = Order::kLocators;
    index.reset();
    index_files.reset();
  }

  // Stands on the first row shown.
  void Start() {
    if (files_changed) {
      DropFiles();
      locators_built = false;
      files_changed = false;
    }
    detached = resume = false;
    ordinal = 0;
    on_row = false;
    count.reset();
    switch (order) {
      case Order::kFixed:
        on_row = !fixed_rows.empty();
        if (on_row) row = fixed_rows[0];
        return;
      case Order::kChain: {
        TableReader& r = Reader();
        r.Rewind();
        on_row = r.Next();
        if (on_row) ReadRow(r);
        return;
      }
      case Order::kIndex:
        try {
          if (!index) index = std::make_unique<IndexCursor>(Reader().header(), *index_files);
          if (filtered) {
            on_row = key && EncodeKey(*key) && index->SeekEqual(index_value);
          } else {
            on_row = index->SeekStart();
          }
          if (on_row) FetchIndexed();
        } catch (const StaleIndex&) {
          UseLocators();
          Start();
        } catch (const FileError&) {
          throw;  // the disk, not the index
        } catch (const TableError&) {
          // An index this engine cannot search: select through the rows.
          UseLocators();
          Start();
        }
        return;
      case Order::kLocators: {
        BuildLocators();
        auto begin = locators.begin(), end = locators.end();
        if (filtered) {
          if (!key) {
            begin = end;
          } else {
            Locator probe{*key, 0, 0};
            auto range = std::equal_range(locators.begin(), locators.end(), probe, LocatorLess);
            begin = range.first;
            end = range.second;
          }
        }
        loc_pos = size_t(begin - locators.begin());
        loc_end = size_t(end - locators.begin());
        on_row = loc_pos < loc_end;
        if (on_row) FetchLocated();
        return;
      }
    }
  }

  // Moves to the next row shown; Eof after the last.
  void Advance() {
    if (!on_row) return;
    if (detached) {
      if (!resume) {
        // A posted row ends the walk it joined.
        on_row = detached = false;
        return;
      }
      // Walk again, now that the files changed, to the row after this one.
      const size_t target = ordinal + 1;
      Start();
      while (on_row && ordinal < target) Advance();
      return;
    }
    ++ordinal;
    switch (order) {
      case Order::kFixed:
        on_row = ordinal < fixed_rows.size();
        if (on_row) row = fixed_rows[ordinal];
        return;
      case Order::kChain:
        on_row = Reader().Next();
        if (on_row) ReadRow(Reader());
        return;
      case Order::kIndex:
        try {
          on_row = index->Next();
          if (on_row) FetchIndexed();
        } catch (const StaleIndex&) {
          const size_t target = ordinal;
          UseLocators();
          Start();
          while (on_row && ordinal < target) Advance();
        }
        return;
      case Order::kLocators:
        ++loc_pos;
        on_row = loc_pos < loc_end;
        if (on_row) FetchLocated();
        return;
    }
  }

  uint32_t CountByWalking() {
    const std::vector<Value> saved_row = row;
    const bool saved_on = on_row, saved_detached = detached, saved_resume = resume;
    const size_t saved_ordinal = ordinal;
    uint32_t n = 0;
    for (Start(); on_row; Advance()) ++n;
    if (saved_detached || !saved_on) {
      row = saved_row;
      on_row = saved_on;
      detached = saved_detached;
      resume = saved_resume;
      ordinal = saved_ordinal;
    } else {
      Start();
      while (on_row && ordinal < saved_ordinal) Advance();
    }
    return n;
  }

  uint32_t Count() {
    if (count) return *count;
    if (files_changed) {
      // Posted through this handle: count what the files hold now. The
      // current row is a posted one, so the walk does not need the readers.
      DropFiles();
      locators_built = false;
      files_changed = false;
    }
    uint32_t n = 0;
    switch (order) {
      case Order::kFixed:
        n = uint32_t(fixed_rows.size());
        break;
      case Order::kChain:
        n = Reader().header().num_records;
        break;
      case Order::kIndex:
        if (!filtered) {
          n = Reader().header().num_records;
        } else {
          // Each row the index names is checked as it is read, so count by
          // reading them.
          n = CountByWalking();
        }
        break;
      case Order::kLocators:
        if (!filtered) {
          n = Reader().header().num_records;
        } else if (key) {
          BuildLocators();
          Locator probe{*key, 0, 0};
          auto range = std::equal_range(locators.begin(), locators.end(), probe, LocatorLess);
          n = uint32_t(range.second - range.first);
        }
        break;
    }
    count = n;
    return n;
  }
};

namespace {

// Open handles, so a statement that replaces a table's files can make them
// let go of the files first (Windows does not replace an open file).
std::mutex open_handles_mutex;
std::vector<DataSet::Impl*> open_handles;

void Register(DataSet::Impl* impl) {
  std::lock_guard<std::mutex> lock(open_handles_mutex);
  if (std::find(open_handles.begin(), open_handles.end(), impl) == open_handles.end())
    open_handles.push_back(impl);
}

void Unregister(DataSet::Impl* impl) {
  std::lock_guard<std::mutex> lock(open_handles_mutex);
  open_handles.erase(std::remove(open_handles.begin(), open_handles.end(), impl),
                     open_handles.end());
}

// Every open handle on `file` closes its files; the current row stays and the
// walk resumes from the files when it moves on.
void ReleaseFiles(const fs::path& file) {
  std::lock_guard<std::mutex> lock(open_handles_mutex);
  for (DataSet::Impl* impl : open_handles) {
    std::error_code ec;
    if (impl->file.empty() || !fs::equivalent(impl->file, file, ec)) continue;
    impl->DropFiles();
    if (impl->writer) impl->writer->Flush();
    impl->writer.reset();
    impl->locators_built = false;
    if (impl->on_row && !impl->detached) impl->detached = impl->resume = true;
  }
}

}  // namespace

DataSet::DataSet() : impl_(std::make_unique<Impl>()) {}

DataSet::~DataSet() {
  Unregister(impl_.get());
  for (DataSource* s : impl_->sources) s->data_set_ = nullptr;
}

const fs::path& DataSet::DatabaseName() const { return impl_->database_name; }

void DataSet::SetDatabaseName(const fs::path& dir) {
  if (Active()) throw TableError(ErrorName(), "cannot change the directory of an open table");
  impl_->database_name = dir;
}

void DataSet::AddField(std::string name, FieldKind kind, int size) {
  if (Active()) throw TableError(ErrorName(), "cannot declare a field on an open table");
  if (kind == FieldKind::String && size == 0) size = 20;
  impl_->declared.push_back({std::move(name), kind, size});
}

std::vector<FieldDef> DataSet::DeclaredFields() const {
  std::vector<FieldDef> out;
  for (const auto& d : impl_->declared) out.push_back({d.name, d.kind, d.size});
  return out;
}

bool SameKindGroup(FieldKind declared, FieldKind column) {
  return Group(declared) == Group(column);
}

DataSetState DataSet::State() const { return impl_->state; }

void DataSet::Close() {
  if (!Active()) return;
  // The table on disk is whole once its handle is closed; a failure to get
  // it there is told, after the handle is closed all the same.
  std::exception_ptr failure;
  if (impl_->writer) {
    try {
      impl_->writer->Flush();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  Unregister(impl_.get());
  impl_->Reset();
  NotifyMoved();
  if (failure) std::rethrow_exception(failure);
}

void DataSet::First() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  impl_->Start();
  NotifyMoved();
}

void DataSet::Next() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  impl_->Advance();
  NotifyMoved();
}

bool DataSet::Eof() const {
  if (!Active()) return true;
  if (impl_->state == DataSetState::Insert || impl_->state == DataSetState::Edit) return false;
  return !impl_->on_row;
}

int DataSet::RecordCount() const {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  return static_cast<int>(std::min<uint32_t>(impl_->Count(), INT32_MAX));
}

Field& DataSet::FieldByName(std::string_view name) {
  for (auto& f : impl_->fields) {
    if (SameName(f->FieldName(), name)) return *f;
  }
  throw TableError(ErrorName(), "Field '" + std::string(name) + "' not found");
}

int DataSet::FieldCount() const { return static_cast<int>(impl_->fields.size()); }
Field& DataSet::Fields(int i) { return *impl_->fields.at(static_cast<size_t>(i)); }

const FieldDefList& DataSet::FieldDefs() const {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  return impl_->defs;
}

int64_t DataSet::SubstitutedTexts() const { return impl_->substituted_texts; }

void DataSet::NotifyMoved() {
  // Copy: a detail reacting may not change the list, but be safe anyway.
  std::vector<DataSource*> sources = impl_->sources;
  for (DataSource* s : sources) {
    std::vector<Table*> details = s->details_;
    for (Table* d : details) static_cast<DataSet*>(d)->MasterMoved();
  }
}

// Opens the columns and fields of a loaded table or result. Declared fields
// must exist and be of the same kind group; without declarations every
// column is a field.
void DataSet::BindFields(const std::string& error_name) {
  DataSet* ds = this;
  Impl& impl = *impl_;
  std::vector<FieldDef> list;
  for (const FieldDesc& c : impl.columns) {
    FieldDef d;
    d.name = c.name;
    d.kind = KindOf(c.type);
    if (c.type == FieldType::kAlpha) d.size = c.size;
    if (IsBlobType(c.type)) d.size = c.LeaderSize();
    list.push_back(d);
  }
  impl.defs.SetColumns(error_name, std::move(list));

  impl.fields.clear();
  if (impl.declared.empty()) {
    for (size_t i = 0; i < impl.columns.size(); ++i) {
      const FieldDef& d = impl.defs[static_cast<int>(i)];
      impl.fields.push_back(std::make_unique<Field>(ds, d.name, d.kind, d.size, int(i)));
    }
    return;
  }
  for (const auto& decl : impl.declared) {
    int column = impl.defs.IndexOf(decl.name);
    if (column < 0) {
      throw TableError(error_name, "Field '" + decl.name + "' not found");
    }
    const FieldDef& d = impl.defs[column];
    if (Group(d.kind) != Group(decl.kind)) {
      throw TableError(error_name, "Field '" + decl.name + "' is of kind " + FieldKindName(d.kind) +
                                       ", declared " + FieldKindName(decl.kind));
    }
    impl.fields.push_back(std::make_unique<Field>(ds, decl.name, decl.kind, decl.size, column));
  }
}

// ---------------------------------------------------------------------------
// Field

Field::Field(DataSet* owner, std::string name, FieldKind kind, int size, int column)
    : owner_(owner), name_(std::move(name)), kind_(kind), size_(size), column_(column) {}

namespace {

[[noreturn]] void FieldFail(const std::string& error_name, const Field& f, const std::string& what,
                            std::string value = {}) {
  throw FieldError(error_name, f.FieldName(), std::move(value),
                   "Field '" + f.FieldName() + "': " + what);
}

// A number as the user sees it, for a message.
std::string NumberText(double value) {
  return Utf16ToUtf8(FloatToText(value, UserDecimalSeparator()));
}

// A date as the user sees it, also one outside the years a table can hold
// ("31.12.0000"); a value that is no day at all as a number.
std::string DateText(TDateTime value) {
  const double day = std::isfinite(value) ? std::trunc(value) + kDateDayOfDelphiZero : 0;
  if (!std::isfinite(value) || day < INT32_MIN || day > INT32_MAX) return NumberText(value);
  return DayNumberToText(static_cast<int32_t>(day));
}

}  // namespace

// Throws an error naming the table and this field; the second form also
// gives the value refused, as text.
#define LUMO_FIELD_FAIL(what) FieldFail(owner_->ErrorName(), *this, what)
#define LUMO_VALUE_FAIL(value_text, what) FieldFail(owner_->ErrorName(), *this, what, value_text)

bool Field::IsNull() const {
  const Value* v = owner_->impl_->Current(column_);
  return v == nullptr || v->is_blank();
}

namespace {

const FieldDesc& ColumnOf(const DataSet::Impl& impl, int column) {
  return impl.columns[static_cast<size_t>(column)];
}

}  // namespace

double Field::AsFloat() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0.0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  switch (v->kind()) {
    case Value::Kind::kInteger:
      if (c.type == FieldType::kDate)
        return DayNumberToDateTime(static_cast<int32_t>(v->integer()));
      if (c.type == FieldType::kTime) return static_cast<double>(v->integer()) / kMsPerDay;
      return static_cast<double>(v->integer());
    case Value::Kind::kNumber:
      if (c.type == FieldType::kTimestamp) {
        return v->number() / kMsPerDay - kDateDayOfDelphiZero;
      }
      return v->number();
    case Value::Kind::kLogical:
      LUMO_FIELD_FAIL("a Boolean cannot be read as Float");
    case Value::Kind::kString: {
      if (c.type == FieldType::kBcd) {
        auto n = ParseNumber(v->string());
        if (n) return *n;
      }
      auto n = ParseNumber(v->string());
      if (!n) LUMO_FIELD_FAIL(Quote(v->string()) + " is not a valid floating point value");
      return *n;
    }
    case Value::Kind::kBlank:
      break;
  }
  return 0.0;
}

int32_t Field::AsInteger() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (v->kind() == Value::Kind::kInteger && c.type != FieldType::kDate &&
      c.type != FieldType::kTime) {
    int64_t i = v->integer();
    if (i < INT32_MIN || i > INT32_MAX) {
      LUMO_VALUE_FAIL(std::to_string(i), "value out of the Integer range");
    }
    return static_cast<int32_t>(i);
  }
  if (v->kind() == Value::Kind::kString && !IsTextType(c.type) && c.type != FieldType::kBcd) {
    LUMO_FIELD_FAIL("cannot be read as Integer");
  }
  if (v->kind() == Value::Kind::kString && IsTextType(c.type)) {
    const std::string& s = v->string();
    int32_t out = 0;
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      LUMO_FIELD_FAIL(Quote(s) + " is not a valid integer value");
    }
    return out;
  }
  if (v->kind() == Value::Kind::kLogical) LUMO_FIELD_FAIL("a Boolean cannot be read as Integer");
  int32_t out = 0;
  const double number = AsFloat();
  if (!RoundHalfEven(number, &out)) {
    LUMO_VALUE_FAIL(NumberText(number), "value out of the Integer range");
  }
  return out;
}

TDateTime Field::AsDateTime() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0.0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (c.type == FieldType::kDate || c.type == FieldType::kTimestamp || c.type == FieldType::kTime ||
      IsNumberType(c.type)) {
    return AsFloat();
  }
  LUMO_FIELD_FAIL(std::string("a ") + FieldKindName(KindOf(c.type)) + " cannot be read as a date");
}

bool Field::AsBoolean() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return false;
  switch (v->kind()) {
    case Value::Kind::kLogical:
      return v->logical();
    case Value::Kind::kInteger:
      return v->integer() != 0;
    case Value::Kind::kString: {
      const std::string& s = v->string();
      if (SameName(s, "True") || SameName(s, "T") || SameName(s, "Y")) return true;
      if (SameName(s, "False") || SameName(s, "F") || SameName(s, "N")) return false;
      LUMO_FIELD_FAIL(Quote(s) + " is not a valid boolean value");
    }
    default:
      LUMO_FIELD_FAIL("cannot be read as Boolean");
  }
}

std::u16string Field::AsString() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return u"";
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (IsTextType(c.type)) {
    const int oem = IsTranslatedType(c.type) ? owner_->impl_->oem_code_page : 0;
    return oem ? AnsiToUtf16(v->string(), oem) : AnsiToUtf16(v->string());
  }
  return Utf8ToUtf16(AsAnsiString());
}

std::string Field::AsAnsiString() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return "";
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (v->kind() == Value::Kind::kString) {
    const int oem = owner_->impl_->oem_code_page;
    if (oem && IsTranslatedType(c.type)) {
      bool substituted = false;
      std::string ansi =
          Utf16ToAnsi(AnsiToUtf16(v->string(), oem), SystemAnsiCodePage(), &substituted);
      owner_->impl_->substituted_texts += substituted;
      return ansi;
    }
    return v->string();
  }
  switch (c.type) {
    case FieldType::kLogical:
      return v->logical() ? "True" : "False";
    case FieldType::kDate:
      return DayNumberToText(static_cast<int32_t>(v->integer()));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
      return std::to_string(v->integer());
    default:
      // Numbers (and times, timestamps) in the Float text form; ASCII only
      // whenever the separator is.
      return Utf16ToAnsi(FloatToText(AsFloat(), UserDecimalSeparator()));
  }
}

// The error name is made only for the error: it costs a path conversion.
void Field::CheckWritable() const {
  const DataSetState state = owner_->impl_->state;
  if (state != DataSetState::Edit && state != DataSetState::Insert) {
    throw TableError(owner_->ErrorName(), "table is not in edit or insert mode");
  }
}

void Field::Clear() {
  CheckWritable();
  auto& impl = *owner_->impl_;
  impl.buffer[static_cast<size_t>(column_)] = Value();
}

void Field::SetAsFloat(double value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  if (!std::isfinite(value)) LUMO_VALUE_FAIL(NumberText(value), "not a finite number");
  switch (c.type) {
    case FieldType::kNumber:
    case FieldType::kCurrency:
      out = Value::Number(value == 0 ? 0.0 : value);  // no negative zero
      return;
    case FieldType::kShort:
    case FieldType::kLong: {
      int32_t i = 0;
      if (!RoundHalfEven(value, &i)) LUMO_VALUE_FAIL(NumberText(value), "value out of range");
      SetAsInteger(i);
      return;
    }
    case FieldType::kDate:
      SetAsDateTime(value);
      return;
    case FieldType::kTimestamp:
      SetAsDateTime(value);
      return;
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      SetAsAnsiString(Utf16ToAnsi(FloatToText(value, UserDecimalSeparator())));
      return;
    case FieldType::kAutoInc:
      LUMO_FIELD_FAIL("an AutoInc field is assigned by the table and cannot be written");
    default:
      LUMO_FIELD_FAIL("cannot be written as Float");
  }
}

void Field::SetAsInteger(int32_t value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  switch (c.type) {
    case FieldType::kShort:
      if (value < -32767 || value > 32767) {
        LUMO_VALUE_FAIL(std::to_string(value),
                        std::to_string(value) + " is out of the Smallint range");
      }
      out = Value::Integer(value);
      return;
    case FieldType::kLong:
      // -2^31 is the blank pattern: a Paradox long cannot hold it.
      if (value == INT32_MIN) {
        LUMO_VALUE_FAIL(std::to_string(value), std::to_string(value) + " cannot be stored");
      }
      out = Value::Integer(value);
      return;
    case FieldType::kAutoInc:
      LUMO_FIELD_FAIL("an AutoInc field is assigned by the table and cannot be written");
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      SetAsAnsiString(std::to_string(value));
      return;
    case FieldType::kLogical:
      out = Value::Logical(value != 0);
      return;
    default:
      SetAsFloat(static_cast<double>(value));
  }
}

void Field::SetAsDateTime(TDateTime value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  switch (c.type) {
    case FieldType::kDate: {
      int32_t day = 0;
      if (!DateTimeToDayNumber(value, &day)) LUMO_VALUE_FAIL(DateText(value), "not a valid date");
      out = Value::Integer(day);
      return;
    }
    case FieldType::kTimestamp: {
      int32_t day = 0;
      if (!DateTimeToDayNumber(value, &day)) LUMO_VALUE_FAIL(DateText(value), "not a valid date");
      double ms = std::round((value + kDateDayOfDelphiZero) * kMsPerDay);
      out = Value::Number(ms);
      return;
    }
    case FieldType::kNumber:
    case FieldType::kCurrency:
      SetAsFloat(value);
      return;
    default:
      LUMO_FIELD_FAIL("cannot be written as a date");
  }
}

void Field::SetAsBoolean(bool value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  if (c.type == FieldType::kLogical) {
    impl.buffer[static_cast<size_t>(column_)] = Value::Logical(value);
    return;
  }
  if (IsTextType(c.type)) {
    SetAsAnsiString(value ? "True" : "False");
    return;
  }
  LUMO_FIELD_FAIL("cannot be written as Boolean");
}

void Field::SetAsAnsiString(std::string_view bytes) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  if (impl.oem_code_page && IsTranslatedType(c.type)) {
    bool substituted = false;
    StoreText(Utf16ToAnsi(AnsiToUtf16(bytes), impl.oem_code_page, &substituted));
    impl.substituted_texts += substituted;
    return;
  }
  StoreText(bytes);
}

void Field::StoreText(std::string_view bytes) {
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  if (c.type == FieldType::kAlpha) {
    std::string_view kept = CutText(bytes, c.size);
    out = kept.empty() ? Value() : Value::String(std::string(kept));
    return;
  }
  if (c.type == FieldType::kMemo || c.type == FieldType::kFmtMemo) {
    out = bytes.empty() ? Value() : Value::String(std::string(bytes));
    return;
  }
  // A number or date given as text; the empty text makes the field blank.
  std::string_view t = bytes;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (t.empty()) {
    out = Value();
    return;
  }
  if (c.type == FieldType::kLogical) {
    if (SameName(t, "True")) {
      out = Value::Logical(true);
    } else if (SameName(t, "False")) {
      out = Value::Logical(false);
    } else {
      LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid boolean value");
    }
    return;
  }
  auto n = ParseNumber(t);
  if (!n) LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid number");
  if (c.type == FieldType::kShort || c.type == FieldType::kLong) {
    if (*n != std::trunc(*n)) {
      LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid integer value");
    }
  }
  SetAsFloat(*n);
}

void Field::SetAsString(std::u16string_view text) {
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  const int oem = owner_->impl_->oem_code_page;
  if (IsTranslatedType(c.type) && oem) {
    CheckWritable();
    bool substituted = false;
    StoreText(Utf16ToAnsi(text, oem, &substituted));
    owner_->impl_->substituted_texts += substituted;
  } else if (IsTextType(c.type)) {
    SetAsAnsiString(Utf16ToAnsi(text));
  } else {
    SetAsAnsiString(Utf16ToUtf8(text));
  }
}

// ---------------------------------------------------------------------------
// DataSource

DataSource::DataSource(DataSet* data_set) { SetDataSet(data_set); }

DataSource::~DataSource() {
  SetDataSet(nullptr);
  for (Table* d : details_) d->master_source_ = nullptr;
}

void DataSource::SetDataSet(DataSet* data_set) {
  if (data_set_ != nullptr) {
    auto& s = data_set_->impl_->sources;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  data_set_ = data_set;
  if (data_set_ != nullptr) data_set_->impl_->sources.push_back(this);
}

// ---------------------------------------------------------------------------
// Table

Table::Table() = default;

Table::~Table() {
  if (master_source_ != nullptr) {
    auto& d = master_source_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
}

std::string Table::ErrorName() const {
  if (Active()) return impl_->file.empty() ? table_name_ : PathToUtf8(impl_->file);
  if (table_name_.empty()) return PathToUtf8(impl_->database_name);
  return PathToUtf8(impl_->database_name / PathFromUtf8(table_name_));
}

void Table::SetTableName(std::string name) {
  if (Active()) throw TableError(ErrorName(), "cannot change the file of an open table");
  table_name_ = std::move(name);
}

void Table::SetMasterSource(DataSource* source) {
  if (Active()) throw TableError(ErrorName(), "cannot change the link of an open table");
  if (master_source_ != nullptr) {
    auto& d = master_source_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  master_source_ = source;
  if (master_source_ != nullptr) master_source_->details_.push_back(this);
}

void Table::SetMasterFields(std::string fields) {
  if (Active()) throw TableError(ErrorName(), "cannot change the link of an open table");
  master_fields_ = std::move(fields);
}

void Table::SetIndexName(std::string index) {
  if (Active()) throw TableError(ErrorName(), "cannot change the index of an open table");
  index_name_ = std::move(index);
}

void Table::SetDetailFields(std::string fields) {
  if (Active()) throw TableError(ErrorName(), "cannot change the link of an open table");
  detail_fields_ = std::move(fields);
}

void Table::Open() {
  if (Active()) return;
  if (table_name_.empty()) throw TableError(ErrorName(), "no table file given");
  fs::path name = PathFromUtf8(table_name_);
  if (name.has_parent_path()) throw TableError(ErrorName(), "a table name cannot contain a path");
  if (!name.has_extension()) name += ".DB";
  auto file = FindFileNoCase(impl_->database_name, name);
  if (!file) throw TableError(ErrorName(), "table not found", ErrorKind::kNotFound);

  Impl& impl = *impl_;
  try {
    impl.file = *file;
    TableReader& reader = impl.Reader();
    const TableHeader& h = reader.header();
    if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
      throw DamagedError(impl.Name(), "not a table file");
    }
    impl.columns = h.fields;
    impl.oem_code_page = OemCodePageOf(h);
    BindFields(impl.Name());
    // The link: the first field of the named index, or DetailFields.
    if (master_source_ != nullptr || !index_name_.empty()) {
      std::string link_field;
      if (!index_name_.empty()) {
        impl.index_files = FindIndex(impl.file, index_name_);
        if (impl.index_files) link_field = impl.index_files->x_header.fields[0].name;
      }
      if (link_field.empty()) link_field = detail_fields_;
      if (link_field.empty()) {
        throw TableError(impl.Name(), "index '" + index_name_ + "' not found");
      }
      impl.link_column = impl.defs.IndexOf(link_field);
      if (impl.link_column < 0) {
        throw TableError(impl.Name(), "Field '" + link_field + "' not found");
      }
      // A legacy table's index may be out of date; the rows are then
      // selected and ordered on the link field itself.
      bool usable =
          impl.index_files && IndexIsCurrent(impl.file, h, *impl.index_files) &&
          SameName(impl.index_files->x_header.fields[0].name, impl.defs[impl.link_column].name);
      if (usable) {
        impl.order = Impl::Order::kIndex;
      } else {
        impl.UseLocators();
      }
      impl.filtered = master_source_ != nullptr;
    }
    impl.state = DataSetState::Browse;
    BuildView();
  } catch (...) {
    impl.Reset();
    throw;
  }
  Register(impl_.get());
  NotifyMoved();
}

// The master's current key as a number, or nullopt when it has none (closed,
// at its end, blank, appending a row not posted yet).
static std::optional<double> MasterKey(Table* detail, DataSource* source,
                                       const std::string& master_fields) {
  DataSet* master = source ? source->GetDataSet() : nullptr;
  if (master == nullptr || !master->Active()) return std::nullopt;
  if (master->State() == DataSetState::Insert) return std::nullopt;
  if (master->Eof()) return std::nullopt;
  int column = master->FieldDefs().IndexOf(master_fields);
  if (column < 0) {
    throw TableError(detail->TableName(), "master field '" + master_fields + "' not found");
  }
  // Read through a temporary field object on the master's column.
  Field probe(master, master_fields, master->FieldDefs()[column].kind, 0, column);
  if (probe.IsNull()) return std::nullopt;
  return probe.AsFloat();
}

// Stands on the first row shown: for a linked detail, the first row of the
// master's current key.
void Table::BuildView() {
  Impl& impl = *impl_;
  if (impl.filtered) impl.key = MasterKey(this, master_source_, master_fields_);
  impl.Start();
}

void Table::MasterMoved() {
  if (!Active()) return;
  LeaveEditState(true);
  BuildView();
  NotifyMoved();
}

void Table::LeaveEditState(bool post) {
  if (impl_->state == DataSetState::Insert || impl_->state == DataSetState::Edit) {
    if (post) {
      Post();
    } else {
      Cancel();
    }
  }
}

void Table::Append() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  Impl& impl = *impl_;
  impl.buffer.assign(impl.columns.size(), Value());
  impl.state = DataSetState::Insert;
  if (master_source_ != nullptr && impl.link_column >= 0) {
    auto key = MasterKey(this, master_source_, master_fields_);
    if (key) {
      Field link(this, impl.defs[impl.link_column].name, impl.defs[impl.link_column].kind, 0,
                 impl.link_column);
      link.SetAsFloat(*key);
    }
  }
  NotifyMoved();
}

void Table::Edit() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  Impl& impl = *impl_;
  if (impl.state == DataSetState::Insert || impl.state == DataSetState::Edit) return;
  if (!impl.on_row) {
    if (impl.Count() == 0) {
      Append();
      return;
    }
    throw TableError(ErrorName(), "no current row to edit");
  }
  impl.before_edit = impl.row;
  impl.buffer = impl.before_edit;
  impl.state = DataSetState::Edit;
}

void Table::Post() {
  Impl& impl = *impl_;
  if (impl.state != DataSetState::Insert && impl.state != DataSetState::Edit) {
    if (!Active()) {
      throw TableError(ErrorName(), "cannot perform this operation on a closed table");
    }
    return;  // nothing to post
  }
  if (!impl.writer) impl.writer = std::make_unique<TableWriter>(impl.file);
  // The row as stored stays current. A new row ends the walk it joins (Next
  // then reaches Eof, First walks the table again); after an edit the walk
  // goes on after the row, as the files now read.
  if (impl.state == DataSetState::Insert) {
    impl.row = impl.writer->Insert(impl.buffer);
    impl.resume = false;
  } else {
    impl.row = impl.writer->Update(impl.before_edit, impl.buffer);
    impl.resume = true;
  }
  impl.row.resize(impl.columns.size());
  impl.state = DataSetState::Browse;
  impl.on_row = impl.detached = true;
  impl.files_changed = true;
  impl.count.reset();
  impl.buffer.clear();
  impl.before_edit.clear();
  NotifyMoved();
}

void Table::Cancel() {
  Impl& impl = *impl_;
  if (impl.state != DataSetState::Insert && impl.state != DataSetState::Edit) return;
  impl.state = DataSetState::Browse;
  impl.buffer.clear();
  impl.before_edit.clear();
  NotifyMoved();
}

// ---------------------------------------------------------------------------
// Query

Query::Query() = default;
Query::~Query() = default;

std::string Query::ErrorName() const { return PathToUtf8(impl_->database_name); }

void Query::SetSQL(std::string text) {
  if (Active()) throw TableError(ErrorName(), "cannot change the statement of an open query");
  sql_ = std::move(text);
}

namespace {

SqlStatement Parse(const std::string& sql, const std::string& error_name) {
  SqlStatement st;
  std::string error;
  if (!ParseSql(sql, &st, &error)) throw TableError(error_name, error);
  return st;
}

fs::path ResolveTable(const fs::path& dir, const std::string& table) {
  fs::path name = PathFromUtf8(table + ".DB");
  auto file = FindFileNoCase(dir, name);
  if (!file) throw TableError(PathToUtf8(dir / name), "table not found", ErrorKind::kNotFound);
  return *file;
}

}  // namespace

void Query::Open() {
  if (Active()) return;
  SqlStatement st = Parse(sql_, ErrorName());
  if (st.kind == SqlStatement::Kind::AlterAddChar) {
    throw TableError(ErrorName(), "ALTER TABLE returns no rows: run it with ExecSQL");
  }
  Impl& impl = *impl_;
  fs::path file = ResolveTable(impl.database_name, st.table);
  const std::string error_name = PathToUtf8(file);
  try {
    impl.file = file;
    TableReader& reader = impl.Reader();
    const TableHeader& h = reader.header();
    if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
      throw DamagedError(error_name, "not a table file");
    }
    if (st.kind == SqlStatement::Kind::SelectAll) {
      // The rows stream from the table as the handle walks them.
      impl.columns = h.fields;
      impl.oem_code_page = OemCodePageOf(h);
      impl.order = Impl::Order::kChain;
    } else {
      int column = -1;
      for (size_t i = 0; i < h.fields.size(); ++i) {
        if (SameName(h.fields[i].name, st.column)) column = static_cast<int>(i);
      }
      if (column < 0) throw TableError(error_name, "Field '" + st.column + "' not found");
      const FieldDesc& source = h.fields[static_cast<size_t>(column)];
      FieldDesc result;
      result.name = st.alias;
      if (IsIntegerType(source.type)) {
        result.type = FieldType::kLong;
        result.size = 4;
      } else if (IsNumberType(source.type)) {
        result.type = source.type;
        result.size = 8;
      } else if (source.type == FieldType::kDate) {
        result.type = FieldType::kDate;
        result.size = 4;
      } else {
        throw TableError(error_name, std::string("MAX of a ") + FieldTypeName(source.type) +
                                         " column is not supported");
      }
      // One pass over the rows, holding the largest value seen.
      Value best;
      std::optional<double> best_number;
      while (reader.Next()) {
        Value v = reader.field(static_cast<size_t>(column));
        auto n = NumberOf(v);
        if (!n) continue;
        if (!best_number || *n > *best_number) {
          best_number = n;
          best = std::move(v);
        }
      }
      impl.columns = {result};
      impl.fixed_rows.push_back({best});
      impl.order = Impl::Order::kFixed;
      impl.DropFiles();
    }
    BindFields(error_name);
    impl.state = DataSetState::Browse;
    impl.Start();
  } catch (...) {
    impl.Reset();
    throw;
  }
  Register(impl_.get());
  NotifyMoved();
}

void Query::ExecSQL() {
  if (Active()) throw TableError(ErrorName(), "close the query before running a statement");
  SqlStatement st = Parse(sql_, ErrorName());
  if (st.kind != SqlStatement::Kind::AlterAddChar) {
    throw TableError(ErrorName(), "a SELECT returns rows: run it with Open");
  }
  fs::path file = ResolveTable(impl_->database_name, st.table);
  // Handles still open on the table let go of its files, which are replaced.
  ReleaseFiles(file);
  AddTextColumn(file, st.column, st.size);
}

}  // namespace lumo
