/*
 * Holds a table or a query result in memory and lets a caller walk, read and change it through
 * Field objects. Open loads the rows, BindFields ties fields to columns, and a list of row
 * indexes, the view, decides which rows are shown and in what order. Field getters read through
 * Impl::Current, which picks the edit buffer or the stored row by state; setters change the
 * buffer, which Post hands to the TableWriter before the row in memory follows. Moves, posts and
 * cancels travel through DataSource to the detail tables, which rebuild their views from the
 * master's key. Names, links and SQL text can be set while closed and are read at Open.
 */
#include "tables/dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "tables/codepage.h"
#include "tables/field_value.h"
#include "tables/file_lookup.h"
#include "tables/format.h"
#include "tables/local_sql.h"
#include "tables/restructure.h"
#include "tables/table_loader.h"
#include "tables/table_writer.h"
#include "tables/value.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters alone, so "Name" equals "NAME", while bytes from 0x80 up must match exactly:
// an accented letter in the other case is a different name.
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

// Several column types share one kind: timestamps count as Date and BCD as Float. Types not
// listed, kTime among them, become Other, so code that must tell them apart looks at the column's
// type instead.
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

// Kinds with the same number may stand for each other in a declaration. BindFields accepts Integer
// declared on an AutoInc column (0 and 0) but refuses it on a Float column (0 against 1).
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
  // Reached just for a value outside the enumerators; leaving out a default lets the compiler warn
  // when a new kind is missing above.
  return 6;
}

bool IsIntegerType(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoInc;
}
// BCD is left out because its value is held as text, which AsFloat has to parse, not as a double.
bool IsNumberType(FieldType t) { return t == FieldType::kNumber || t == FieldType::kCurrency; }
bool IsTextType(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kMemo || t == FieldType::kFmtMemo;
}

