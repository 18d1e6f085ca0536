// Creating tables and writing rows into them so that BDE can open them.
//
// A keyed table's rows live in key order in the .DB, with the .PX B-tree
// over its blocks (see tables/index/btree.h). Each maintained secondary
// index is a keyed table of its own: the .Xnn/.XGn holds one row per table
// row, made of the indexed fields, the primary key fields and "Blk Num" (the
// .DB block holding the row, a hint that moves with the row), sorted by all
// but "Blk Num"; the .Ynn/.YGn is the B-tree over it. An unkeyed table only
// appends.
//
// Consistency between the files of a family: BDE refuses an index that is
// out of step with its table. After every write we keep these relations:
//   PX[0x2C] = DB[0x2D]   X[0x2E] = DB[0x2E]   X[0x2F] = PX[0x2C]
//   Y[0x2C]  = X[0x2D]    VAL[0]  = DB[0x2E]
// and the DB's update time (0x60) is never later than an X's. The headers'
// counts and block links are rewritten after every row, so every reader in
// this process sees a valid table whenever a call returns.
//
// A writer keeps nothing of a file to itself: every file of the family has one
// state in the process (tables/table/table_file.h: its header, with the block
// counts and free list, and its blocks), shared by every writer and reader
// of it, so several writers of one table put their rows in beside each
// other's, and a reader sees each row's header as soon as it is posted. A row
// that fails is taken back whole in the files (SharedFile::Change), and the
// states are then decoded again from what the files hold; the writer takes
// the next row as before. The files hold the writes in memory
// (tables/storage/shared_file.h): they reach the disk, and other programs, at
// Flush and when the writer is destroyed (and earlier, bounded, when a file
// holds too much).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tables/format/format.h"
#include "tables/format/value.h"

namespace lumo {

struct IndexLayout {
  std::string name;  // empty: the index is named after its first field
  std::vector<std::string> fields;
  bool case_insensitive = false;
  bool descending = false;
};

struct TableLayout {
  uint8_t file_version = kVersion70;  // kVersion40, kVersion50 or kVersion70
  int block_size = 4096;              // 1, 2, 4, 8, 16 or 32 KiB (16 and 32: level 7)
  uint16_t code_page = 1254;
  std::string sort_order = "ANTURK";
  std::vector<FieldDesc> fields;  // name, type, size (alpha, bytes, blob leader + 10, BCD decimals)
  int key_fields = 0;             // leading fields forming the primary key
  std::vector<IndexLayout> indexes;
  // A table rebuilt from an existing one keeps its level and block size, as
  // another writer made them (BDE reads level 5 tables with 16 KiB blocks);
  // only new tables are held to "blocks over 4 KiB at level 7".
  bool keep_geometry = false;
};

// Creates the table `db` (a path ending in .DB) with its .PX when keyed, an
// X/Y pair per index and a .MB when it has blob fields. Refuses to replace an
// existing table. Throws TableError naming the file and the fault.
void CreateTable(const std::filesystem::path& db, const TableLayout& layout);

// The file name of a secondary index, as BDE names them: "T.X06" for an
// unnamed, case-sensitive index on field 6, "T.XG0", "T.XG1"... otherwise.
std::string IndexFileExtension(const IndexLayout& layout, int field_number, int composite_number);

// Throws the TableError that opening `db` with TableWriter would throw for
// its headers (password, rebuild mark, level, an unknown sort order of its
// text keys, a missing or mismatched index file), without opening any file
// for writing.
void CheckTableWritable(const std::filesystem::path& db);

class TableWriter {
 public:
  // Opens a table for writing: its .PX, every maintained secondary index and
  // the .MB. Refuses password-protected tables, levels before 4, damaged
  // headers and text keys whose sort order this engine does not know.
  explicit TableWriter(const std::filesystem::path& db);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  const TableHeader& header() const;

  // Stores a new row: one value per field, in field order. A blank AutoInc
  // field gets the next number; text is 8-bit table text and is cut at the
  // field size and at its first NUL byte. Returns the row as stored.
  std::vector<Value> Insert(const std::vector<Value>& values);
  // The same, giving the row's record as stored; Decode gives its values.
  std::string InsertRecord(const std::vector<Value>& values);
  // The values of `record`, which this writer stored from `values` (blob
  // fields have theirs from `values`).
  std::vector<Value> Decode(const std::string& record, const std::vector<Value>& values) const;

  // Replaces the row that currently holds `old_values` (as read: for a keyed
  // table the primary key finds it, for an unkeyed one the first row with
  // these values) with `values`. A blob value equal to the old one is kept
  // as it is. Returns the row as stored.
  std::vector<Value> Update(const std::vector<Value>& old_values, const std::vector<Value>& values);

  // Writes everything held for the family's files to them; afterwards the
  // table on disk is whole. The destructor does the same, silently.
  void Flush();

 private:
  friend void CheckTableWritable(const std::filesystem::path& db);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumo
