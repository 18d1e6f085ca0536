// Writes that reach the disk: the header of a table goes out after its
// blocks, a write the system completes only in part is completed or fails
// naming the file, and what the engine changes is flushed to stable storage
// by SyncNotedChanges (the fault seam's ledger tells what is not).
#include "tables/storage/durability.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/files.h"
#include "tables/check/checker.h"
#include "tables/storage/error.h"
#include "tables/table/restructure.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

FieldDesc Col(std::string name, FieldType type, uint8_t size) {
  FieldDesc f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  return f;
}

// An unkeyed table of 1 KiB blocks: behind its 2 KiB header, blocks 1 and 2
// share the first page of the file with it.
TableLayout SmallBlocks() {
  TableLayout layout;
  layout.block_size = 1024;
  layout.fields = {Col("AD", FieldType::kAlpha, 100), Col("N", FieldType::kNumber, 8)};
  return layout;
}

std::vector<Value> Row(int i) {
  return {Value::String("Satir " + std::to_string(i)), Value::Number(i)};
}

// The rows of a table as its reader gives them, by number.
std::vector<double> Numbers(const fs::path& db) {
  std::vector<double> out;
  TableReader in(db);
  while (in.Next()) out.push_back(in.field(1).number());
  return out;
}

class DurabilityTest : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ForgetNotedChanges();
#ifdef LUMOEX_FILE_FAULTS
    SetFileFaultPlan({});
    ForgetUnsyncedChanges();
#endif
  }
  void TearDown() override {
#ifdef LUMOEX_FILE_FAULTS
    SetFileFaultPlan({});
    ForgetUnsyncedChanges();
#endif
    ForgetNotedChanges();
    ScratchDir::TearDown();
  }

  // What the table's files hold on disk now, copied aside: a reader of the
  // copy sees the disk, not the writes this process still holds.
  fs::path OnDisk(const fs::path& db, const std::string& as) {
    const fs::path dir = dir_ / as;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(db, dir / db.filename());
    return dir / db.filename();
  }
};

