// The run's record in the target and the lock that keeps a second run out.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>

#include "migration/run/file_system.h"
#include "migration/run/run_journal.h"
#include "migration/run/run_lock.h"
#include "sample/sample_site.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Changed;
using testing::Files;
using testing::Snapshot;

void Put(const fs::path& file, const std::string& bytes,
         std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(file, std::ios::binary | mode);
  out << bytes;
}

class Journal : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 1;
    options.rows = 1;
    sample::WriteSampleSite(dir_, options);
    target_ = dir_ / "v7";
    system_ = target_ / "dbs";
    // Someone else's directory in dbs: never the run's to remove.
    fs::create_directory(system_ / "7");
    Put(system_ / "7" / "not.txt", "kept");
    before_ = Snapshot(target_);
  }

  // What a run does to the target between its record and its end.
  void ChangeTheTarget(RunJournal& journal) {
    Put(system_ / "Kblg.DB", std::string(100, 'x'), std::ios::app);  // grows
    Put(system_ / "Users.DB", "short");                              // shrinks
    Put(system_ / "Users.X02", "a file of the family the run made");
    for (const char* n : {"1", "2"}) {
      journal.WillCreate(system_ / n);
      fs::create_directories(system_ / n / "ek");
      Put(system_ / n / "ek" / "Lumom.DB", "table");
    }
  }

  static RunJournal::Origin Origin() {
    return {"02.01.2027 13:40:05", "KASA-PC", "4242", "/eski/"};
  }

  fs::path target_, system_;
  Files before_;
};

TEST_F(Journal, UndoPutsTheTargetBackByteForByte) {
  RunJournal journal = RunJournal::Begin(target_, system_, Origin());
  EXPECT_TRUE(fs::is_directory(target_ / fs::path(RunJournal::kDirectoryName)));
  ChangeTheTarget(journal);
  const RunJournal::Undone undone = journal.Undo();
  EXPECT_EQ(Changed(before_, Snapshot(target_)), std::vector<std::string>{});
  EXPECT_EQ(undone.removed_companies, 2);
  EXPECT_EQ(undone.restored_files, 2);  // Kblg.DB and Users.DB; the rest was unchanged
  EXPECT_EQ(undone.removed_files, 1);   // Users.X02
}

TEST_F(Journal, CommitRemovesTheRecordAndKeepsTheRun) {
  RunJournal journal = RunJournal::Begin(target_, system_, Origin());
  ChangeTheTarget(journal);
  Files changed = Snapshot(target_);
  std::erase_if(changed, [](const auto& entry) { return entry.first.starts_with("LumoEX-"); });
  journal.Commit();
  EXPECT_FALSE(fs::exists(target_ / fs::path(RunJournal::kDirectoryName)));
  // What the run wrote stays; the next run finds nothing to undo.
  EXPECT_EQ(RunJournal::RecoverInterrupted(target_), std::nullopt);
  EXPECT_EQ(Changed(changed, Snapshot(target_)), std::vector<std::string>{});
}

TEST_F(Journal, TheNextRunUndoesARunThatDied) {
  {
    RunJournal journal = RunJournal::Begin(target_, system_, Origin());
    ChangeTheTarget(journal);
    // The process ends here: no undo, no commit.
  }
  EXPECT_EQ(RunJournal::ReadOrigin(target_)->computer, "KASA-PC");
  std::optional<RunJournal::Recovered> recovered = RunJournal::RecoverInterrupted(target_);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->origin.started, "02.01.2027 13:40:05");
  EXPECT_EQ(recovered->origin.process, "4242");
  EXPECT_EQ(recovered->undone.removed_companies, 2);
  EXPECT_EQ(Changed(before_, Snapshot(target_)), std::vector<std::string>{});
  // Undoing again finds nothing.
  EXPECT_EQ(RunJournal::RecoverInterrupted(target_), std::nullopt);
}

TEST_F(Journal, AnUndoCutShortIsFinishedByTheNextRun) {
  {
    RunJournal journal = RunJournal::Begin(target_, system_, Origin());
    ChangeTheTarget(journal);
  }
  // As if an undo had died after removing one directory: the rest remains.
  fs::remove_all(system_ / "1");
  ASSERT_TRUE(RunJournal::RecoverInterrupted(target_));
  EXPECT_EQ(Changed(before_, Snapshot(target_)), std::vector<std::string>{});
}

TEST_F(Journal, LeftoversOfARecordNeverInPlaceOrAlreadyCommittedOnlyGo) {
  const fs::path preparing = target_ / fs::path(RunJournal::kPreparingName);
  const fs::path committed = target_ / fs::path(RunJournal::kDirectoryName);
  fs::create_directories(preparing / "yedek");
  Put(preparing / "yedek" / "Kblg.DB", "half a copy");
  fs::create_directories(committed / "yedek");
  Put(committed / "klasorler.txt", "7\n");  // names a directory, but the record is gone
  EXPECT_EQ(RunJournal::RecoverInterrupted(target_), std::nullopt);
  EXPECT_FALSE(fs::exists(preparing));
  EXPECT_FALSE(fs::exists(committed));
  EXPECT_EQ(Changed(before_, Snapshot(target_)), std::vector<std::string>{});
}

