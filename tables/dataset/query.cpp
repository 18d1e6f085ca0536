// The handle that runs one statement of the local SQL (Query): a SELECT read
// like a table, or ALTER TABLE run with ExecSQL. The parser is local_sql.h.
#include "tables/dataset/dataset.h"

#include <optional>

#include "columns.h"
#include "dataset_state.h"
#include "local_sql.h"
#include "open_handles.h"
#include "platform/file_names.h"
#include "tables/table/restructure.h"

namespace lumo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Query

Query::Query() = default;
Query::~Query() = default;

// Errors raised before a table is resolved carry the database name instead.
std::string Query::ErrorName() const { return PathToUtf8(impl_->database_name); }

// The text is only stored; a syntax error surfaces when Open or ExecSQL parses it.
void Query::SetSQL(std::string text) {
  if (Active()) throw TableError(ErrorName(), "cannot change the statement of an open query");
  sql_ = std::move(text);
}

namespace {

// Turns the parser's false and message into a TableError, so callers go on only with a complete
// statement.
SqlStatement Parse(const std::string& sql, const std::string& error_name) {
  SqlStatement st;
  std::string error;
  if (!ParseSql(sql, &st, &error)) throw TableError(error_name, error);
  return st;
}

// The parser admits only plain identifiers, so the name with .DB added cannot lead out of dir.
fs::path ResolveTable(const fs::path& dir, const std::string& table) {
  fs::path name = PathFromUtf8(table + ".DB");
  auto file = FindFileNoCase(dir, name);
  if (!file) throw TableError(PathToUtf8(dir / name), "table not found", ErrorKind::kNotFound);
  return *file;
}

}  // namespace

// Opening an open query does nothing. Otherwise both SELECT forms set the columns and a row
// source, then share the same binding and start.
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
    impl.table.file = file;
    TableReader& reader = impl.table.Reader();
    const TableHeader& h = reader.header();
    if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
      throw DamagedError(error_name, "not a table file");
    }
    if (st.kind == SqlStatement::Kind::SelectAll) {
      // The rows stream from the table as the handle walks them.
      impl.table.columns = h.fields;
      impl.oem_code_page = OemCodePageOf(h);
      impl.rows = std::make_unique<ChainRows>(impl.table);
    } else {
      int column = -1;
      for (size_t i = 0; i < h.fields.size(); ++i) {
        // The search runs on after a match, so if several names match, the last one wins.
        if (SameName(h.fields[i].name, st.column)) column = static_cast<int>(i);
      }
      if (column < 0) throw TableError(error_name, "Field '" + st.column + "' not found");
      const FieldDesc& source = h.fields[static_cast<size_t>(column)];
      FieldDesc result;
      result.name = st.alias;
      // Integer columns of whatever width give a 4-byte kLong result, while number and date
      // columns keep their type.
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
      // Starts empty rather than at 0, so a column holding only -5 and -3 yields -3.
      std::optional<double> best_number;
      while (reader.Next()) {
        Value v = reader.field(static_cast<size_t>(column));
        auto n = NumberOf(v);
        // A value without a number takes no part. If no row has one, best stays a default Value.
        if (!n) continue;
        // Strictly greater, so the first of several equal values is kept.
        if (!best_number || *n > *best_number) {
          best_number = n;
          best = std::move(v);
        }
      }
      impl.table.columns = {result};
      // There is exactly one row here, even for an empty table.
      impl.rows = std::make_unique<FixedRows>(impl.table, std::vector<std::vector<Value>>{{best}});
      // The result row is in memory by now, so the table is no longer needed. reader, h and source
      // refer to what was opened above and must not be used after this.
      impl.DropFiles();
    }
    BindFields(error_name);
    impl.state = DataSetState::Browse;
    impl.Start();
  } catch (...) {
    // Clears the half-built state before passing the error on, so a failed Open does not leave the
    // table file and row source set.
    impl.Reset();
    throw;
  }
  // Reached only after success, so a query whose Open failed is never registered for ReleaseFiles
  // to visit.
  AddOpenHandle(impl_.get());
  NotifyMoved();
}

// Needs a closed query and leaves it closed: no rows are bound and the handle is not registered.
void Query::ExecSQL() {
  if (Active()) throw TableError(ErrorName(), "close the query before running a statement");
  SqlStatement st = Parse(sql_, ErrorName());
  if (st.kind != SqlStatement::Kind::AlterAddChar) {
    throw TableError(ErrorName(), "a SELECT returns rows: run it with Open");
  }
  fs::path file = ResolveTable(impl_->database_name, st.table);
  // Handles still open on the table let go of its files, which are replaced.
  ReleaseFiles(file);
  // The parser has already held the column to a plain identifier and the size to 1 to 255.
  AddTextColumn(file, st.column, st.size);
}

}  // namespace lumo