// A number as the user may type it: blanks around it, '.' or the user's
// decimal separator, an exponent. Returns nullopt for anything else.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Text of blanks alone is no number; the look at s[0] below also relies on this.
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char16_t sep = UserDecimalSeparator();
  // from_chars knows '.' alone. With ',' as separator "3,5" becomes "3.5", while "1.234,5" becomes
  // "1.234.5" and is refused below because parsing stops at the second point.
  for (char& c : s) {
    // A separator outside ASCII is not one byte of its own here; the narrowing cast could
    // otherwise match an unrelated byte.
    if (sep < 0x80 && c == static_cast<char>(sep)) c = '.';
  }
  // from_chars takes a leading minus but no plus.
  if (s[0] == '+') s.erase(0, 1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "12abc" fails. The test for finite values is needed because
  // from_chars also reads "inf" and "nan".
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// 24 * 60 * 60 * 1000. Times and timestamps are held in milliseconds, a TDateTime in days, and
// this factor converts between them.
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

// The names appear in error messages, such as those of BindFields for a declaration that does not
// fit its column.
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
  // The first match wins. The -1 for no match has to be tested before the result is used as an
  // index.
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (SameName(defs_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

// The reference points into the list itself, so it must not be kept beyond a Close, which replaces
// the list.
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
  // What AddField asked for. Reset leaves this list alone, so a table that is closed and opened
  // again binds the same declarations.
  struct Declared {
    std::string name;
    FieldKind kind;
    int size;
  };
  std::vector<Declared> declared;
  // Made anew by each BindFields and destroyed by Reset, so a Field reference obtained by the
  // caller ends with Close.
  std::vector<std::unique_ptr<Field>> fields;
  // Not owned. DataSource::SetDataSet adds and removes the entries, and they outlast Reset, so a
  // link survives closing and reopening.
  std::vector<DataSource*> sources;  // data sources naming this data set

  // While open:
  fs::path file;                   // the table file (queries: the table read)
  std::vector<FieldDesc> columns;  // as the file describes them
  FieldDefList defs;
  // While the table is open, rows are appended or replaced in place but not removed. The indexes
  // kept in view and edit_row depend on that.
  std::vector<std::vector<Value>> rows;  // every row, file order; posted rows appended
  std::vector<size_t> view;              // rows shown, in order
  size_t pos = 0;                        // in view; view.size() = Eof
  std::vector<Value> buffer;             // the row being appended or edited
  std::vector<Value> before_edit;        // Edit: the row as stored
  size_t edit_row = 0;                   // Edit: index into rows
  std::unique_ptr<TableWriter> writer;   // opened on the first write
  // -1 means that BuildView shows every row in file order. With an index name but no master
  // source, this is the column the view is sorted on.
  int link_column = -1;                  // detail: the column matched to the master
  int master_column = -1;                // detail: the master's column

  // In Edit and Insert the buffer answers, so changes not posted yet can be read back. nullptr
  // means there is no current row (closed, or past the last one), which the getters treat like a
  // blank. The pointer must not be kept across Post or Cancel, which clear the buffer.
  const Value* Current(int column) const {
    if (state == DataSetState::Edit || state == DataSetState::Insert) {
      return &buffer[static_cast<size_t>(column)];
    }
    if (state == DataSetState::Browse && pos < view.size()) {
      // pos counts in the view, not in the file: with view {4, 7} and pos 1 this reads rows[7].
      return &rows[view[pos]][static_cast<size_t>(column)];
    }
    return nullptr;
  }

  // Returns to the closed state but keeps the directory, the declarations and the data sources, so
  // that Open can be called again. The failure paths of both Open methods use it as well, to drop
  // a half-loaded table.
  void Reset() {
    state = DataSetState::Inactive;
    fields.clear();
    columns.clear();
    defs = FieldDefList();
    rows.clear();
    view.clear();
    pos = 0;
    buffer.clear();
    before_edit.clear();
    writer.reset();
    link_column = master_column = -1;
  }
};

DataSet::DataSet() : impl_(std::make_unique<Impl>()) {}

// A data source may outlive its data set; clearing its pointer keeps it from reaching a destroyed
// object.
DataSet::~DataSet() {
  for (DataSource* s : impl_->sources) s->data_set_ = nullptr;
}

const fs::path& DataSet::DatabaseName() const { return impl_->database_name; }

void DataSet::SetDatabaseName(const fs::path& dir) {
  if (Active()) throw TableError(ErrorName(), "cannot change the directory of an open table");
  impl_->database_name = dir;
}

// The list is read at the next Open. As soon as one field is declared, columns without a
// declaration get no Field.
void DataSet::AddField(std::string name, FieldKind kind, int size) {
  if (Active()) throw TableError(ErrorName(), "cannot declare a field on an open table");
  // A String declared without a size gets 20.
  if (kind == FieldKind::String && size == 0) size = 20;
  impl_->declared.push_back({std::move(name), kind, size});
}

DataSetState DataSet::State() const { return impl_->state; }

// An edit in progress is dropped, not posted: Reset clears the buffer without going through Post.
// First and Next, in contrast, post it.
void DataSet::Close() {
  if (!Active()) return;
  impl_->Reset();
  // The state is Inactive by now, so linked details find no master key and show no rows.
  NotifyMoved();
}

void DataSet::First() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  // Has to come before pos is set: posting an appended row moves pos to that row and would undo
  // the move to the start.
  LeaveEditState(true);
  impl_->pos = 0;
  NotifyMoved();
}

void DataSet::Next() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  // pos stops at view.size(), the end position. With three rows it runs 0, 1, 2, 3, and further
  // calls leave it at 3.
  if (impl_->pos < impl_->view.size()) ++impl_->pos;
  NotifyMoved();
}

// A closed data set counts as at its end, so a reading loop does not start. During Edit and Insert
// the buffer is the current row, hence false even for an empty view.
bool DataSet::Eof() const {
  if (!Active()) return true;
  if (impl_->state == DataSetState::Insert || impl_->state == DataSetState::Edit) return false;
  return impl_->pos >= impl_->view.size();
}

// Counts the rows shown: in a detail those of the current master key. A row being appended counts
// once it is posted.
int DataSet::RecordCount() const {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  return static_cast<int>(impl_->view.size());
}

// Searches the bound fields, not the columns. When fields were declared, a column left out of them
// is not found here although FieldDefs lists it.
Field& DataSet::FieldByName(std::string_view name) {
  for (auto& f : impl_->fields) {
    if (SameName(f->FieldName(), name)) return *f;
  }
  throw TableError(ErrorName(), "Field '" + std::string(name) + "' not found");
}