TEST_F(Journal, ARecordThatDoesNotReadWholeIsRefusedAndKept) {
  struct Case {
    const char* what;
    std::string record;
  };
  const Case cases[] = {
      {"no end", "Lumo EX geri alma kaydı 1\naile Kblg\n"},
      {"another header", "Başka bir şey\nson\n"},
      {"a name that climbs", "Lumo EX geri alma kaydı 1\nyedek 3 ../Kblg.DB\nson\n"},
      {"an unknown line", "Lumo EX geri alma kaydı 1\nsil her şeyi\nson\n"},
  };
  const fs::path dir = target_ / fs::path(RunJournal::kDirectoryName);
  fs::create_directories(dir);
  Put(dir / "klasorler.txt", "1\n");
  fs::create_directory(system_ / "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(dir / "kayit.txt", c.record);
    try {
      RunJournal::RecoverInterrupted(target_);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("kayit.txt"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(dir / "kayit.txt"));
    EXPECT_TRUE(fs::exists(system_ / "1"));
  }
}

TEST_F(Journal, ACompanyDirectoryNameOnlyCountsWhenItsLineIsWhole) {
  { RunJournal journal = RunJournal::Begin(target_, system_, Origin()); }
  // "7" was never the run's: a torn line that reads "7" without its line
  // break is not taken.
  Put(target_ / fs::path(RunJournal::kDirectoryName) / "klasorler.txt", "7");
  ASSERT_TRUE(RunJournal::RecoverInterrupted(target_));
  EXPECT_TRUE(fs::exists(system_ / "7" / "not.txt"));
}

// What the record keeps of its run is read back as it was written, line
// breaks and backslashes in a folder's name included; a record of the
// version that wrote values as they were still reads.
TEST_F(Journal, ValuesReadBackWhateverTheyHold) {
  RunJournal::Origin origin = Origin();
  origin.legacy_root = "/eski\nkurulum\\ C:\\ESKI\\\r/";
  origin.computer = "KASA\\PC";
  { RunJournal journal = RunJournal::Begin(target_, system_, origin); }
  const std::optional<RunJournal::Origin> read = RunJournal::ReadOrigin(target_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->legacy_root, origin.legacy_root);
  EXPECT_EQ(read->computer, origin.computer);
  EXPECT_EQ(read->process, origin.process);
  ASSERT_TRUE(RunJournal::RecoverInterrupted(target_));
  EXPECT_EQ(Changed(before_, Snapshot(target_)), std::vector<std::string>{});

  const fs::path dir = target_ / fs::path(RunJournal::kDirectoryName);
  fs::create_directories(dir / "yedek");
  Put(dir / "kayit.txt",
      "Lumo EX geri alma kaydı 1\nbaşlangıç 02.01.2027 13:40:05\nbilgisayar KASA\n"
      "süreç 7\neski C:\\ESKI\\\nson\n");
  const std::optional<RunJournal::Origin> old = RunJournal::ReadOrigin(target_);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->legacy_root, "C:\\ESKI\\");
}

class Lock : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    for (const char* root : {"v6", "v7", "both"}) fs::create_directories(dir_ / root / "dbs");
    Put(dir_ / "v6" / "KULLANICI.db", "");
    Put(dir_ / "v7" / "dbs" / "Kblg.DB", "");
    // An installation that is a v6 and a v7 at once.
    Put(dir_ / "both" / "Kullanici.DB", "");
    Put(dir_ / "both" / "dbs" / "kblg.db", "");
  }
};

TEST_F(Lock, ASecondRunOnEitherRootIsHeldOffUntilTheFirstEnds) {
  InstallationLock::Held held;
  std::optional<InstallationLock> first =
      InstallationLock::Acquire({dir_ / "v6", dir_ / "both"}, held);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Files().size(), 3u);
  struct Case {
    const char* what;
    std::vector<fs::path> roots;
    fs::path held_file;
  };
  const Case cases[] = {
      {"the same legacy root", {dir_ / "v6", dir_ / "v7"}, dir_ / "v6" / "KULLANICI.db"},
      {"its target as a legacy root", {dir_ / "both", dir_ / "v7"}, dir_ / "both" / "Kullanici.DB"},
      {"its legacy root as a target", {dir_ / "v7", dir_ / "both"}, dir_ / "both" / "Kullanici.DB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallationLock::Held h;
    EXPECT_FALSE(InstallationLock::Acquire(c.roots, h));
    EXPECT_EQ(h.file, c.held_file);
#ifdef __linux__
    EXPECT_EQ(h.holder, std::to_string(getpid()));
#endif
  }
  // Roots nobody holds: v7 alone is free.
  EXPECT_TRUE(InstallationLock::Acquire({dir_ / "v7"}, held));
  first.reset();
  EXPECT_TRUE(InstallationLock::Acquire({dir_ / "both", dir_ / "v6"}, held));
}

}  // namespace
}  // namespace lumo
