// A migration with a fault at every file operation it makes.
//
// A sample site is migrated once to count the run's file operations; then,
// for every k, a fresh copy of it is migrated in a child process whose k-th
// operation fails (ENOSPC, EIO and EACCES in turn; a rename also once as if
// the process had died right after it). A sync (the legacy upgrade's new
// files before its swap) fails like any other operation. After each run:
//   - the run ended with the default error, naming the file and the
//     system's reason (never the completion message, never a crash), but
//     for a failed removal of a finished upgrade's work directory, which is
//     tried again;
//   - every legacy file is byte-identical, except a personnel table whose
//     upgrade had completed, which is whole and holds its rows;
//   - every target table passes the checker, or the next run refuses the
//     target (it has a company, or a system table is damaged);
//   - no work file or directory of the engine is left in either tree.
// The child isolates the process-wide file registry and lets a rename end
// the process where it stands.
//
// The site's size comes from LUMOEX_SWEEP_COMPANIES and LUMOEX_SWEEP_ROWS
// (scripts/fault-sweep runs a larger one); the default keeps the test short.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "migration/file_system.h"
#include "migration/messages.h"
#include "migration/module_handles.h"
#include "migration/run.h"
#include "sample/sample_site.h"
#include "tables/checker.h"
#include "tables/codepage.h"
#include "tables/durability.h"
#include "tables/file_faults.h"
#include "tables/table_reader.h"
#include "tests/migration/scripted_ui.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Files;
using testing::ScriptedUi;
using testing::Snapshot;

int FromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

RunRequest RequestFor(const fs::path& site) {
  return {TextFromPath(site / "v6") + u"/", TextFromPath(site / "v7") + u"/",
          TextFromPath(site / "tablolar") + u"/"};
}

struct Ended {
  RunResult result;
  std::string shown;  // the last thing the user saw
};

Ended Migrate(const fs::path& site) {
  ModuleHandles h;
  ScriptedUi ui;
  ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
  Ended e{RunMigration(h, ui, RequestFor(site)), {}};
  if (!ui.log.empty()) e.shown = ui.log.back();
  return e;
}

// How a child's run ended, as it told its parent.
struct ChildRun {
  bool died_after = false;
  int end = -1;
  int state = -1;
  std::string failed;  // the operation the plan failed
  std::string shown;
};

ChildRun MigrateInChild(const fs::path& site, const FileFaultPlan& plan) {
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    SetFileFaultPlan(plan);
    const Ended e = Migrate(site);
    const std::string text = std::to_string(int(e.result.end)) + " " +
                             std::to_string(int(e.result.state)) + "\n" + FailedFileOperation() +
                             "\n" + e.shown;
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t put = write(fds[1], text.data() + at, text.size() - at);
      if (put <= 0) break;
      at += size_t(put);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDiedAfterOperation) {
    run.died_after = true;
    return run;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run crashed: " << status;
  const size_t line = text.find('\n'), second = text.find('\n', line + 1);
  if (line == std::string::npos || second == std::string::npos) return run;
  run.end = std::stoi(text.substr(0, text.find(' ')));
  run.state = std::stoi(text.substr(text.find(' ') + 1, line));
  run.failed = text.substr(line + 1, second - line - 1);
  run.shown = text.substr(second + 1);
  return run;
}

bool IsTable(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".DB";
}

// Names of work files and directories the engine keeps while it works.
std::vector<std::string> Leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().starts_with(".")) found.push_back(e.path().string());
  }
  return found;
}

// The fields' names of a table, and its rows.
struct Contents {
  std::vector<std::string> fields;
  std::vector<std::vector<Value>> rows;
};
Contents Read(const fs::path& table) {
  Contents c;
  TableReader in(table);
  for (const auto& f : in.header().fields) c.fields.push_back(f.name);
  while (in.Next()) {
    std::vector<Value> row;
    for (size_t i = 0; i < in.header().fields.size(); ++i) row.push_back(in.field(i));
    c.rows.push_back(std::move(row));
  }
  return c;
}