int DataSet::FieldCount() const { return static_cast<int>(impl_->fields.size()); }
// at() throws std::out_of_range for a bad index; a negative one turns into a huge size_t and is
// caught the same way.
Field& DataSet::Fields(int i) { return *impl_->fields.at(static_cast<size_t>(i)); }

const FieldDefList& DataSet::FieldDefs() const {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  return impl_->defs;
}

void DataSet::NotifyMoved() {
  // Copy: a detail reacting may not change the list, but be safe anyway.
  std::vector<DataSource*> sources = impl_->sources;
  for (DataSource* s : sources) {
    std::vector<Table*> details = s->details_;
    // MasterMoved in a Table ends with its own NotifyMoved, so a move travels down a chain of
    // masters and details.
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
    // Types other than alpha and blob keep the default size of FieldDef.
    if (c.type == FieldType::kAlpha) d.size = c.size;
    if (IsBlobType(c.type)) d.size = c.LeaderSize();
    list.push_back(d);
  }
  // Must come before the fields are made: both branches below take names, kinds and positions from
  // impl.defs.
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
    // A throw from here on leaves columns and perhaps some fields filled; the callers catch it and
    // call Reset.
    if (column < 0) {
      throw TableError(error_name, "Field '" + decl.name + "' not found");
    }
    const FieldDef& d = impl.defs[column];
    if (Group(d.kind) != Group(decl.kind)) {
      throw TableError(error_name, "Field '" + decl.name + "' is of kind " + FieldKindName(d.kind) +
                                       ", declared " + FieldKindName(decl.kind));
    }
    // The field reports the declared kind, but conversions go by the column's type. An Integer
    // declared on a Smallint column still refuses 40000.
    impl.fields.push_back(std::make_unique<Field>(ds, decl.name, decl.kind, decl.size, column));
  }
}

// ---------------------------------------------------------------------------
// Field

Field::Field(DataSet* owner, std::string name, FieldKind kind, int size, int column)
    : owner_(owner), name_(std::move(name)), kind_(kind), size_(size), column_(column) {}

namespace {

// Being noreturn, it lets a getter end in a failure without a return statement after it, as
// AsDateTime does.
[[noreturn]] void FieldFail(const std::string& error_name, const Field& f,
                            const std::string& what) {
  throw TableError(error_name, "Field '" + f.FieldName() + "': " + what);
}

}  // namespace

// Throws an error naming the table and this field.
#define LUMO_FIELD_FAIL(what) FieldFail(owner_->ErrorName(), *this, what)

// Also true when there is no current row, so a closed or finished data set reads as null.
bool Field::IsNull() const {
  const Value* v = owner_->impl_->Current(column_);
  return v == nullptr || v->is_blank();
}

namespace {

// No bounds check: the index comes from BindFields and fits as long as the data set is open.
const FieldDesc& ColumnOf(const DataSet::Impl& impl, int column) {
  return impl.columns[static_cast<size_t>(column)];
}

}  // namespace

// The base of the numeric getters: AsInteger and AsDateTime come here for what they do not handle
// themselves.
double Field::AsFloat() const {
  const Value* v = owner_->impl_->Current(column_);
  // A blank reads as 0.0, just like a stored zero; IsNull tells them apart.
  if (v == nullptr || v->is_blank()) return 0.0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  switch (v->kind()) {
    case Value::Kind::kInteger:
      if (c.type == FieldType::kDate)
        return DayNumberToDateTime(static_cast<int32_t>(v->integer()));
      // Milliseconds since midnight become a fraction of a day: 43200000 gives 0.5, which is noon.
      if (c.type == FieldType::kTime) return static_cast<double>(v->integer()) / kMsPerDay;
      return static_cast<double>(v->integer());
    case Value::Kind::kNumber:
      if (c.type == FieldType::kTimestamp) {
        // Timestamps count milliseconds from the zero of the day numbers. Dividing gives days, and
        // the subtraction moves them to the zero of TDateTime. SetAsDateTime does the reverse.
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
      // The text must be a number as a whole; "12 kg" raises an error instead of giving 12.
      auto n = ParseNumber(v->string());
      if (!n) LUMO_FIELD_FAIL(Quote(v->string()) + " is not a valid floating point value");
      return *n;
    }
    case Value::Kind::kBlank:
      break;
  }
  return 0.0;
}