TEST_F(DurabilityTest, SyncingNotedFilesSkipsWhatIsGoneAndForgetsTheRest) {
  const fs::path db = dir_ / "T.DB";
  CreateTable(db, SmallBlocks());
  {
    TableWriter w(db);
    for (int i = 0; i < 30; ++i) w.Insert(Row(i));
  }
  platform::NoteFileChanged(dir_ / "gone.DB");  // renamed away since
  SyncSummary first = SyncNotedChanges();
  EXPECT_EQ(first.files, 1u);  // T.DB, however often written
  EXPECT_EQ(first.directories, 1u);
  EXPECT_GE(first.seconds, 0);
  SyncSummary again = SyncNotedChanges();
  EXPECT_EQ(again.files, 0u);
  EXPECT_EQ(again.directories, 0u);

  platform::NoteFileChanged(db);
  ForgetNotedChanges();
  EXPECT_EQ(SyncNotedChanges().files, 0u);

  EXPECT_NO_THROW(platform::SyncFile(db));
  EXPECT_NO_THROW(platform::SyncDirectory(dir_));
  try {
    platform::SyncFile(dir_ / "missing.DB");
    ADD_FAILURE() << "a missing file synced";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.DB: cannot be flushed to disk: "),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(platform::SyncDirectory(dir_ / "missing"), FileError);
}

#ifdef LUMOEX_FILE_FAULTS

// The operations a call makes, counted from zero; the 1-based number of the
// first that is `op` on a file named `name`, or 0.
template <typename F>
uint64_t FirstOperation(FileOp op, const std::string& name, F call) {
  SetFileFaultPlan({.record = true});
  call();
  const std::vector<FileOperation> done = FileOperations();
  SetFileFaultPlan({});
  for (size_t k = 0; k < done.size(); ++k) {
    if (done[k].op == op && done[k].path.filename() == name) return k + 1;
  }
  return 0;
}

// A table of two full blocks, then a writer that appends many more and
// writes them out; the plan meets that write-out.
class WriteOut : public DurabilityTest {
 protected:
  static constexpr int kFirstRows = 18;  // 2 blocks of 9
  static constexpr int kAdded = 400;     // 45 more

  fs::path Fresh(const std::string& name) {
    const fs::path dir = dir_ / name;
    fs::create_directories(dir);
    const fs::path db = dir / "T.DB";
    CreateTable(db, SmallBlocks());
    TableWriter w(db);
    for (int i = 0; i < kFirstRows; ++i) w.Insert(Row(i));
    return db;
  }
  static void Append(TableWriter& w) {
    for (int i = kFirstRows; i < kFirstRows + kAdded; ++i) w.Insert(Row(i));
  }
  // The write of the write-out, counted from the plan set before it.
  uint64_t WriteOfFlush() {
    const fs::path db = Fresh("count");
    TableWriter w(db);
    Append(w);
    return FirstOperation(FileOp::kWrite, "T.DB", [&] { w.Flush(); });
  }
};

TEST_F(WriteOut, AShortWriteLeavesAHeaderThatCountsOnlyBlocksOnDisk) {
  const uint64_t k = WriteOfFlush();
  ASSERT_GT(k, 0u);
  const fs::path db = Fresh("run");
  const uintmax_t size_before = fs::file_size(db);
  {
    TableWriter w(db);
    Append(w);
    SetFileFaultPlan({.fail_at = k, .short_write = true});
    try {
      w.Flush();
      ADD_FAILURE() << "the short write did not fail";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("T.DB: write failed at offset "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(std::make_error_code(std::errc::io_error).message()),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(FailedFileOperation(), "write " + db.string());
    SetFileFaultPlan({});
    // Part of the blocks reached the file, the header did not.
    const uintmax_t size_torn = fs::file_size(db);
    EXPECT_GT(size_torn, size_before);
    const fs::path torn = OnDisk(db, "torn");
    EXPECT_EQ(CheckTable(torn), std::vector<std::string>{});
    {
      TableReader in(torn);
      EXPECT_EQ(in.header().num_records, uint32_t(kFirstRows));
      EXPECT_LE(in.header().header_size + uint64_t(in.header().file_blocks) * 1024, size_torn);
    }
    EXPECT_EQ(Numbers(torn).size(), size_t(kFirstRows));
    // The next write-out writes what the first could not: no page is skipped.
    w.Flush();
  }
  const fs::path whole = OnDisk(db, "whole");
  EXPECT_EQ(CheckTable(whole), std::vector<std::string>{});
  const std::vector<double> numbers = Numbers(whole);
  ASSERT_EQ(numbers.size(), size_t(kFirstRows + kAdded));
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], double(i));
}

TEST_F(WriteOut, AWriteThatReturnsShortIsCompleted) {
  const uint64_t k = WriteOfFlush();
  ASSERT_GT(k, 0u);
  const fs::path db = Fresh("run");
  {
    TableWriter w(db);
    Append(w);
    SetFileFaultPlan({.fail_at = k, .short_return = true});
    EXPECT_NO_THROW(w.Flush());
    EXPECT_EQ(FailedFileOperation(), "write " + db.string());  // the plan met the write
    SetFileFaultPlan({});
    const fs::path whole = OnDisk(db, "whole");
    EXPECT_EQ(CheckTable(whole), std::vector<std::string>{});
    EXPECT_EQ(Numbers(whole).size(), size_t(kFirstRows + kAdded));
  }
}

TEST_F(DurabilityTest, TheLedgerListsWhatIsWrittenUntilItIsSynced) {
  const fs::path db = dir_ / "T.DB";
  CreateTable(db, SmallBlocks());
  {
    TableWriter w(db);
    for (int i = 0; i < 30; ++i) w.Insert(Row(i));
  }
  const fs::path file = fs::weakly_canonical(db), dir = fs::weakly_canonical(dir_);
  EXPECT_EQ(UnsyncedChanges(), (std::vector<fs::path>{dir, file}));
  const SyncSummary synced = SyncNotedChanges();
  EXPECT_EQ(synced.files, 1u);
  EXPECT_EQ(synced.directories, 1u);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});

  // Written again under another spelling of its path: still one file, and
  // synced under the first.
  fs::create_directory(dir_ / "sub");  // by hand: not a change the engine made
  {
    TableWriter w(dir_ / "sub" / ".." / "./T.DB");
    w.Insert(Row(30));
  }
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{file});
  SyncNotedChanges();
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});
}