class FaultSweep : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = FromEnvironment("LUMOEX_SWEEP_COMPANIES", 1);
    options.rows = FromEnvironment("LUMOEX_SWEEP_ROWS", 1);
    // The first company's personnel table lacks both columns, so even a
    // one-company site takes the legacy upgrade with its renames and removals.
    options.first_personnel_shape = 3;
    pristine_ = dir_ / "pristine";
    sample::WriteSampleSite(pristine_, options);
    legacy_before_ = Snapshot(pristine_ / "v6");
    target_before_ = Snapshot(pristine_ / "v7");
  }

  fs::path Fresh() {
    const fs::path site = dir_ / "run";
    fs::remove_all(site);
    fs::copy(pristine_, site, fs::copy_options::recursive);
    return site;
  }

  // Every legacy file as it was, or a personnel table whose upgrade
  // completed: whole, with its rows and the columns added at the end.
  void ExpectLegacyUnharmed(const fs::path& site) {
    const Files after = Snapshot(site / "v6");
    std::map<fs::path, bool> upgraded;
    for (const std::string& name : testing::Changed(legacy_before_, after)) {
      const fs::path p(name);
      if (p.stem() != "PERSONEL_BILGI" || !after.count(name) || !legacy_before_.count(name)) {
        ADD_FAILURE() << "legacy file changed: " << name;
        continue;
      }
      upgraded[p.parent_path() / "PERSONEL_BILGI.DB"] = true;
    }
    for (const auto& [table, _] : upgraded) {
      EXPECT_EQ(CheckTable(site / "v6" / table), std::vector<std::string>{}) << table;
      const Contents before = Read(pristine_ / "v6" / table), now = Read(site / "v6" / table);
      ASSERT_EQ(now.rows.size(), before.rows.size()) << table;
      ASSERT_GT(now.fields.size(), before.fields.size()) << table;
      for (size_t i = before.fields.size(); i < now.fields.size(); ++i) {
        EXPECT_TRUE(now.fields[i] == "TCNO" || now.fields[i] == "SSK") << now.fields[i];
      }
      for (size_t r = 0; r < now.rows.size(); ++r) {
        std::vector<Value> kept(now.rows[r].begin(), now.rows[r].begin() + before.fields.size());
        EXPECT_EQ(kept, before.rows[r]) << table << " row " << r;
      }
    }
  }

  // Every target table whole, or a target the next run refuses.
  void ExpectTargetWholeOrRefused(const fs::path& site) {
    // Only tables a file of whose family the run changed or made (the
    // others are the site's own, sound as written).
    std::set<fs::path> touched;
    for (const std::string& name : testing::Changed(target_before_, Snapshot(site / "v7"))) {
      touched.insert(fs::path(name).parent_path() / fs::path(name).stem());
    }
    std::vector<std::string> findings;
    for (const auto& e : fs::recursive_directory_iterator(site / "v7")) {
      if (!e.is_regular_file() || !IsTable(e.path())) continue;
      const fs::path relative = fs::relative(e.path(), site / "v7");
      if (!touched.count(relative.parent_path() / relative.stem())) continue;
      for (const std::string& f : CheckTable(e.path())) findings.push_back(f);
    }
    if (findings.empty()) return;
    const Ended next = Migrate(site);
    const bool has_company =
        next.result.end == RunEnd::kCondition &&
        next.shown.find(Utf16ToUtf8(messages::kTargetHasCompany)) != std::string::npos;
    const bool damaged =
        next.result.end == RunEnd::kRefused && next.shown.find("bozuk") != std::string::npos;
    EXPECT_TRUE(has_company || damaged)
        << "a damaged target the next run accepts: " << findings.front()
        << "\nnext run: " << next.shown;
  }

  fs::path pristine_;
  Files legacy_before_, target_before_;
};