// Stored integers are returned directly and text is parsed as a whole number; the other readable
// types take the detour over AsFloat and are rounded.
int32_t Field::AsInteger() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  // Dates and times are integers in storage too, but in other units. They are kept out so that
  // they go through AsFloat and give TDateTime days, not the raw day number or milliseconds.
  if (v->kind() == Value::Kind::kInteger && c.type != FieldType::kDate &&
      c.type != FieldType::kTime) {
    int64_t i = v->integer();
    if (i < INT32_MIN || i > INT32_MAX) LUMO_FIELD_FAIL("value out of the Integer range");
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
    // As in ParseNumber, from_chars would stop at a plus sign.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    // "12.5" is refused here, not rounded, because parsing stops at the point. A number too large
    // for int32_t fails through r.ec.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      LUMO_FIELD_FAIL(Quote(s) + " is not a valid integer value");
    }
    return out;
  }
  if (v->kind() == Value::Kind::kLogical) LUMO_FIELD_FAIL("a Boolean cannot be read as Integer");
  int32_t out = 0;
  // Handles numbers, BCD, dates and times; a value that does not fit is reported by a false return
  // and becomes a range error.
  if (!RoundHalfEven(AsFloat(), &out)) LUMO_FIELD_FAIL("value out of the Integer range");
  return out;
}

TDateTime Field::AsDateTime() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0.0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  // Number columns are accepted because they may hold a TDateTime as a plain day count. Text
  // columns are refused, whatever they contain.
  if (c.type == FieldType::kDate || c.type == FieldType::kTimestamp || c.type == FieldType::kTime ||
      IsNumberType(c.type)) {
    return AsFloat();
  }
  LUMO_FIELD_FAIL(std::string("a ") + FieldKindName(KindOf(c.type)) + " cannot be read as a date");
}

// Blank reads as false. Integers are true when not zero, while a number stored as a double raises
// an error.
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
      // The whole text must match, in either case; any other word raises an error and does not
      // count as false.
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
  // Text columns hold bytes of the ANSI code page and have to be decoded as such; for the other
  // types the text form is built first.
  if (IsTextType(c.type)) return AnsiToUtf16(v->string());
  return Utf8ToUtf16(AsAnsiString());
}

std::string Field::AsAnsiString() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return "";
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  // Covers text columns and also BCD, whose digits are returned as held without passing through a
  // double.
  if (v->kind() == Value::Kind::kString) return v->string();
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

namespace {

// Each setter calls this first. Outside Edit and Insert the buffer is empty, so indexing it by
// column would run past its end.
DataSet::Impl& Writable(DataSet::Impl& impl, const std::string& error_name) {
  if (impl.state != DataSetState::Edit && impl.state != DataSetState::Insert) {
    throw TableError(error_name, "table is not in edit or insert mode");
  }
  return impl;
}

}  // namespace

// Makes the field blank without looking at the column's type, so it works for types the setters
// refuse.
void Field::Clear() {
  auto& impl = Writable(*owner_->impl_, owner_->ErrorName());
  impl.buffer[static_cast<size_t>(column_)] = Value();
}

