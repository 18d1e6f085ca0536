// A company's account checked against its tables, by readers of their own:
// every row of every legacy module table accounted for, and the money the
// same on both sides (see "Checked against the tables" in
// migration/report/run_account.h).
//
// CompanyCheck is made once the company's handles are open and its target
// tables are as provisioning left them; it notes what those hold already
// (a template table may come with rows), since what counts is what the
// transfer adds. While the transfer runs, the key of every row each keyed
// module reads goes into that module's KeySet (CompanyTransfer does this
// through ModuleRecorder::OnRow). Verify, once the company's handles are
// closed, walks the blocks of every legacy module table (TableWalk), apart
// from the handles, row sources and indexes the transfer read through, and
// then those of its target table:
//
//   1. The rows the blocks hold are the rows the header counts; otherwise
//      the table is damaged (a header that lies is caught here, whatever the
//      transfer read).
//   2. Every row of a keyed module was read by the transfer; the first one
//      that was not is named by its key.
//   3. Personnel details: the legacy personnel table is walked first and its
//      primary key (SN, as its own blocks hold it) kept. A payment or archive
//      row whose ALT_NO is no SN there belongs to no person: it is counted as
//      left behind here, as it is met, with its key as an example and its
//      amounts. A row whose person is there must have been read through the
//      link; one that was not is named, with its ALT_NO.
//   4. Rows written plus rows left behind are the rows of the blocks.
//   5. The target table gained the rows written, and for every amount
//      column the legacy sum less the sum of the rows left behind is the sum
//      the target gained, to the kuruş (exact sums, migration/transfers/exact_sum.h).
//
// The first difference throws an ExplainedError naming the table, and the
// row where one can be named (a module without a key names its rows by
// their place, which a lost row shifts: there the counts are said); the run
// then puts the target back. What was found goes into the module's account
// first (RowCheck, AmountAccount), so that the report shows it either way.
//
// Cost: one more walk of every legacy module table; two of every target
// table (before and after its rows are written; the first reads next to
// nothing for an empty template table); for the keys read, a bitmap over the
// span of a module's integer keys (a bit a key, AutoInc keys lying close
// together), each key far from the others kept by itself, 8 bytes a text key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "migration/report/run_account.h"
#include "tables/format/format.h"
#include "tables/format/value.h"
#include "tables/storage/block_file.h"
#include "tables/table/table_file.h"

namespace lumo {

// The keys of the rows a module read. A text key is kept as a 64-bit hash
// of its bytes: two keys that hash alike only cost the naming of a lost row
// (the counts still disagree).
class KeySet {
 public:
  // A blank key, as a key of its own.
  static constexpr int64_t kBlank = INT64_MIN;

  void Insert(int64_t key);
  void Insert(std::string_view text);
  bool Contains(int64_t key) const;
  bool Contains(std::string_view text) const;

 private:
  bool InBitmap(int64_t key) const {
    return !bits_.empty() && key >= base_ && key - base_ < int64_t(bits_.size()) * 64;
  }
  int64_t base_ = 0;                     // the key of the bitmap's first bit
  std::vector<uint64_t> bits_;           // a bit a key from base_
  int64_t in_bitmap_ = 0;                // keys set in it
  std::set<int64_t> apart_;              // keys far from the bitmap's span, and kBlank
  mutable std::vector<uint64_t> texts_;  // hashes of text keys, sorted when first asked
  mutable bool texts_sorted_ = true;
};

// A table read along its chain of blocks, straight from the file's blocks
// (tables/storage/block_file.h): its rows as they are stored, counted by
// walking, whatever the header says. A broken chain or a block with an
// impossible row count is a DamagedError naming the file.
class TableWalk {
 public:
  explicit TableWalk(const std::filesystem::path& table);
  const TableHeader& header() const { return header_; }
  // The column of that name (without regard to ASCII case); -1 when none.
  int Column(std::string_view name) const;
  // The next row; false after the last.
  bool Next();
  // A column of the current row (not a blob column).
  Value Field(int column) const;
  // The rows walked so far.
  int64_t rows() const { return rows_; }

 private:
  std::string name_;
  std::shared_ptr<TableFile> file_;
  TableHeader header_;
  std::vector<size_t> offsets_;
  std::optional<BlockChain> chain_;
  int rows_in_block_ = 0;
  int slot_ = -1;
  int64_t rows_ = 0;
};

class CompanyCheck {
 public:
  // `company` has its directories and its module accounts; the target
  // tables are read as they are now.
  explicit CompanyCheck(const CompanyAccount& company);
  CompanyCheck(const CompanyCheck&) = delete;
  CompanyCheck& operator=(const CompanyCheck&) = delete;

  // The keys module `i` (as ModuleHandles::kModules) read.
  KeySet& ReadKeys(size_t i) { return modules_[i].read_keys; }

  // Checks the company's account against its tables (1 to 5 above), filling
  // in what was found; throws ExplainedError for the first difference.
  void Verify(CompanyAccount& company);

 private:
  // A target table's rows and amount sums.
  struct Contents {
    int64_t rows = 0;
    std::vector<ExactSum> sums;  // as the module's amounts
  };
  struct Module {
    Contents target_before;
    KeySet read_keys;
  };
  Contents ReadTarget(const CompanyAccount& company, size_t i) const;
  void VerifyLegacy(const CompanyAccount& company, size_t i, ModuleAccount& m);
  void VerifyTarget(const CompanyAccount& company, size_t i, ModuleAccount& m);

  std::vector<Module> modules_;
  KeySet people_;  // SN of every row of the legacy personnel table
};

}  // namespace lumo
