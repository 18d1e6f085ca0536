// The statements a query handle understands, and their parser.
//
//   SELECT MAX ( column ) AS alias FROM table
//   SELECT * FROM table
//   ALTER TABLE table ADD column CHAR ( size )
//
// Keywords are matched in any letter case; blanks (spaces, tabs, line breaks)
// may stand between any two words or signs and around the whole text. Table,
// column and alias names are plain identifiers: an ASCII letter or '_', then
// letters, digits or '_', at most 64 characters; so a table name can never
// carry a path, an extension or a quote. The size is 1 to 255. Nothing else
// is accepted, not even a trailing ';'.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

struct SqlStatement {
  enum class Kind { SelectMax, SelectAll, AlterAddChar };
  Kind kind = Kind::SelectAll;
  std::string table;   // as written, without extension
  std::string column;  // SelectMax: the column; AlterAddChar: the new column
  std::string alias;   // SelectMax only
  int size = 0;        // AlterAddChar only
};

// Parses `text`; on failure returns false and sets `error` to what was wrong.
bool ParseSql(std::string_view text, SqlStatement* statement, std::string* error);

// True for a plain identifier as described above.
bool IsPlainIdentifier(std::string_view name);

}  // namespace lumo
