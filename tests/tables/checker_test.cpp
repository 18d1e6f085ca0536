// The checker compares every fact a table's headers state about its blocks
// with what the blocks hold, and names the difference.
#include "tables/check/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tables/table/family.h"
#include "tables/table/table_file.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class CheckerTest : public testing::ScratchDir {
 protected:
  // T.DB, keyed on an AutoInc field, 100 rows in 1 KiB blocks of 29 rows
  // (chain 1-2-3-4), with its .PX and a secondary index on AD.
  fs::path Made() {
    fs::path db = dir_ / "made" / "T.DB";
    fs::create_directories(db.parent_path());
    TableLayout layout;
    layout.block_size = 1024;
    layout.fields = {{"SN", FieldType::kAutoInc, 4}, {"AD", FieldType::kAlpha, 30}};
    layout.key_fields = 1;
    layout.indexes = {{"", {"AD"}, false, false}};
    CreateTable(db, layout);
    TableWriter w(db);
    for (int i = 0; i < 100; ++i) w.Insert({Value(), Value::String("ad" + std::to_string(i))});
    return db;
  }

  // A copy of the family with `bytes` little-endian at `offset` of `ext`.
  fs::path Damaged(const fs::path& made, const std::string& ext, std::streamoff offset,
                   uint32_t value, int bytes) {
    const fs::path copy = dir_ / "copy";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const auto& e : fs::directory_iterator(made.parent_path()))
      fs::copy_file(e.path(), copy / e.path().filename());
    std::fstream f(copy / ("T" + ext), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    for (int i = 0; i < bytes; ++i) f.put(char(value >> (8 * i)));
    return copy / "T.DB";
  }
};

