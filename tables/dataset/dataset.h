// Table and query handles: the interface the migration reads and writes
// tables through.
//
// A handle is bound to a directory (`DatabaseName`) and, for a table, to a
// file in it (`TableName`). The migration declares the fields it uses by name
// and kind; `Open` checks them against the table. Rows are then walked with
// `First` / `Next` / `Eof`, added with `Append` + field writes + `Post`, and
// changed with `Edit` + field writes + `Post`.
//
//   Table olumo;
//   olumo.AddField("SN", FieldKind::AutoInc);
//   olumo.AddField("TUR", FieldKind::String, 60);
//   olumo.SetDatabaseName(legacy_company_dir);
//   olumo.SetTableName("Lumom.DB");
//   olumo.Open();
//   while (!olumo.Eof()) {
//     nlumo.Append();
//     nlumo.FieldByName("TUR").SetAsAnsiString(olumo.FieldByName("TUR").AsAnsiString());
//     nlumo.Post();
//     olumo.Next();
//   }
//
// Value rules (every field, every kind)
//   - A blank field reads as 0 (AsInteger), 0.0 (AsFloat), 30 December 1899
//     (AsDateTime, the day count 0.0), the empty text (AsAnsiString,
//     AsString) and false (AsBoolean); IsNull tells a blank from a value.
//   - Writing 0, 0.0, the day count 0 or false stores that value, not a
//     blank. Writing the empty text stores a blank: a Paradox text field cannot
//     hold an empty value distinct from blank.
//   - Text written into a String(n) field is cut, silently, at the first NUL
//     byte and then to its first n bytes.
//   - A Float read with AsInteger is rounded to the nearest integer, half to
//     even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); a value outside the 32-bit range
//     is an error.
//   - A Float read with AsString gives its general text form: at most 15
//     significant digits, no trailing zeros, fixed notation for
//     0.0001 <= |v| < 1E15 and scientific otherwise ("1E15", "1,5E-7"), with
//     the user's decimal separator (see FloatToText in tables/dataset/field_value.h).
//   - A Memo reads whole with AsAnsiString and AsString.
//   - Dates are TDateTime: days since 30 December 1899, the fraction being the
//     time of day; a Date field keeps the day only.
//
// How text crosses
//   - AsAnsiString / SetAsAnsiString give and take the field's text as 8-bit
//     bytes in the system ANSI code page. Tables in an ANSI code page hold it
//     so and the bytes move unchanged (also when the header names another
//     ANSI code page, as BDE moved them); a table made with a DOS language
//     driver holds OEM text (code page 857, 437, ...; see TableTextCodePage in
//     tables/index/collation.h), which is translated on every read and write, as
//     BDE did: alpha fields and memos, the table's text. A character the
//     other code page lacks becomes '?' (SubstitutedTexts counts such values).
//     A formatted memo keeps its bytes, as blobs do: it is a structure of
//     lengths and offsets around its text, whose bytes above 0x7F are numbers.
//   - AsString / SetAsString are what the user interface sees: UTF-16,
//     converted from and to the bytes with the system ANSI code page
//     (SystemAnsiCodePage in tables/format/codepage.h). For a non-text field AsString
//     gives the value's text form (Float: as above; Integer: decimal; Boolean:
//     "True"/"False"; Date: "dd.mm.yyyy").
//
// Names
//   Table files and field names are matched without regard to ASCII letter
//   case on every platform, as on Windows. The table file is looked up in
//   `DatabaseName` as spelled; a name without extension gets ".DB".
//
// Errors
//   Every failure throws lumo::TableError naming the table file (or the
//   directory, for a statement that names no table) and the reason.
//
// Rows
//   A handle holds its current row only. Open reads the table's header;
//   First and Next read rows from the files as they reach them, one block at
//   a time, so memory does not grow with the table. RecordCount is the
//   header's count (a linked detail counts its rows by reading them). The
//   files stay open while the handle is; ALTER TABLE first makes the handles
//   open on its table let go of the files, and they walk on over the new ones.
//   Post stores the row and it stays current as stored; every handle of the
//   process sees it at once. The files get it, with headers that agree, when
//   the handle is closed (see tables/storage/shared_file.h for the whole contract). After an
//   Append, Next reaches Eof and First walks the table again with the new row in its place; after
//   an Edit, Next goes on to the row that follows it. A table only read is never opened for
//   writing.
//
// Threads: a handle, its fields and the handles linked to it are used from one
// thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/storage/error.h"

