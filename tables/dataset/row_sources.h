// The rows an open handle shows and the order it walks them in: one row
// source per order, each reading the table file of the handle (HandleFile)
// and putting the row it stands on there.
//
//   ChainRows    the table's own order (key order for a keyed table)
//   IndexRows    a secondary index's order, through the index (a linked
//                detail: only the rows of the master's key)
//   LocatorRows  the link field's order, through one 16-byte locator a row
//   FixedRows    a computed result held whole (one row)
//
// Only the current row is held; the others stay in the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "tables/dataset/dataset.h"
#include "tables/format/format.h"
#include "tables/format/value.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_reader.h"

namespace lumo {

// The table file an open handle reads (a query: the table it reads), its
// columns as Open saw them, and the row the walk stands on.
struct HandleFile {
  std::filesystem::path file;
  std::vector<FieldDesc> columns;
  std::unique_ptr<TableReader> reader;  // opened when first needed
  std::vector<Value> row;               // the current row, unless `posted` holds it
  // A row just posted through the handle's writer, as stored and as given:
  // decoded into `row` when it is first read (most rows posted are not).
  struct Posted {
    std::string record;
    std::vector<Value> values;
  };
  std::optional<Posted> posted;

  std::string Name() const { return PathToUtf8(file); }
  // The reader, opened again when it was dropped. Another writer may have
  // changed the table since it opened; rows then still read as long as the
  // columns shown are where they were (TableError otherwise).
  TableReader& Reader() { return reader ? *reader : OpenReader(); }
  // Makes the reader's current record the current row.
  void ReadRow(TableReader& r);

 private:
  TableReader& OpenReader();
};

// The rows a linked detail shows: only those whose link field equals the
// master's key.
struct LinkFilter {
  bool filtered = false;
  std::optional<double> key;  // filtered: the master's key; none shows nothing
};

class RowSource {
 public:
  // Where a move left the walk. kUnusable: this order cannot be walked after
  // all (an index out of date); the walk goes on through Fallback().
  enum class Moved { kOnRow, kEnd, kUnusable };

  virtual ~RowSource() = default;
  // Stands on the first row shown.
  virtual Moved First() = 0;
  // Moves to the next row shown.
  virtual Moved Next() = 0;
  // The rows shown; nullopt when only walking them tells.
  virtual std::optional<uint32_t> Count() = 0;
  // The handle let go of its files, which may have changed since: what was
  // read from them is read again when next needed.
  virtual void LetGo() {}
  // The handle posted a row, through the files it keeps open: what this
  // order keeps of the rows is out of date. By default as after LetGo.
  virtual void Posted() { LetGo(); }
  // The order to walk instead once this one proved unusable.
  virtual std::unique_ptr<RowSource> Fallback() { return nullptr; }
  // Once this order proved unusable: the index it could not search, and why.
  virtual std::optional<Table::PassedOverIndex> PassedOver() const { return std::nullopt; }
};

class ChainRows final : public RowSource {
 public:
  explicit ChainRows(HandleFile& table) : table_(table) {}
  Moved First() override;
  Moved Next() override;
  std::optional<uint32_t> Count() override;

 private:
  HandleFile& table_;
};

// The link field's order (blanks first, equal values in the table's order),
// through one entry a row built when first needed: 16 bytes a row, never the
// values. The table's files are not touched to do so.
class LocatorRows final : public RowSource {
 public:
  LocatorRows(HandleFile& table, const LinkFilter& link, int link_column)
      : table_(table), link_(link), link_column_(link_column) {}
  Moved First() override;
  Moved Next() override;
  std::optional<uint32_t> Count() override;
  void LetGo() override { built_ = false; }

 private:
  struct Locator {
    double key;  // NaN for a blank or non-numeric value
    uint16_t block;
    uint16_t slot;
  };
  static bool LocatorLess(const Locator& a, const Locator& b);
  void Build();
  Moved Fetch();

  HandleFile& table_;
  const LinkFilter& link_;
  int link_column_;
  std::vector<Locator> locators_;
  bool built_ = false;
  size_t pos_ = 0, end_ = 0;  // the rows shown: [pos_, end_), pos_ current
};

// A secondary index's order: the index is searched for the master's key (or
// walked whole) and the rows it names are read from the table. The handle
// takes this order only for an index checked against its rows (Table::Open);
// when the index still proves out of date, or is one this engine cannot
// search, the rows are walked through locators on the link field instead.
class IndexRows final : public RowSource {
 public:
  IndexRows(HandleFile& table, const LinkFilter& link, IndexFiles index_files, int link_column)
      : table_(table),
        link_(link),
        index_files_(std::move(index_files)),
        link_column_(link_column) {}
  Moved First() override;
  Moved Next() override;
  std::optional<uint32_t> Count() override;
  void LetGo() override { index_.reset(); }
  // The cursor reads the files as they are at each seek.
  void Posted() override {}
  std::unique_ptr<RowSource> Fallback() override;
  std::optional<Table::PassedOverIndex> PassedOver() const override;

 private:
  bool EncodeKey(double k);
  bool FetchIndexed();
  Moved Fetched(IndexStep step);
  // kUnusable, with why (naming the file).
  Moved Unusable(std::string why);

  HandleFile& table_;
  const LinkFilter& link_;
  IndexFiles index_files_;
  int link_column_;
  std::unique_ptr<IndexCursor> index_;
  std::string index_value_;  // filtered: the key as the index stores it
  std::string unusable_;     // why the index could not be searched after all
};

class FixedRows final : public RowSource {
 public:
  FixedRows(HandleFile& table, std::vector<std::vector<Value>> rows)
      : table_(table), rows_(std::move(rows)) {}
  Moved First() override;
  Moved Next() override;
  std::optional<uint32_t> Count() override { return uint32_t(rows_.size()); }

 private:
  HandleFile& table_;
  std::vector<std::vector<Value>> rows_;
  size_t pos_ = 0;
};

// Test seam: asked at every row a handle's walk stands on, with the table
// file and the row as read; true passes the row over, as though the table
// did not hold it (a reader that loses a row). Null to remove.
using RowSkipHook =
    std::function<bool(const std::filesystem::path& file, const std::vector<Value>& row)>;
void SetRowSkipHook(RowSkipHook hook);
// Whether the seam passes over the row `table` stands on.
bool RowSkipped(const HandleFile& table);

}  // namespace lumo