// What a completed run changed, in both trees, is what the engine and the
// run noted: one sync point afterwards leaves nothing unsynced.
TEST_F(FaultSweep, EveryChangeOfAMigrationIsNotedForTheSyncPoint) {
  const fs::path site = Fresh();
  ForgetNotedChanges();
  ForgetUnsyncedChanges();
  const Ended clean = Migrate(site);
  ASSERT_EQ(clean.result.end, RunEnd::kCompleted) << clean.shown;
  EXPECT_FALSE(UnsyncedChanges().empty());
  const SyncSummary synced = SyncNotedChanges();
  EXPECT_GT(synced.files, 0u);
  EXPECT_GT(synced.directories, 0u);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});
}

TEST_F(FaultSweep, EveryFileOperationOfAMigrationFailsInTurn) {
  // The run without a fault: how many operations, and which.
  std::vector<FileOperation> operations;
  {
    const fs::path site = Fresh();
    SetFileFaultPlan({.record = true});
    const Ended clean = Migrate(site);
    operations = FileOperations();
    SetFileFaultPlan({});
    ASSERT_EQ(clean.result.end, RunEnd::kCompleted) << clean.shown;
  }
  ASSERT_GT(operations.size(), 100u);
  std::map<std::string, int> kinds;
  for (const FileOperation& o : operations) ++kinds[FileOpName(o.op)];
  for (const auto& [kind, n] : kinds) std::cout << kind << ": " << n << "\n";
  std::cout << operations.size() << " file operations\n";

  const std::errc errors[] = {std::errc::no_space_on_device, std::errc::io_error,
                              std::errc::permission_denied};
  const auto started = std::chrono::steady_clock::now();
  int runs = 0, failing = 0;
  const ::testing::TestResult& so_far =
      *::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (uint64_t k = 1; k <= operations.size(); ++k) {
    const FileOperation& o = operations[k - 1];
    std::vector<FileFaultPlan> plans = {{.fail_at = k, .error = errors[k % 3]}};
    if (o.op == FileOp::kRename) plans.push_back({.fail_at = k, .die_after = true});
    for (const FileFaultPlan& plan : plans) {
      SCOPED_TRACE("operation " + std::to_string(k) + ": " + FileOpName(o.op) + " " +
                   o.path.string() + (plan.die_after ? ", then the process dies" : ""));
      const int parts = so_far.total_part_count();
      const fs::path site = Fresh();
      const ChildRun run = MigrateInChild(site, plan);
      ++runs;
      if (run.died_after) {
        // The next start of the program puts the cut-short upgrade right
        // and migrates the site.
        const Ended next = Migrate(site);
        EXPECT_EQ(next.result.end, RunEnd::kCompleted) << next.shown;
      } else if (o.op == FileOp::kRemove && run.end == int(RunEnd::kCompleted)) {
        // The one failure the engine gets over by itself: the work directory
        // of a finished upgrade is removed at a second try.
        EXPECT_FALSE(run.failed.empty()) << "the run took another way";
      } else {
        EXPECT_FALSE(run.failed.empty()) << "the run took another way";
        EXPECT_TRUE(run.end == int(RunEnd::kEngineError) || run.end == int(RunEnd::kRefused))
            << run.shown;
        EXPECT_TRUE(run.shown.starts_with("error:")) << run.shown;
        EXPECT_NE(run.shown.find(o.path.filename().string()), std::string::npos) << run.shown;
        EXPECT_NE(run.shown.find(std::make_error_code(plan.error).message()), std::string::npos)
            << run.shown;
      }
      ExpectLegacyUnharmed(site);
      ExpectTargetWholeOrRefused(site);
      EXPECT_EQ(Leftovers(site / "v6"), std::vector<std::string>{});
      EXPECT_EQ(Leftovers(site / "v7"), std::vector<std::string>{});
      // The first few operations that fail tell enough.
      if (so_far.total_part_count() > parts && ++failing == 40) return;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << runs << " runs with a fault in " << seconds << " s\n";
}

}  // namespace
}  // namespace lumo
