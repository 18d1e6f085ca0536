// Reads the records of a Paradox table (.DB, or a secondary index .Xnn/.XGn,
// which has the same layout) one block at a time, in chain order: key order
// for a keyed table, insertion order otherwise.
//
// The header is the file's one state in the process (tables/table/table_file.h),
// shared with every writer of the table: a reader that stays open sees the
// rows and counts every writer has posted since, and the blocks are read
// through the block layer (tables/storage/block_file.h), whose chain walk
// checks every link.
//
// Memory does not grow with the table: the reader holds one block (at most
// 32 KiB) and, while a field is decoded, one blob value. Every block number,
// record count and blob address is checked against the file before it is
// used, so a damaged table gives a TableError naming the file and the fault:
//   - a chain link outside the file or a chain that loops;
//   - a block whose record count is impossible;
//   - fewer or more records in the chain than the header announces;
//   - a blob address outside the .MB, or a missing .MB when a value needs it.
// Password-protected tables are refused when opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tables/blob/blob_file.h"
#include "tables/format/format.h"
#include "tables/format/value.h"
#include "tables/storage/block_file.h"
#include "tables/table/table_file.h"

namespace lumo {

class TableReader {
 public:
  // Opens the table and checks its header. Throws TableError.
  explicit TableReader(const std::filesystem::path& path);
  ~TableReader();
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // The table file's header as every handle of the process sees it now.
  const TableHeader& header() const { return file_->header(); }
  // The path as given, UTF-8; the name errors carry.
  const std::string& name() const { return name_; }

  // Moves to the next record; false after the last one (and then the chain
  // has been checked against the header's record count). The first call
  // moves to the first record.
  bool Next();
  // Back to before the first record.
  void Rewind();

  // The current record as stored (record_size bytes).
  std::span<const uint8_t> record() const;
  // Field `i` of the current record (see tables/format/value.h); blob fields are
  // read whole from the .MB.
  Value field(size_t i);
  // The blob field `i` of the current record as the record holds it.
  BlobRef blob_ref(size_t i) const;

  // Random access, apart from the chain walk: makes record `slot` of block
  // `block` current, reading the block unless it is the one held. Returns
  // false when the block holds no such record. Throws for a block outside
  // the file or with a bad row count. Ends a chain walk: Next
  // then returns false until Rewind.
  bool Seek(uint16_t block, int slot);
  // Where the current record is, and the block's chain link and size.
  uint16_t block() const { return current_block_; }
  int slot() const { return index_in_block_; }
  uint16_t next_block() const { return next_block_; }
  int records_in_block() const { return records_in_block_; }

 private:
  // The block's head alone, for Seek, which reads the rows it makes current
  // (`slot` the first it will ask for).
  void ReadHead(uint16_t block, int slot);
  void TakeBlock(uint16_t block);
  BlobFile& Blobs();

  std::filesystem::path path_;
  std::string name_;
  std::shared_ptr<TableFile> file_;
  std::vector<size_t> offsets_;  // of each field in a record

  std::string block_;         // the current block
  bool whole_block_ = false;  // else only its first loaded_ bytes are read
  size_t loaded_ = 0;
  std::optional<BlockChain> chain_;  // the walk in chain order
  uint16_t current_block_ = 0;       // 0 = before the first block
  uint16_t next_block_ = 0;
  int records_in_block_ = 0;
  int index_in_block_ = -1;
  uint64_t records_seen_ = 0;
  bool started_ = false;
  bool finished_ = false;

  std::unique_ptr<BlobFile> blobs_;
};

}  // namespace lumo