namespace lumo {

// Days since 30 December 1899 (day 0); the fraction is the time of day.
using TDateTime = double;

// The kinds of field a handle declares. Open accepts a table column for a
// declared field when both are in the same group:
//   Integer, Smallint, AutoInc | Float, Currency | Date | String | Memo | Boolean
// Sizes are not compared.
// Other: a column of a kind the migration never declares (time, bytes,
// binary, OLE, graphic); FieldDefs shows it and AsAnsiString reads it.
enum class FieldKind {
  Integer,
  AutoInc,
  Smallint,
  String,
  Float,
  Currency,
  Date,
  Boolean,
  Memo,
  Other
};

// "Integer", "AutoInc", ... for messages.
const char* FieldKindName(FieldKind kind);

// True when Open accepts a column of kind `column` for a field declared as
// `declared` (the groups above).
bool SameKindGroup(FieldKind declared, FieldKind column);

enum class DataSetState { Inactive, Browse, Edit, Insert };

class DataSet;
class DataSource;

// One column of an open table or query result, as the file describes it.
struct FieldDef {
  std::string name;  // as the table spells it
  FieldKind kind = FieldKind::Integer;
  int size = 0;  // String: bytes; Memo: bytes kept in the record; else 0
};

// The columns of an open handle.
class FieldDefList {
 public:
  int Count() const { return static_cast<int>(defs_.size()); }
  const FieldDef& operator[](int i) const { return defs_.at(static_cast<size_t>(i)); }
  // The column's position, compared without regard to letter case; -1 when
  // there is none.
  int IndexOf(std::string_view name) const;
  // The column of that name; throws TableError "Field 'NAME' not found".
  const FieldDef& Find(std::string_view name) const;

  // Set by the handle when it opens.
  void SetColumns(std::string table, std::vector<FieldDef> defs) {
    table_ = std::move(table);
    defs_ = std::move(defs);
  }

 private:
  std::string table_;  // names the table in errors
  std::vector<FieldDef> defs_;
};

// A field of an open handle: reads and writes the current row. Field objects
// belong to their handle and stay valid while it is open; a Field& taken
// before Close must not be used after it.
class Field {
 public:
  const std::string& FieldName() const { return name_; }
  FieldKind Kind() const { return kind_; }
  int Size() const { return size_; }

  bool IsNull() const;
  int32_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  std::string AsAnsiString() const;
  std::u16string AsString() const;
  bool AsBoolean() const;

  // Writes need the handle in Edit or Insert state.
  void SetAsInteger(int32_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);
  void SetAsAnsiString(std::string_view bytes);
  void SetAsString(std::u16string_view text);
  void SetAsBoolean(bool value);
  // Makes the field blank.
  void Clear();

  Field(DataSet* owner, std::string name, FieldKind kind, int size, int column);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

 private:
  friend class DataSet;
  // Stores 8-bit text as it goes into the file (already in the table's code
  // page), or a number or date given as text.
  void StoreText(std::string_view bytes);
  // Throws TableError unless the owner is in Edit or Insert state.
  void CheckWritable() const;
  DataSet* owner_;
  std::string name_;
  FieldKind kind_;
  int size_;
  int column_;  // position in the row
};

// Common part of table and query handles: fields, the current row and
// navigation.
class DataSet {
 public:
  DataSet();
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // Directory the handle works in; changeable only while closed.
  const std::filesystem::path& DatabaseName() const;
  void SetDatabaseName(const std::filesystem::path& dir);

  // Declares a field (only while closed). `size` is the text size of a
  // String (20 when 0) or Memo; it is not compared with the table's. A handle
  // without declared fields shows every column of the table.
  void AddField(std::string name, FieldKind kind, int size = 0);
  // The declared fields, in declaration order (String sizes as AddField
  // completed them).
  std::vector<FieldDef> DeclaredFields() const;

  virtual void Open() = 0;
  // Leaves the handle closed; nothing happens when it is closed already. An
  // unposted Append or Edit is dropped.
  void Close();
  bool Active() const { return State() != DataSetState::Inactive; }
  DataSetState State() const;

  // Navigation over the rows the handle shows (for a linked detail: the rows
  // of the master's current row). Moving first posts a row being appended or
  // edited, as Post would.
  void First();
  void Next();
  bool Eof() const;
  int RecordCount() const;

  // The declared field (or, without declarations, the column) of that name,
  // compared without regard to letter case; throws "Field 'NAME' not found".
  Field& FieldByName(std::string_view name);
  int FieldCount() const;
  Field& Fields(int i);

  // Every column of the open table or result.
  const FieldDefList& FieldDefs() const;

  // How many text values read or written through the handle's fields so far
  // held a character the other code page lacks, which became '?' on the way
  // between a table's OEM text and the ANSI code page. Always 0 for a table
  // in an ANSI code page, whose bytes move unchanged.
  int64_t SubstitutedTexts() const;

 public:
  struct Impl;  // the open state; private to tables/dataset (dataset_state.h)

 protected:
  friend class Field;
  friend class DataSource;
  friend class Table;
  std::unique_ptr<Impl> impl_;