// Numbers are stored here; other types are passed to the setter that knows their limits, so that
// each range check exists once.
void Field::SetAsFloat(double value) {
  auto& impl = Writable(*owner_->impl_, owner_->ErrorName());
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  if (!std::isfinite(value)) LUMO_FIELD_FAIL("not a finite number");
  switch (c.type) {
    case FieldType::kNumber:
    case FieldType::kCurrency:
      out = Value::Number(value == 0 ? 0.0 : value);  // no negative zero
      return;
    case FieldType::kShort:
    case FieldType::kLong: {
      int32_t i = 0;
      // Rounds to a whole number first; SetAsInteger then applies the narrower limits of the
      // column.
      if (!RoundHalfEven(value, &i)) LUMO_FIELD_FAIL("value out of range");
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
      // Written with the user's decimal separator, which ParseNumber accepts again when AsFloat
      // reads the text back.
      SetAsAnsiString(Utf16ToAnsi(FloatToText(value, UserDecimalSeparator())));
      return;
    case FieldType::kAutoInc:
      LUMO_FIELD_FAIL("an AutoInc field is assigned by the table and cannot be written");
    default:
      LUMO_FIELD_FAIL("cannot be written as Float");
  }
}

void Field::SetAsInteger(int32_t value) {
  auto& impl = Writable(*owner_->impl_, owner_->ErrorName());
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  switch (c.type) {
    case FieldType::kShort:
      // The range is symmetric: -32768 is refused along with everything beyond 16 bits.
      if (value < -32767 || value > 32767) {
        LUMO_FIELD_FAIL(std::to_string(value) + " is out of the Smallint range");
      }
      out = Value::Integer(value);
      return;
    case FieldType::kLong:
      // -2^31 is the blank pattern: a Paradox long cannot hold it.
      if (value == INT32_MIN) LUMO_FIELD_FAIL(std::to_string(value) + " cannot be stored");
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
      // Numbers, dates and timestamps are stored by way of SetAsFloat, other types fail there.
      // SetAsFloat calls back just for kShort and kLong, which are handled above, so the two do
      // not loop.
      SetAsFloat(static_cast<double>(value));
  }
}

void Field::SetAsDateTime(TDateTime value) {
  auto& impl = Writable(*owner_->impl_, owner_->ErrorName());
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  switch (c.type) {
    case FieldType::kDate: {
      int32_t day = 0;
      if (!DateTimeToDayNumber(value, &day)) LUMO_FIELD_FAIL("not a valid date");
      // A date column holds a whole day number, so a time of day in the value is not kept.
      out = Value::Integer(day);
      return;
    }
    case FieldType::kTimestamp: {
      int32_t day = 0;
      // Serves here as a check alone: day is not used afterwards, the milliseconds are computed
      // from the value itself.
      if (!DateTimeToDayNumber(value, &day)) LUMO_FIELD_FAIL("not a valid date");
      // Adding the offset before scaling puts the value on the zero of the day numbers; half a day
      // contributes 43200000. Rounding removes the small fraction that binary days leave.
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

// Narrower than AsBoolean: integer columns can be read as Boolean but not written as one.
void Field::SetAsBoolean(bool value) {
  auto& impl = Writable(*owner_->impl_, owner_->ErrorName());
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

// Text is stored as it is; for other types it is parsed and passed on, so that text meets the same
// limits as a number.
void Field::SetAsAnsiString(std::string_view bytes) {
  auto& impl = Writable(*owner_->impl_, owner_->ErrorName());
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  if (c.type == FieldType::kAlpha) {
    std::string_view kept = CutText(bytes, c.size);
    // Text longer than the column is cut without an error. Empty text is stored as a blank, so the
    // two cannot be told apart afterwards.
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
    // Takes the full words in either case; the short forms T, Y, F and N that AsBoolean reads in
    // text columns are errors here.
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
    // SetAsFloat would round "3.5" without a word; typed text with a fraction is refused for
    // integer columns instead.
    if (*n != std::trunc(*n)) {
      LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid integer value");
    }
  }
  SetAsFloat(*n);
}

void Field::SetAsString(std::u16string_view text) {
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  // Text columns need the bytes of the ANSI code page; for the other types the text is parsed, not
  // stored.
  if (IsTextType(c.type)) {
    SetAsAnsiString(Utf16ToAnsi(text));
  } else {
    SetAsAnsiString(Utf16ToUtf8(text));
  }
}

// ---------------------------------------------------------------------------
// DataSource

DataSource::DataSource(DataSet* data_set) { SetDataSet(data_set); }

// Unhooks both sides: the data set forgets this source, and each detail loses its master pointer,
// so neither is left pointing at a destroyed object.
DataSource::~DataSource() {
  SetDataSet(nullptr);
  for (Table* d : details_) d->master_source_ = nullptr;
}

// Keeps data_set_ and the data set's list of sources in step. Removing the old entry first means
// that setting the same data set twice does not list the source twice.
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

// Without this, the next move of the master would call MasterMoved on a destroyed table.
Table::~Table() {
  if (master_source_ != nullptr) {
    auto& d = master_source_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
}

// Open tables are named by the file found, closed ones by the path that the directory and table
// name would give.
std::string Table::ErrorName() const {
  if (Active()) return impl_->file.empty() ? table_name_ : PathToUtf8(impl_->file);
  if (table_name_.empty()) return PathToUtf8(impl_->database_name);
  return PathToUtf8(impl_->database_name / PathFromUtf8(table_name_));
}

void Table::SetTableName(std::string name) {
  if (Active()) throw TableError(ErrorName(), "cannot change the file of an open table");
  table_name_ = std::move(name);
}

// The source's list of details must match this pointer, since NotifyMoved reaches details through
// that list; hence out of the old one and into the new.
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

// The state stays Inactive until rows, fields and link column are in place, so a failure on the
// way leaves a closed table that can be opened again.
void Table::Open() {
  if (Active()) return;
  if (table_name_.empty()) throw TableError(ErrorName(), "no table file given");
  fs::path name = PathFromUtf8(table_name_);
  // Keeps the table inside DatabaseName: "sub/orders" is refused.
  if (name.has_parent_path()) throw TableError(ErrorName(), "a table name cannot contain a path");
  // "ORDERS" becomes "ORDERS.DB"; a name with an extension is used as given.
  if (!name.has_extension()) name += ".DB";
  auto file = FindFileNoCase(impl_->database_name, name);
  if (!file) throw TableError(ErrorName(), "table not found");

  Impl& impl = *impl_;
  LoadedTable loaded = LoadTable(*file);
  impl.file = *file;
  impl.columns = std::move(loaded.header.fields);
  impl.rows = std::move(loaded.rows);
  try {
    BindFields(PathToUtf8(impl.file));
    // The link: the first field of the named index, or DetailFields.
    if (master_source_ != nullptr || !index_name_.empty()) {
      std::string link_field;
      // The index decides when it yields a field; DetailFields is the fallback, also when no index
      // is named.
      if (!index_name_.empty()) link_field = FindIndexFirstField(impl.file, index_name_);
      if (link_field.empty()) link_field = detail_fields_;
      if (link_field.empty()) {
        throw TableError(PathToUtf8(impl.file), "index '" + index_name_ + "' not found");
      }
      impl.link_column = impl.defs.IndexOf(link_field);
      if (impl.link_column < 0) {
        throw TableError(PathToUtf8(impl.file), "Field '" + link_field + "' not found");
      }
    }
  } catch (...) {
    impl.Reset();
    throw;
  }
  // Must precede NotifyMoved: details ask whether their master is active, and would find no key
  // otherwise.
  impl.state = DataSetState::Browse;
  BuildView();
  impl.pos = 0;
  NotifyMoved();
}

// The master's current key as a number, or nullopt when it has none (closed,
// at its end, blank, appending a row not posted yet).
static std::optional<double> MasterKey(Table* detail, DataSource* source,
                                       const std::string& master_fields) {
  DataSet* master = source ? source->GetDataSet() : nullptr;
  if (master == nullptr || !master->Active()) return std::nullopt;
  // Tested before Eof, which returns false during Insert and would let the unposted key through.
  if (master->State() == DataSetState::Insert) return std::nullopt;
  if (master->Eof()) return std::nullopt;
  // The text is looked up as one field name; a list of several names would not be found.
  int column = master->FieldDefs().IndexOf(master_fields);
  if (column < 0) {
    throw TableError(detail->TableName(), "master field '" + master_fields + "' not found");
  }
  // Read through a temporary field object on the master's column.
  Field probe(master, master_fields, master->FieldDefs()[column].kind, 0, column);
  // AsFloat gives 0 for a blank, so without this test a blank master key would show the detail
  // rows whose key is 0.
  if (probe.IsNull()) return std::nullopt;
  return probe.AsFloat();
}

// Blank, text and logical values have no number here: BuildView sorts them first, or leaves them
// out of a detail.
static std::optional<double> NumberOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
      return static_cast<double>(v.integer());
    case Value::Kind::kNumber:
      return v.number();
    default:
      return std::nullopt;
  }
}

// Rebuilds the view in one of three ways: all rows in file order without a link column, all rows
// sorted on that column without a master, or the rows that match the master's key. pos is left to
// the caller, since the old position may no longer fit.
void Table::BuildView() {
  Impl& impl = *impl_;
  impl.view.clear();
  if (impl.link_column < 0) {
    for (size_t i = 0; i < impl.rows.size(); ++i) impl.view.push_back(i);
    return;
  }
  const size_t link = static_cast<size_t>(impl.link_column);
  if (master_source_ == nullptr) {
    // Ordered on the index field alone; rows of equal value keep file order,
    // blanks first.
    for (size_t i = 0; i < impl.rows.size(); ++i) impl.view.push_back(i);
    std::stable_sort(impl.view.begin(), impl.view.end(), [&](size_t a, size_t b) {
      auto x = NumberOf(impl.rows[a][link]);
      auto y = NumberOf(impl.rows[b][link]);
      // A missing number sorts before any number, and two missing ones count as equal. stable_sort
      // needs such a strict order, and keeps file order among equals.
      if (!x || !y) return !x && y.has_value();
      return *x < *y;
    });
    return;
  }
  auto key = MasterKey(this, master_source_, master_fields_);
  // A master without a key gives an empty detail, not an unfiltered one.
  if (!key) return;
  for (size_t i = 0; i < impl.rows.size(); ++i) {
    auto v = NumberOf(impl.rows[i][link]);
    // Both sides are compared as doubles, so an integer column matches a number column: 7 equals
    // 7.0.
    if (v && *v == *key) impl.view.push_back(i);
  }
}

void Table::MasterMoved() {
  if (!Active()) return;
  // Posting comes before the rebuild, because an appended row must be among the rows to be
  // considered for the new view.
  LeaveEditState(true);
  BuildView();
  impl_->pos = 0;
  NotifyMoved();
}

// If Post throws, the exception leaves through the caller before it moves, and the table stays in
// its edit state with the buffer intact.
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
  // One blank Value per column, so the setters can index the buffer and fields left alone are
  // posted blank.
  impl.buffer.assign(impl.columns.size(), Value());
  // Has to be set before the link field is filled in, because Writable refuses a setter in Browse.
  impl.state = DataSetState::Insert;
  if (master_source_ != nullptr && impl.link_column >= 0) {
    auto key = MasterKey(this, master_source_, master_fields_);
    // The new row takes over the master's key and so belongs to the detail shown. Without a key
    // the link field stays blank.
    if (key) {
      Field link(this, impl.defs[impl.link_column].name, impl.defs[impl.link_column].kind, 0,
                 impl.link_column);
      link.SetAsFloat(*key);
    }
  }
  // This table has no key for its own details while in Insert, so they become empty until the row
  // is posted or cancelled.
  NotifyMoved();
}

void Table::Edit() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  Impl& impl = *impl_;
  // A second Edit must not reload the buffer, or the changes made so far would be lost.
  if (impl.state == DataSetState::Insert || impl.state == DataSetState::Edit) return;
  if (impl.pos >= impl.view.size()) {
    // On an empty view Edit turns into Append; past the end of a view that has rows it is an
    // error.
    if (impl.view.empty()) {
      Append();
      return;
    }
    throw TableError(ErrorName(), "no current row to edit");
  }
  impl.edit_row = impl.view[impl.pos];
  // The stored row is kept beside the buffer because the writer's Update takes both the old and
  // the new values.
  impl.before_edit = impl.rows[impl.edit_row];
  impl.buffer = impl.before_edit;
  impl.state = DataSetState::Edit;
}

// Writes to the file first and changes memory afterwards. If the writer throws, state, buffer and
// rows are as before, so the caller can correct the values and post again, or cancel.
void Table::Post() {
  Impl& impl = *impl_;
  if (impl.state != DataSetState::Insert && impl.state != DataSetState::Edit) {
    if (!Active()) {
      throw TableError(ErrorName(), "cannot perform this operation on a closed table");
    }
    return;  // nothing to post
  }
  // Created once and kept for later posts until Reset, so a table that is just read has no writer.
  if (!impl.writer) impl.writer = std::make_unique<TableWriter>(impl.file);
  if (impl.state == DataSetState::Insert) {
    // The row kept in memory is the one the writer returns, not the buffer, since the table itself
    // assigns values such as an AutoInc.
    std::vector<Value> stored = impl.writer->Insert(impl.buffer);
    impl.rows.push_back(std::move(stored));
    size_t row = impl.rows.size() - 1;
    impl.state = DataSetState::Browse;
    // The new row stays current, also when the view is filtered.
    impl.view.push_back(row);
    impl.pos = impl.view.size() - 1;
  } else {
    std::vector<Value> stored = impl.writer->Update(impl.before_edit, impl.buffer);
    // The view is not rebuilt: the row keeps its place even if its link or sort value changed,
    // until the next BuildView.
    impl.rows[impl.edit_row] = std::move(stored);
    impl.state = DataSetState::Browse;
  }
  impl.buffer.clear();
  impl.before_edit.clear();
  // Details can now follow the posted key, which they could not see during Insert.
  NotifyMoved();
}

// Append does not touch pos, so cancelling it makes the row that was current before it current
// again.
void Table::Cancel() {
  Impl& impl = *impl_;
  if (impl.state != DataSetState::Insert && impl.state != DataSetState::Edit) return;
  impl.state = DataSetState::Browse;
  impl.buffer.clear();
  impl.before_edit.clear();
  // Details emptied by an Append get their rows back here.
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

// Turns the parser's false return and message into a TableError, so callers go on with a complete
// statement.
SqlStatement Parse(const std::string& sql, const std::string& error_name) {
  SqlStatement st;
  std::string error;
  if (!ParseSql(sql, &st, &error)) throw TableError(error_name, error);
  return st;
}

fs::path ResolveTable(const fs::path& dir, const std::string& table) {
  // The extension is added in every case, so a statement names the table without it: ORDERS reads
  // ORDERS.DB.
  fs::path name = PathFromUtf8(table + ".DB");
  auto file = FindFileNoCase(dir, name);
  if (!file) throw TableError(PathToUtf8(dir / name), "table not found");
  return *file;
}

}  // namespace

void Query::Open() {
  if (Active()) return;
  SqlStatement st = Parse(sql_, ErrorName());
  // Refused before a file is looked up or loaded; ExecSQL does the opposite check.
  if (st.kind == SqlStatement::Kind::AlterAddChar) {
    throw TableError(ErrorName(), "ALTER TABLE returns no rows: run it with ExecSQL");
  }
  Impl& impl = *impl_;
  fs::path file = ResolveTable(impl.database_name, st.table);
  LoadedTable loaded = LoadTable(file);
  impl.file = file;
  const std::string error_name = PathToUtf8(file);
  if (st.kind == SqlStatement::Kind::SelectAll) {
    impl.columns = std::move(loaded.header.fields);
    impl.rows = std::move(loaded.rows);
  } else {
    int column = -1;
    for (size_t i = 0; i < loaded.header.fields.size(); ++i) {
      if (SameName(loaded.header.fields[i].name, st.column)) column = static_cast<int>(i);
    }
    if (column < 0) throw TableError(error_name, "Field '" + st.column + "' not found");
    const FieldDesc& source = loaded.header.fields[static_cast<size_t>(column)];
    // The MAX result is described like a table with one column, so BindFields and the Field
    // getters treat it as they treat a file.
    FieldDesc result;
    result.name = st.alias;
    if (IsIntegerType(source.type)) {
      // Smallint and AutoInc sources are widened to a long as well, so the result has one integer
      // type.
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
    // Starts blank, and the first value that is not blank replaces it whatever its sign: -5 and -2
    // give -2, not 0.
    Value best;
    for (const auto& row : loaded.rows) {
      const Value& v = row[static_cast<size_t>(column)];
      if (v.is_blank()) continue;
      if (best.is_blank() || NumberOf(v).value_or(0) > NumberOf(best).value_or(0)) best = v;
    }
    impl.columns = {result};
    impl.rows.clear();
    // There is one result row in every case. For an empty table or a column of blanks it holds a
    // blank, so IsNull is true and AsInteger gives 0.
    impl.rows.push_back({best});
  }
  try {
    BindFields(error_name);
  } catch (...) {
    impl.Reset();
    throw;
  }
  impl.state = DataSetState::Browse;
  impl.view.clear();
  // A query has no link or index, so the view is every row in order.
  for (size_t i = 0; i < impl.rows.size(); ++i) impl.view.push_back(i);
  impl.pos = 0;
  NotifyMoved();
}

// Works on the file directly and leaves this query closed, with no rows or fields to show
// afterwards.
void Query::ExecSQL() {
  if (Active()) throw TableError(ErrorName(), "close the query before running a statement");
  SqlStatement st = Parse(sql_, ErrorName());
  if (st.kind != SqlStatement::Kind::AlterAddChar) {
    throw TableError(ErrorName(), "a SELECT returns rows: run it with Open");
  }
  fs::path file = ResolveTable(impl_->database_name, st.table);
  AddTextColumn(file, st.column, st.size);
}

}  // namespace lumo
