// The state of a table or query handle (DataSet::Impl): its declarations,
// while open its columns, fields and the row being written, and the walk over
// the rows it shows, which its row source (row_sources.h) reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "row_sources.h"
#include "tables/dataset/dataset.h"
#include "tables/format/format.h"
#include "tables/format/value.h"
#include "tables/table/table_writer.h"

namespace lumo {

struct DataSet::Impl {
  std::filesystem::path database_name;
  DataSetState state = DataSetState::Inactive;
  struct Declared {
    std::string name;
    FieldKind kind;
    int size;
  };
  std::vector<Declared> declared;
  std::vector<std::unique_ptr<Field>> fields;
  // Fields found by name so far, by where the name asked for lies and what
  // it says: a transfer asks for the same few names, written in its code, at
  // every row. A slot is taken by the name last found through it.
  struct NameSlot {
    const char* at = nullptr;
    std::string name;
    Field* field = nullptr;
  };
  static constexpr size_t kNameSlots = 64;
  std::vector<NameSlot> fields_by_name = std::vector<NameSlot>(kNameSlots);
  void ClearFields() {
    fields.clear();
    for (NameSlot& slot : fields_by_name) slot = NameSlot();
  }
  std::vector<DataSource*> sources;  // data sources naming this data set
  // Text values whose translation between the OEM and the ANSI code page put
  // the substitute for a character the other code page lacks, since the
  // handle was made.
  int64_t substituted_texts = 0;

  // While open:
  HandleFile table;  // the table file (queries: the table read) and the current row
  FieldDefList defs;
  // The OEM code page the table's text is in, translated to and from the
  // ANSI code page at every text read and write; 0 for a table whose text is
  // ANSI already (its bytes move unchanged).
  int oem_code_page = 0;
  std::vector<Value> buffer;            // the row being appended or edited
  std::vector<Value> before_edit;       // Edit: the row as stored
  std::unique_ptr<TableWriter> writer;  // opened on the first write
  int link_column = -1;                 // detail: the column matched to the master

  // The rows shown: how they are found and where the walk stands.
  std::unique_ptr<RowSource> rows;
  // The index the link was asked to search and reads without (Table).
  std::optional<Table::PassedOverIndex> passed_over;
  LinkFilter link;
  bool on_row = false;            // false: Eof
  size_t ordinal = 0;             // position of the current row in the walk
  bool detached = false;          // the current row was posted, not walked to
  bool resume = false;            // detached: Next continues after `ordinal`
  bool files_changed = false;     // written since the readers opened
  std::optional<uint32_t> count;  // RecordCount, once known

  // The value of `column` in the row being written or the current row;
  // nullptr when there is none.
  const Value* Current(int column) {
    if (state == DataSetState::Edit || state == DataSetState::Insert) {
      return &buffer[static_cast<size_t>(column)];
    }
    if (state != DataSetState::Browse || !on_row) return nullptr;
    const std::vector<Value>& row = Row();
    return static_cast<size_t>(column) < row.size() ? &row[static_cast<size_t>(column)] : nullptr;
  }
  // The current row, decoded first when it was just posted.
  const std::vector<Value>& Row() {
    if (table.posted) {
      table.row = writer->Decode(table.posted->record, table.posted->values);
      table.row.resize(table.columns.size());
      table.posted.reset();
    }
    return table.row;
  }

  // Back to closed, keeping the declarations and the data sources.
  void Reset();
  // Drops every open file and what was read from them; they reopen when
  // next needed.
  void DropFiles();
  // After a post through this handle: the readers stay open (they read the
  // files as the writer left them) and walk again from the start.
  void AfterPost();
  // Stands on the first row shown.
  void Start();
  // Moves to the next row shown; Eof after the last.
  void Advance();
  // The rows shown (for a linked detail: the rows of the master's key).
  uint32_t Count();

 private:
  // The row source proved unusable: its fallback walks the rows instead.
  void UseFallback();
  uint32_t CountByWalking();
};

}  // namespace lumo