  // Builds the fields from the declarations and the open columns; throws
  // for a declared field that is missing or of another kind group.
  void BindFields(const std::string& error_name);

  // Names the handle's table in errors.
  virtual std::string ErrorName() const = 0;
  // Called on a linked detail when its master's current row changed.
  virtual void MasterMoved() {}
  // Posts or drops the row being appended or edited before a move.
  virtual void LeaveEditState(bool post) { (void)post; }
  // Tells linked details that the current row changed.
  void NotifyMoved();
};

// Names a master for linked details (Delphi's TDataSource).
class DataSource {
 public:
  explicit DataSource(DataSet* data_set = nullptr);
  ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  DataSet* GetDataSet() const { return data_set_; }
  void SetDataSet(DataSet* data_set);

 private:
  friend class DataSet;
  friend class Table;
  DataSet* data_set_ = nullptr;
  std::vector<class Table*> details_;
};

// A handle on one table file.
class Table : public DataSet {
 public:
  Table();
  ~Table() override;

  // The table file in DatabaseName, as spelled ("Lumom.DB"); changeable only
  // while closed.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string name);

  // Opens the table and stands on its first row (Eof on an empty table).
  // Throws when the file is missing, damaged or locked, or when a declared
  // field is missing or of another kind group.
  void Open() override;

  // A new blank row in Insert state; nothing is stored before Post. A linked
  // detail fills its link field from the master.
  void Append();
  // Edit state on the current row; no effect in Insert state; on a handle
  // without rows it starts an insert, like Append.
  void Edit();
  // Stores the row being appended or edited. The row stays current; its
  // AutoInc value, assigned now, is readable.
  void Post();
  // Drops an unposted Append or Edit.
  void Cancel();

  // Master-detail link: with a MasterSource, MasterFields "SN" and IndexName
  // "ALTNO", the handle shows only the rows whose index field equals the
  // master's current SN, ordered by that index, and stands on the first of
  // them after Open and whenever the master moves or posts.
  //
  // The link field is the first field of the named index; the index is
  // searched for the master's key and the rows it names are read. When the
  // table has no such index, or its index cannot be trusted (its header
  // disagrees with the table's, its rows differ from the table's, or a row
  // it names is not what it says: IndexPassedOver), rows are selected and
  // ordered on DetailFields instead, through one 16-byte locator a row (link
  // value, block, slot) built when first needed; the table's files are not
  // touched to do so. All four are set while closed.
  void SetMasterSource(DataSource* source);
  DataSource* MasterSource() const { return master_source_; }
  void SetMasterFields(std::string fields);
  const std::string& MasterFields() const { return master_fields_; }
  void SetIndexName(std::string index);
  const std::string& IndexName() const { return index_name_; }
  // The detail field the master field is matched against ("ALT_NO").
  void SetDetailFields(std::string fields);
  const std::string& DetailFields() const { return detail_fields_; }

  // An index is searched only once it has been checked against the table's
  // rows (IndexFault, tables/check/checker.h; the verdict is kept with the
  // index file, so a second handle on unchanged files does not read them
  // again). The index named by IndexName that the open handle reads its
  // rows without, and why: its headers disagree with the table's, its
  // contents with the rows, or a row it names is not what it says. nullopt
  // while the handle searches its index, when the table has no index of
  // that name, and when the handle is closed.
  struct PassedOverIndex {
    std::filesystem::path file;  // the .Xnn or .XGn
    std::string reason;          // the engine's finding, naming the file
  };
  std::optional<PassedOverIndex> IndexPassedOver() const;

 protected:
  std::string ErrorName() const override;
  void MasterMoved() override;
  void LeaveEditState(bool post) override;

 private:
  friend class DataSource;
  void BuildView();
  std::string table_name_;
  DataSource* master_source_ = nullptr;
  std::string master_fields_;
  std::string index_name_;
  std::string detail_fields_;
};

// A handle that runs one statement in DatabaseName. The statements:
//   SELECT MAX(col) AS alias FROM table   one row, one column `alias`
//                                          (Integer), blank on an empty table
//   SELECT * FROM table                   every row and column of the table
//   ALTER TABLE table ADD col CHAR(n)     adds a text column of n bytes
// Keywords in any letter case; `table` is a file name without extension
// (".DB" is added) looked up in DatabaseName; table and column names are
// plain identifiers (letters, digits, '_', not starting with a digit). Any
// other statement is an error.
class Query : public DataSet {
 public:
  Query();
  ~Query() override;

  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string text);  // only while closed

  // Runs a SELECT; its rows then read like a table's (no Append or Edit).
  void Open() override;
  // Runs a statement that returns no rows (ALTER TABLE).
  void ExecSQL();

 protected:
  std::string ErrorName() const override;

 private:
  std::string sql_;
};

}  // namespace lumo