// The legacy upgrade syncs every new file and the work directory before its
// swap: after it, only the table's directory (whose entries the moves and
// the removal of the work directory changed) waits for the run's final sync.
TEST_F(DurabilityTest, AnUpgradeSyncsItsNewFilesBeforeItsSwap) {
  TableLayout layout;
  layout.fields = {Col("SN", FieldType::kAutoInc, 4), Col("ADI", FieldType::kAlpha, 40),
                   Col("NOTLAR", FieldType::kMemo, 20)};
  layout.key_fields = 1;
  layout.indexes = {IndexLayout{"ADI", {"ADI"}, true, false}};
  const fs::path db = dir_ / "P.DB";
  CreateTable(db, layout);
  {
    TableWriter w(db);
    for (int i = 0; i < 20; ++i) {
      w.Insert({Value(), Value::String("Personel " + std::to_string(i)),
                Value::String(std::string(300, 'a' + i))});
    }
  }
  SyncNotedChanges();
  ASSERT_EQ(UnsyncedChanges(), std::vector<fs::path>{});

  AddTextColumn(db, "TCNO", 11);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{fs::weakly_canonical(dir_)});
  SyncNotedChanges();
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});
  EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
}

TEST_F(DurabilityTest, ASyncThatFailsNamesTheFile) {
  const fs::path db = dir_ / "T.DB";
  CreateTable(db, SmallBlocks());
  const uint64_t k = FirstOperation(FileOp::kSync, "T.DB", [] { SyncNotedChanges(); });
  ASSERT_GT(k, 0u);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});

  {
    TableWriter w(db);
    w.Insert(Row(1));
  }
  SetFileFaultPlan({.fail_at = k, .error = std::errc::io_error});
  try {
    SyncNotedChanges();
    ADD_FAILURE() << "the sync did not fail";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), db.string());
    EXPECT_EQ(e.reason(),
              "cannot be flushed to disk: " + std::make_error_code(std::errc::io_error).message());
  }
  SetFileFaultPlan({});
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{fs::weakly_canonical(db)});
  // What failed stays noted, and the next sync point flushes it.
  EXPECT_EQ(SyncNotedChanges().files, 1u);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});
}

// How a child that ran `body` under `plan` ended.
template <typename F>
int StatusOfChild(const FileFaultPlan& plan, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    SetFileFaultPlan(plan);
    try {
      body();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(DurabilityTest, TheProcessDiesRightAfterTheWriteThePlanNames) {
  const fs::path counted = dir_ / "count.DB";
  const uint64_t k =
      FirstOperation(FileOp::kWrite, "count.DB", [&] { CreateTable(counted, SmallBlocks()); });
  ASSERT_GT(k, 0u);
  const fs::path db = dir_ / "T.DB";
  const int status =
      StatusOfChild({.fail_at = k, .die_after = true}, [&] { CreateTable(db, SmallBlocks()); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kDiedAfterOperation);
  // The write was carried out: the header is whole on disk.
  EXPECT_EQ(fs::file_size(db), fs::file_size(counted));
  EXPECT_EQ(TableReader(db).header().num_records, 0u);

  // A short write with a death: the process ends with part of it stored.
  const fs::path torn = dir_ / "torn.DB";
  const int torn_status = StatusOfChild({.fail_at = k, .die_after = true, .short_write = true},
                                        [&] { CreateTable(torn, SmallBlocks()); });
  ASSERT_TRUE(WIFEXITED(torn_status)) << torn_status;
  EXPECT_EQ(WEXITSTATUS(torn_status), kDiedAfterOperation);
  EXPECT_EQ(fs::file_size(torn), fs::file_size(counted) / 2);
}

TEST_F(DurabilityTest, APlanStopsTheProcessBeforeAnOperationUntilItIsContinued) {
  const fs::path db = dir_ / "T.DB";
  const pid_t pid = fork();
  if (pid == 0) {
    SetFileFaultPlan({.pause_at = 1});
    try {
      CreateTable(db, SmallBlocks());
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_FALSE(fs::exists(db));  // stopped before its first operation, the creation
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace lumo
