// A migration with a fault at every file operation it makes.
//
// A sample site is migrated once to count the run's file operations and to
// see what an undisturbed run leaves in the target. Then, for every k, a fresh
// copy of the site is migrated in a child process whose k-th operation fails
// (ENOSPC, EIO and EACCES in turn; every other write stores part of its bytes
// first), and once more in a child that dies right after it (every operation
// that changes a file or directory; with LUMOEX_SWEEP_DEATHS=all every
// operation). After a run that a fault ended:
//   - the run ended with the default error, naming the file and the system's
//     reason (never the completion message, never a crash), but for a failed
//     removal of work files after the work is done (a finished upgrade's work
//     directory, a finished run's record), which the run gets over;
//   - every legacy file is byte-identical, except a personnel table whose
//     upgrade had completed, which is whole and holds its rows;
//   - the target is byte-identical to how it was (the run's report aside), or
//     the run completed and the target holds what an undisturbed run leaves;
//   - no work file or directory of the engine, and no record of the run, is
//     left in either tree.
// After a death the next run completes, and the target's tables equal an
// undisturbed run's (the administrator's last login aside).
//
// Each k is checked by a child of its own (which forks the run and then looks
// at what it left), several at a time. The site's size comes from
// LUMOEX_SWEEP_COMPANIES and LUMOEX_SWEEP_ROWS (scripts/fault-sweep runs a
// larger one); the default keeps the test short.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "migration/run/run_journal.h"
#include "platform/file_faults.h"
#include "sample/sample_site.h"
#include "tables/check/checker.h"
#include "tables/format/codepage.h"
#include "tests/migration/scripted_ui.h"
#include "tests/migration/site_checks.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Baseline;
using testing::CheckLegacy;
using testing::CheckMigrated;
using testing::CheckNoLeftovers;
using testing::ChildRun;
using testing::Ended;
using testing::Files;
using testing::FromEnvironment;
using testing::IsMutating;
using testing::Migrate;
using testing::MigrateInChild;
using testing::Problems;
using testing::ScriptedUi;
using testing::Snapshot;
using testing::TableContents;
using testing::TablesUnder;
using testing::TargetSnapshot;

// One k: the run with the fault or the death, and everything checked.
Problems SweepOne(const Baseline& base, const fs::path& site, const FileOperation& o,
                  const FileFaultPlan& plan, bool after_commit) {
  Problems problems;
  const ChildRun run = MigrateInChild(site, plan);
  if (!run.crashed.empty()) return {run.crashed};
  if (run.died) {
    // The next start of the program undoes what the run left and migrates
    // the site; a run that died past its commit point had migrated it, and
    // the next one finds its companies.
    const Ended next = Migrate(site);
    const bool migrated_before =
        after_commit && next.result.end == RunEnd::kCondition &&
        next.shown.find(Utf16ToUtf8(messages::kTargetHasCompany)) != std::string::npos;
    if (next.result.end != RunEnd::kCompleted && !migrated_before) {
      problems.push_back("the run after the death did not complete: " + next.shown);
      return problems;
    }
    CheckLegacy(base, site, problems);
    CheckMigrated(base, site, problems);
    CheckNoLeftovers(site, problems);
    return problems;
  }
  if (run.failed.empty()) problems.push_back("the run took another way");
  const std::string name = o.path.filename().string();
  if (testing::IsRunReport(name)) {
    // The report comes after the end of the run and changes nothing of it: a
    // report that cannot be written is absent, with nothing of it aside.
    if (run.end != int(RunEnd::kCompleted)) problems.push_back("the report ended it: " + run.shown);
    for (const auto& e : fs::directory_iterator(site / "v7")) {
      if (testing::IsRunReport(e.path().filename().string())) {
        problems.push_back("report left: " + e.path().string());
      }
    }
    CheckMigrated(base, site, problems);
    return problems;
  }
  if (run.end == int(RunEnd::kCompleted)) {
    // A removal of a finished job's work files, which the run gets over: the
    // upgrade's work directory is removed at a second try, the record's
    // directory (past its commit point) by the next run.
    const bool work_files = o.op == FileOp::kRemove || o.op == FileOp::kSync;
    if (!work_files) problems.push_back("completed in spite of the fault: " + run.shown);
    // The next run refuses the migrated target, and first removes a finished
    // run's record that the fault left.
    Migrate(site);
    CheckLegacy(base, site, problems);
    CheckMigrated(base, site, problems);
    CheckNoLeftovers(site, problems);
    return problems;
  }
  if (run.end != int(RunEnd::kEngineError) && run.end != int(RunEnd::kRefused)) {
    problems.push_back("ended otherwise: " + run.shown);
  }
  if (!run.shown.starts_with("error:")) problems.push_back("not an error: " + run.shown);
  if (run.shown.find(name) == std::string::npos) {
    problems.push_back("the message does not name " + name + ": " + run.shown);
  }
  if (run.shown.find(std::make_error_code(plan.error).message()) == std::string::npos) {
    problems.push_back("the message does not give the reason: " + run.shown);
  }
  CheckLegacy(base, site, problems);
  const std::vector<std::string> changed =
      testing::Changed(base.target, TargetSnapshot(site / "v7"));
  for (const std::string& c : changed) problems.push_back("target changed: " + c);
  CheckNoLeftovers(site, problems);
  return problems;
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
    base_.pristine = dir_ / "pristine";
    sample::WriteSampleSite(base_.pristine, options);
    base_.legacy = Snapshot(base_.pristine / "v6");
    base_.target = TargetSnapshot(base_.pristine / "v7");
  }

  fs::path Fresh(const std::string& name) {
    const fs::path site = dir_ / name;
    fs::remove_all(site);
    fs::copy(base_.pristine, site, fs::copy_options::recursive);
    return site;
  }

  Baseline base_;
};