TEST_F(CheckerTest, EveryHeaderCountThatDiffersFromTheBlocksIsNamed) {
  const fs::path made = Made();
  ASSERT_EQ(CheckTable(made), std::vector<std::string>{});
  const TableHeader h = LoadTableHeader(made);
  ASSERT_EQ(h.num_records, 100u);
  ASSERT_EQ(h.file_blocks, 4);
  const TableHeader px = LoadTableHeader(dir_ / "made" / "T.PX");
  const uint64_t size = fs::file_size(made);
  struct Case {
    const char* what;
    const char* ext;
    std::streamoff offset;
    uint32_t value;
    int bytes;
    std::string finding;  // the check must say this of the damaged header
  } cases[] = {
      {"records", ".DB", 0x06, 101, 4, "T.DB: blocks hold 100 rows, header says 101"},
      {"records, fewer", ".DB", 0x06, 99, 4, "T.DB: blocks hold 100 rows, header says 99"},
      {"blocks in the chain", ".DB", 0x0A, 3, 2, "T.DB: chain has 4 blocks, header says 3"},
      {"blocks in the file, more", ".DB", 0x0C, 5, 2,
       "T.DB: file has " + std::to_string(size) + " bytes, its header needs " +
           std::to_string(size + 1024) + " (5 blocks)"},
      {"blocks in the file, fewer", ".DB", 0x0C, 3, 2,
       "T.DB: block chain points to block 4, past the end of the file (3 blocks)"},
      {"blocks at 0x3A", ".DB", 0x3A, 5, 2,
       "T.DB: header counts 4 blocks in the file but 5 at 0x3A"},
      {"first block", ".DB", 0x0E, 2, 2,
       "T.DB: header says the chain starts at block 2, which names block 1 before it"},
      {"last block", ".DB", 0x10, 3, 2, "T.DB: chain ends at block 4, header says 3"},
      {"head of the free list", ".DB", 0x4D, 9, 2,
       "T.DB: free list leads to block 9, outside the file"},
      {"free list into the chain", ".DB", 0x4D, 2, 2,
       "T.DB: free block 2 is also in use or listed twice"},
      {"AutoInc counter", ".DB", 0x49, 60, 4,
       "T.DB: AutoInc field \"SN\" holds 100, but the header's counter is 60"},
      {"index entries", ".PX", 0x06, px.num_records + 1, 4,
       "T.PX: index has " + std::to_string(px.num_records) + " entries, header says " +
           std::to_string(px.num_records + 1)},
      {"index blocks in the chain", ".PX", 0x0A, px.used_blocks + 1u, 2,
       "T.PX: index chain has " + std::to_string(px.used_blocks) + " blocks, header says " +
           std::to_string(px.used_blocks + 1)},
      {"index rows", ".X02", 0x06, 101, 4, "T.X02: index has 101 rows, its table 100"},
      {"index rows in its blocks", ".X02", 0x06, 101, 4,
       "T.X02: blocks hold 100 rows, header says 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> findings =
        CheckTable(Damaged(made, c.ext, c.offset, c.value, c.bytes));
    EXPECT_TRUE(
        std::any_of(findings.begin(), findings.end(),
                    [&](const std::string& f) { return f.find(c.finding) != std::string::npos; }))
        << "expected \"" << c.finding << "\" among " << findings.size() << " findings"
        << (findings.empty() ? std::string() : ", the first: " + findings.front());
  }
}

// A narrowed check says what each finding concerns: the table, or which of
// its secondary indexes; an index left out of the check is not read.
TEST_F(CheckerTest, FindingsSayWhatTheyConcern) {
  const fs::path made = Made();
  const fs::path index_rows = Damaged(made, ".X02", 0x06, 101, 4);
  const fs::path x = index_rows.parent_path() / "T.X02";
  FamilyCheck all = CheckFamily(index_rows);
  ASSERT_FALSE(all.findings.empty());
  EXPECT_EQ(all.TableFinding(), nullptr);
  ASSERT_NE(all.IndexFinding(x), nullptr);
  EXPECT_EQ(all.IndexFinding(x)->damage, Damage::kSecondaryIndex);
  EXPECT_EQ(CheckFamily(index_rows, {std::vector<std::string>{}, {}}).findings.size(), 0u);
  EXPECT_NE(CheckFamily(index_rows, {std::vector<std::string>{"ad"}, {}}).IndexFinding(x), nullptr);

  // The second row of block 1, whose SN (big-endian, top bit flipped) is
  // made the first's.
  const std::streamoff second_row = std::streamoff(LoadTableHeader(made).header_size) + 6 + 34;
  struct Case {
    const char* what;
    const char* ext;
    std::streamoff offset;
    uint32_t value;
    int bytes;
    Damage damage;
  } cases[] = {
      {"rows", ".DB", 0x06, 101, 4, Damage::kCounts},
      {"a link past the end", ".DB", 0x0C, 3, 2, Damage::kChain},
      {"a key twice", ".DB", second_row, 0x01000080u, 4, Damage::kKeys},
      {"the .PX's entries", ".PX", 0x06, 99, 4, Damage::kPrimaryIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FamilyCheck check = CheckFamily(Damaged(made, c.ext, c.offset, c.value, c.bytes));
    ASSERT_NE(check.TableFinding(), nullptr);
    EXPECT_TRUE(std::any_of(check.findings.begin(), check.findings.end(), [&](const Finding& f) {
      return f.damage == c.damage;
    })) << check.TableFinding()->text;
  }
  const fs::path no_px = Damaged(made, ".DB", 0, 0, 0);
  fs::remove(no_px.parent_path() / "T.PX");
  const FamilyCheck without = CheckFamily(no_px);
  ASSERT_NE(without.TableFinding(), nullptr);
  EXPECT_EQ(without.TableFinding()->damage, Damage::kNoPrimaryIndex);
}

// The verdict on an index is kept with the index file's state and used
// while the table, the index and its tree are unchanged; a change of any of
// them makes the next question read the rows again.
TEST_F(CheckerTest, AnIndexVerdictHoldsUntilAFileChanges) {
  const fs::path db = Made();
  const fs::path x = dir_ / "made" / "T.X02";
  std::shared_ptr<TableFile> table = TableFile::Open(db, SharedFile::Access::kReadWrite);
  std::shared_ptr<TableFile> index = TableFile::Open(x, SharedFile::Access::kRead);
  std::shared_ptr<TableFile> tree =
      TableFile::Open(dir_ / "made" / "T.Y02", SharedFile::Access::kRead);
  EXPECT_EQ(IndexFault(db, x), std::nullopt);
  const TableFile::IndexVerdict* kept =
      index->index_verdict(table->blocks().file(), tree->blocks().file());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->fault, "");

  // What is kept is what is answered, without a look at the rows.
  TableFile::IndexVerdict planted = *kept;
  planted.fault = "planted";
  index->SetIndexVerdict(planted);
  EXPECT_EQ(IndexFault(db, x), std::optional<std::string>("planted"));

  // A write to the table (in the unused end of its last block, so the rows
  // stay as they are) voids it: the rows are read again and agree.
  const TableHeader& h = table->header();
  table->blocks().file().WriteAt(h.header_size + uint64_t(h.file_blocks) * h.BlockSize() - 1,
                                 "\x01");
  EXPECT_EQ(index->index_verdict(table->blocks().file(), tree->blocks().file()), nullptr);
  EXPECT_EQ(IndexFault(db, x), std::nullopt);
}

}  // namespace
}  // namespace lumo