TEST_F(FaultSweep, EveryFileOperationOfAMigrationFailsInTurn) {
  // The run without a fault: how many operations, which, and what it leaves.
  std::vector<FileOperation> operations;
  {
    const fs::path site = Fresh("clean");
    SetFileFaultPlan({.record = true});
    const Ended clean = Migrate(site);
    operations = FileOperations();
    SetFileFaultPlan({});
    ASSERT_EQ(clean.result.end, RunEnd::kCompleted) << clean.shown;
    base_.migrated = TablesUnder(site / "v7");
  }
  ASSERT_GT(operations.size(), 100u);
  std::map<std::string, int> kinds;
  for (const FileOperation& o : operations) ++kinds[FileOpName(o.op)];
  for (const auto& [kind, n] : kinds) std::cout << kind << ": " << n << "\n";
  std::cout << operations.size() << " file operations\n";

  // The commit point: the removal of the run's record.
  uint64_t commit_at = 0;
  for (size_t i = 0; i < operations.size() && !commit_at; ++i) {
    if (operations[i].op == FileOp::kRemove && operations[i].path.filename() == "kayit.txt") {
      commit_at = i + 1;
    }
  }
  ASSERT_GT(commit_at, 0u);
  const char* deaths = std::getenv("LUMOEX_SWEEP_DEATHS");
  const bool every_death = deaths && std::string(deaths) == "all";
  const std::errc errors[] = {std::errc::no_space_on_device, std::errc::io_error,
                              std::errc::permission_denied};
  struct Job {
    uint64_t k;
    FileFaultPlan plan;
  };
  std::vector<Job> jobs;
  for (uint64_t k = 1; k <= operations.size(); ++k) {
    const FileOperation& o = operations[k - 1];
    FileFaultPlan fail{.fail_at = k, .error = errors[k % 3]};
    fail.short_write = o.op == FileOp::kWrite && k % 2 == 1;
    jobs.push_back({k, fail});
    if (every_death || IsMutating(o.op)) jobs.push_back({k, {.fail_at = k, .die_after = true}});
  }

  // Several at a time, each in a child of its own with a site of its own.
  const double seconds = testing::RunInChildren(
      jobs.size(), dir_ / "children", [&](size_t i) { Fresh("job" + std::to_string(i)); },
      [&](size_t i) {
        const Job& job = jobs[i];
        return SweepOne(base_, dir_ / ("job" + std::to_string(i)), operations[job.k - 1], job.plan,
                        job.k >= commit_at);
      },
      [&](size_t i, const testing::ChildOutcome& outcome) {
        fs::remove_all(dir_ / ("job" + std::to_string(i)));
        if (outcome.lines.empty() && outcome.crashed.empty()) return false;
        const Job& job = jobs[i];
        const FileOperation& o = operations[job.k - 1];
        std::string found;
        for (const std::string& line : outcome.lines) found += "\n  " + line;
        if (!outcome.crashed.empty()) found += "\n  " + outcome.crashed;
        ADD_FAILURE() << "operation " << job.k << ": " << FileOpName(o.op) << " " << o.path.string()
                      << (job.plan.die_after ? ", then the process dies" : "")
                      << (job.plan.short_write ? " (a short write)" : "") << found;
        return true;
      },
      40);
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::cout << jobs.size() << " runs with a fault or a death in " << seconds << " s, " << parallel
            << " at a time\n";
}

}  // namespace
}  // namespace lumo
