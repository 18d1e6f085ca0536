// A run migrates the whole site or leaves the target as it found it, and a
// second run never touches what a first is doing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "migration/run/run_journal.h"
#include "migration/run/run_lock.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "sample/sample_site.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"
#include "tables/table/restructure.h"
#include "tests/migration/scripted_ui.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Changed;
using testing::Files;
using testing::ScriptedUi;
using testing::Snapshot;
using testing::TablesUnder;
using testing::TargetSnapshot;

bool Mutates(FileOp op) { return op != FileOp::kOpen && op != FileOp::kRead; }

class AllOrNothing : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 2;
    options.rows = 2;
    options.first_personnel_shape = 3;  // the legacy upgrade runs too
    site_ = sample::GenerateSampleSite(options);
    // The site as an undisturbed run leaves it, to compare a second run with.
    Write(dir_ / "undisturbed");
    ScriptedUi ui;
    ASSERT_EQ(Migrate(dir_ / "undisturbed", ui).end, RunEnd::kCompleted);
    expected_ = TablesUnder(dir_ / "undisturbed" / "v7");
  }

  void Write(const fs::path& site) { sample::WriteSampleSite(site, site_); }

  static RunRequest Request(const fs::path& site) {
    return {TextFromPath(site / "v6") + u"/", TextFromPath(site / "v7") + u"/",
            TextFromPath(site / "tablolar") + u"/"};
  }
  static RunResult Migrate(const fs::path& site, ScriptedUi& ui) {
    ModuleHandles h;
    if (ui.admin_entries.empty()) ui.admin_entries.push_back({true, u"Yönetici", u"p", u"p"});
    return RunMigration(h, ui, Request(site));
  }

  // The operations of a clean run of a copy of `site` as it now is.
  std::vector<FileOperation> OperationsOf(const fs::path& site) {
    const fs::path copy = dir_ / "counted";
    fs::remove_all(copy);
    fs::copy(site, copy, fs::copy_options::recursive);
    SetFileFaultPlan({.record = true});
    ScriptedUi ui;
    Migrate(copy, ui);
    std::vector<FileOperation> ops = FileOperations();
    SetFileFaultPlan({});
    // Paths of the copy, as the site's.
    for (FileOperation& o : ops) {
      const std::string p = o.path.string(), from = copy.string();
      if (p.starts_with(from)) o.path = site.string() + p.substr(from.size());
    }
    return ops;
  }

  sample::SampleSite site_;
  std::map<std::string, testing::TableContents> expected_;
};

// The nth operation `op` on a file of that name (in a directory of that name,
// when given), 1-based; 0 when none.
uint64_t FirstOn(const std::vector<FileOperation>& ops, FileOp op, const std::string& file,
                 int nth = 1, const std::string& dir = {}) {
  for (size_t i = 0; i < ops.size(); ++i) {
    const fs::path& p = ops[i].path;
    if (ops[i].op != op || p.filename() != file) continue;
    if (!dir.empty() && p.parent_path().filename() != dir) continue;
    if (--nth == 0) return i + 1;
  }
  return 0;
}

TEST_F(AllOrNothing, AnyEndAfterTheFirstWriteLeavesTheTargetAsItWas) {
  using Arrange = std::function<void(const fs::path& site, FileFaultPlan& plan, ScriptedUi& ui)>;
  const Arrange nothing = [](const fs::path&, FileFaultPlan&, ScriptedUi&) {};
  struct Case {
    const char* what;
    std::function<void(sample::SampleSite&)> edit;  // the site's content, or null
    // Prepares the written site; may set a fault plan through `plan`.
    Arrange arrange;
    bool fault;  // `plan` must name an operation
    RunEnd end;
    const char* says;     // in the last message
    bool next_completes;  // the next run, without the fault, completes
  };
  const Case cases[] = {
      {"a cheque whose MODUL_ID is the long integer's blank pattern",
       [](sample::SampleSite& site) {
         for (sample::SampleTable& t : site.companies[0].tables) {
           if (t.file != "firma_cek.DB") continue;
           for (size_t i = 0; i < t.layout.fields.size(); ++i) {
             if (t.layout.fields[i].name == "MODUL_ID")
               t.rows.back()[i] = Value::Number(-2147483648.0);
           }
         }
       },
       nothing, false, RunEnd::kEngineError, "MODUL_ID", false},
      {"the administrator dialog cancelled", nullptr,
       [](const fs::path&, FileFaultPlan&, ScriptedUi& ui) {
         ui.admin_entries = {{false, {}, {}, {}}};
       },
       false, RunEnd::kCancelled, "iptal edildi; v7x kurulumu aktarımdan önceki haline", true},
      {"the administrator's password and confirmation differ", nullptr,
       [](const fs::path&, FileFaultPlan&, ScriptedUi& ui) {
         ui.admin_entries = {{true, u"Yönetici", u"a", u"b"}};
       },
       false, RunEnd::kCondition, "Parola ve Doğrulama", true},
      {"the disk fills up in the first company's cash book", nullptr,
       [this](const fs::path& site, FileFaultPlan& plan, ScriptedUi&) {
         plan.fail_at = FirstOn(OperationsOf(site), FileOp::kWrite, "Lumom.DB", 1, "1");
         plan.error = std::errc::no_space_on_device;
       },
       true, RunEnd::kEngineError, "No space left on device", true},
      {"a write of the company list stores only part of its bytes", nullptr,
       [this](const fs::path& site, FileFaultPlan& plan, ScriptedUi&) {
         plan.fail_at = FirstOn(OperationsOf(site), FileOp::kWrite, "Kblg.DB", 1, "dbs");
         plan.error = std::errc::no_space_on_device;
         plan.short_write = true;
       },
       true, RunEnd::kEngineError, "Kblg.DB", true},
      {"a failure between the administrator and its rights", nullptr,
       [this](const fs::path& site, FileFaultPlan& plan, ScriptedUi&) {
         plan.fail_at = FirstOn(OperationsOf(site), FileOp::kWrite, "UserRights.DB", 1, "dbs");
         plan.error = std::errc::io_error;
       },
       true, RunEnd::kEngineError, "UserRights.DB", true},
      {"a flush to stable storage fails", nullptr,
       [this](const fs::path& site, FileFaultPlan& plan, ScriptedUi&) {
         plan.fail_at = FirstOn(OperationsOf(site), FileOp::kSync, "Lumom.DB", 1, "1");
         plan.error = std::errc::io_error;
       },
       true, RunEnd::kEngineError, "Lumom.DB", true},
      {"the record cannot be removed at the commit point", nullptr,
       [this](const fs::path& site, FileFaultPlan& plan, ScriptedUi&) {
         plan.fail_at = FirstOn(OperationsOf(site), FileOp::kRemove, "kayit.txt");
         plan.error = std::errc::permission_denied;
       },
       true, RunEnd::kEngineError, "kayit.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = dir_ / "site";
    fs::remove_all(site);
    sample::SampleSite content = site_;
    if (c.edit) c.edit(content);
    sample::WriteSampleSite(site, content);
    FileFaultPlan plan;
    ScriptedUi ui;
    c.arrange(site, plan, ui);
    if (c.fault && plan.fail_at == 0) {
      ADD_FAILURE() << "the operation to fail was not found";
      continue;
    }
    const Files target_before = TargetSnapshot(site / "v7");
    SetFileFaultPlan(plan);
    const RunResult result = Migrate(site, ui);
    SetFileFaultPlan({});
    EXPECT_EQ(result.end, c.end);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_NE(ui.log.back().find(c.says), std::string::npos) << ui.log.back();
    EXPECT_EQ(Changed(target_before, TargetSnapshot(site / "v7")), std::vector<std::string>{});
    EXPECT_EQ(result.account.target_undo, TargetUndo::kUndone);
    // The report stays and says so; what ended the run names it last.
    ASSERT_FALSE(result.report_file.empty());
    if (c.end != RunEnd::kCondition) {
      EXPECT_TRUE(ui.log.back().ends_with("\r\nRapor: " + result.report_file.string()))
          << ui.log.back();
    }
    EXPECT_EQ(result.state, RunState::Idle);
    std::ifstream report(result.report_file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(report), {});
    EXPECT_NE(text.find("Yeni kurulum geri alındı"), std::string::npos);

    if (!c.next_completes) continue;
    ScriptedUi next_ui;
    const RunResult next = Migrate(site, next_ui);
    EXPECT_EQ(next.end, RunEnd::kCompleted) << next_ui.log.back();
    EXPECT_EQ(next.account.administrator, AdministratorAccount::kCreated);
    EXPECT_EQ(TablesUnder(site / "v7"), expected_);
  }
}

// A run that an error ended after its first write and, once the cause is
// gone, another run in the same program: with handles of its own, or with
// the first run's (the window keeps its handles for as long as it runs). It
// completes, and both installations hold what a run on an identical copy of
// the site, in a program that met no error, leaves. The causes: a value the
// target cannot hold (the technician then puts the table right behind the
// program's back), the disk filling while a legacy personnel table is
// widened, after its new files moved in, and while the first company's cash
// book is written.
TEST_F(AllOrNothing, AnotherRunInTheSameProgramAfterAnErrorCompletesAsAnUndisturbedOne) {
  sample::SampleSite spoiled = site_;
  const std::string company = spoiled.companies.at(0).name;
  for (sample::SampleTable& t : spoiled.companies[0].tables) {
    if (t.file != "firma_cek.DB") continue;
    for (size_t i = 0; i < t.layout.fields.size(); ++i) {
      if (t.layout.fields[i].name == "MODUL_ID") t.rows.back()[i] = Value::Number(-2147483648.0);
    }
  }
  const fs::path repaired = dir_ / "repaired";
  Write(repaired);
  struct Case {
    const char* what;
    const sample::SampleSite& content;
    std::function<void(const fs::path& site)> cause;   // before the first run
    std::function<void(const fs::path& site)> remove;  // between the two
    const char* says;
  };
  const Case cases[] = {
      {"a cheque whose MODUL_ID no Integer field holds", spoiled, [](const fs::path&) {},
       [&](const fs::path& site) {
         const fs::path legacy_dir = sample::CompanyDirectory(site / "v6", company);
         for (const auto& e :
              fs::directory_iterator(sample::CompanyDirectory(repaired / "v6", company))) {
           if (e.path().stem() != "firma_cek") continue;
           fs::copy_file(e.path(), legacy_dir / e.path().filename(),
                         fs::copy_options::overwrite_existing);
         }
       },
       "MODUL_ID"},
      {"the disk fills while a personnel table is widened", site_,
       [](const fs::path&) {
         SetRestructureStepHook([reached = 0](const std::string& step) mutable {
           if (step == "move new file" && ++reached == 2) throw std::runtime_error("disk dolu");
         });
       },
       [](const fs::path&) { SetRestructureStepHook(nullptr); }, "PERSONEL_BILGI"},
      {"the disk fills in the first company's cash book", site_,
       [this](const fs::path& site) {
         const uint64_t at = FirstOn(OperationsOf(site), FileOp::kWrite, "Lumom.DB", 1, "1");
         ASSERT_GT(at, 0u);
         SetFileFaultPlan({.fail_at = at, .error = std::errc::no_space_on_device});
       },
       [](const fs::path&) { SetFileFaultPlan({}); }, "Lumom.DB"},
  };
  for (const Case& c : cases) {
    for (const bool same_handles : {false, true}) {
      SCOPED_TRACE(std::string(c.what) +
                   (same_handles ? ", the first run's handles" : ", handles of its own"));
      const fs::path site = dir_ / "site";
      fs::remove_all(site);
      sample::WriteSampleSite(site, c.content);
      c.cause(site);
      ModuleHandles first_handles;
      ScriptedUi ui;
      ui.admin_entries = {{true, u"Yönetici", u"p", u"p"}, {true, u"Yönetici", u"p", u"p"}};
      const RunResult first = RunMigration(first_handles, ui, Request(site));
      c.remove(site);
      ASSERT_EQ(first.end, RunEnd::kEngineError);
      EXPECT_NE(ui.log.back().find(c.says), std::string::npos) << ui.log.back();
      EXPECT_EQ(first.state, RunState::Idle);
      EXPECT_EQ(first.account.target_undo, TargetUndo::kUndone);
      EXPECT_TRUE(ui.button_visible && ui.button_enabled && !ui.label_visible);

      ui.log.clear();
      ModuleHandles own_handles;
      const RunResult second =
          RunMigration(same_handles ? first_handles : own_handles, ui, Request(site));
      ASSERT_EQ(second.end, RunEnd::kCompleted) << ui.log.back();
      EXPECT_EQ(second.state, RunState::Completed);
      EXPECT_EQ(TablesUnder(site / "v7"), expected_);
      EXPECT_EQ(TablesUnder(site / "v6"), TablesUnder(dir_ / "undisturbed" / "v6"));
    }
  }
}

// An undo that cannot finish (here: a copy in the record is gone) says so
// beside the error and in the report, and changes nothing: the record stays,
// and so does what the run wrote, for a person to look at.
TEST_F(AllOrNothing, AnUndoThatFailsSaysSoAndKeepsTheRecord) {
  const fs::path site = dir_ / "site";
  Write(site);
  const fs::path record = site / "v7" / fs::path(RunJournal::kDirectoryName);
  SetBeforeVerifyingHook([&] {
    fs::remove(record / "yedek" / "Kblg.DB");
    throw TableError("Kblg.DB", "the read-back check found a fault");
  });
  ScriptedUi ui;
  const RunResult result = Migrate(site, ui);
  SetBeforeVerifyingHook(nullptr);
  EXPECT_EQ(result.end, RunEnd::kEngineError);
  EXPECT_EQ(result.account.target_undo, TargetUndo::kFailed);
  ASSERT_FALSE(ui.log.empty());
  EXPECT_NE(ui.log.back().find(Utf16ToUtf8(messages::kTargetNotPutBack)), std::string::npos)
      << ui.log.back();
  EXPECT_TRUE(fs::exists(record / "kayit.txt"));
  EXPECT_TRUE(fs::exists(site / "v7" / "dbs" / "1"));
  std::ifstream report(result.report_file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(report), {});
  EXPECT_NE(text.find("Yeni kurulum geri alınamadı"), std::string::npos) << text;
}

// Past the commit point the run is complete whatever fails: a failed flush of
// the record's folder, or its removal, is said after the completion message,
// naming the folder, and the next run removes what is left (before it finds
// the companies and stops). A report file that the end of a process left
// half written goes with the next run as well.
TEST_F(AllOrNothing, WhatFailsAfterTheCommitPointLeavesTheRunCompleteAndIsRemovedNextTime) {
  const fs::path record = fs::path(RunJournal::kDirectoryName);
  struct Case {
    const char* what;
    FileOp op;
    const char* file;  // the operation's path ends so
  };
  const Case cases[] = {
      {"the flush of the record's folder", FileOp::kSync, "LumoEX-yarim-kalan-aktarim"},
      {"the removal of a copy in the record", FileOp::kRemove, "Users.DB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = dir_ / "site";
    fs::remove_all(site);
    Write(site);
    // A report a killed run was writing.
    const fs::path stray = site / "v7" / "LumoEX-aktarim-raporu-20260101-101010.txt.yaziliyor";
    std::ofstream(stray) << "yar";
    const std::vector<FileOperation> ops = OperationsOf(site);
    uint64_t commit = FirstOn(ops, FileOp::kRemove, "kayit.txt");
    ASSERT_GT(commit, 0u);
    uint64_t at = 0;
    for (uint64_t k = commit + 1; k <= ops.size() && !at; ++k) {
      if (ops[k - 1].op == c.op && ops[k - 1].path.string().ends_with(c.file)) at = k;
    }
    ASSERT_GT(at, 0u);
    SetFileFaultPlan({.fail_at = at, .error = std::errc::io_error});
    ScriptedUi ui;
    const RunResult result = Migrate(site, ui);
    SetFileFaultPlan({});
    EXPECT_FALSE(fs::exists(stray));
    ASSERT_EQ(result.end, RunEnd::kCompleted) << ui.log.back();
    const std::string said = ui.log.back();
    EXPECT_NE(said.find(Utf16ToUtf8(messages::kCompleted)), std::string::npos) << said;
    const std::string left = Utf16ToUtf8(messages::kLeftAfterCommit);
    EXPECT_NE(said.find(left.substr(0, left.find("…"))), std::string::npos) << said;
    EXPECT_NE(said.find((site / "v7" / record).string()), std::string::npos) << said;
    if (c.op == FileOp::kRemove) {
      EXPECT_TRUE(fs::exists(site / "v7" / record));
    }

    ScriptedUi next_ui;
    const RunResult next = Migrate(site, next_ui);
    EXPECT_EQ(next.end, RunEnd::kCondition);
    EXPECT_NE(next_ui.log.back().find(Utf16ToUtf8(messages::kTargetHasCompany)), std::string::npos);
    EXPECT_FALSE(fs::exists(site / "v7" / record));
    EXPECT_EQ(TablesUnder(site / "v7"), expected_);
  }
}

// At the commit point every file the run wrote and every directory it
// changed has gone to stable storage since its last change; only then does
// the record go. At the end the record's removal and the report are there too.
TEST_F(AllOrNothing, EverythingIsOnStableStorageBeforeTheRecordGoesAndTheReportAfterIt) {
  const fs::path site = dir_ / "site";
  Write(site);
  std::vector<fs::path> unsynced;
  bool record_there = false;
  SetBeforeCommittingHook([&] {
    for (const fs::path& p : UnsyncedChanges()) {
      if (p.string().starts_with(site.string())) unsynced.push_back(p);
    }
    record_there = fs::exists(site / "v7" / fs::path(RunJournal::kDirectoryName) / "kayit.txt");
  });
  ForgetUnsyncedChanges();
  ScriptedUi ui;
  const RunResult result = Migrate(site, ui);
  SetBeforeCommittingHook(nullptr);
  ASSERT_EQ(result.end, RunEnd::kCompleted);
  EXPECT_TRUE(record_there);
  EXPECT_EQ(unsynced, std::vector<fs::path>{});
  EXPECT_GT(result.account.synced_files, 14);  // at least one company's tables
  // Nothing of the record is left after a run that ended normally, and its
  // removal is on stable storage as the report is, with its name.
  EXPECT_FALSE(fs::exists(site / "v7" / fs::path(RunJournal::kDirectoryName)));
  ASSERT_TRUE(fs::exists(result.report_file));
  std::vector<fs::path> left_unsynced;
  for (const fs::path& p : UnsyncedChanges()) {
    if (p.string().starts_with(site.string())) left_unsynced.push_back(p);
  }
  EXPECT_EQ(left_unsynced, std::vector<fs::path>{});
}

// Run A, stopped by the seam in the middle of its work, keeps its locks; run B
// on the same site (or with A's legacy installation as its target) is refused
// before it changes anything, naming the installation; A then completes.
TEST_F(AllOrNothing, ASecondRunIsRefusedWhileTheFirstWorks) {
  const fs::path site = dir_ / "site";
  Write(site);
  const std::vector<FileOperation> ops = OperationsOf(site);
  // Stopped with its first company half written.
  const uint64_t stop_at = FirstOn(ops, FileOp::kWrite, "Lumom.DB", 2);
  ASSERT_GT(stop_at, 0u);
  const pid_t a = fork();
  if (a == 0) {
    SetFileFaultPlan({.pause_at = stop_at});
    ScriptedUi ui;
    _exit(Migrate(site, ui).end == RunEnd::kCompleted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(a, &status, WUNTRACED), a);
  ASSERT_TRUE(WIFSTOPPED(status));

  const Files legacy = Snapshot(site / "v6"), target = Snapshot(site / "v7");
  struct Case {
    const char* what;
    RunRequest request;
    fs::path named;
  };
  const Case cases[] = {
      {"the same two installations", Request(site), site / "v6"},
      {"A's legacy installation as the target",
       {TextFromPath(dir_ / "undisturbed" / "v6") + u"/", TextFromPath(site / "v6") + u"/",
        TextFromPath(site / "tablolar") + u"/"},
       site / "v6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.request.target_root == TextFromPath(site / "v6") + u"/") {
      // A legacy root that also passes for a target, so that B gets that far.
      fs::create_directories(site / "v6" / "dbs");
      fs::copy_file(site / "v7" / "dbs" / "Kblg.DB", site / "v6" / "dbs" / "Kblg.DB");
      fs::copy_file(site / "v7" / "dbs" / "Users.DB", site / "v6" / "dbs" / "Users.DB");
    }
    SetFileFaultPlan({.record = true});
    ModuleHandles h;
    ScriptedUi ui;
    const RunResult b = RunMigration(h, ui, c.request);
    std::vector<FileOperation> done = FileOperations();
    SetFileFaultPlan({});
    EXPECT_EQ(b.end, RunEnd::kCondition);
    ASSERT_FALSE(ui.log.empty());
    const std::string& shown = ui.log.back();
    EXPECT_NE(shown.find(Utf16ToUtf8(messages::kInstallationInUse)), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.named.string()), std::string::npos) << shown;
    EXPECT_NE(shown.find("süreç " + std::to_string(a)), std::string::npos) << shown;
    std::erase_if(done, [](const FileOperation& o) { return !Mutates(o.op); });
    EXPECT_EQ(done.size(), 0u) << FileOpName(done.front().op) << " " << done.front().path;
    fs::remove_all(site / "v6" / "dbs");
    EXPECT_EQ(Changed(legacy, Snapshot(site / "v6")), std::vector<std::string>{});
    EXPECT_EQ(Changed(target, Snapshot(site / "v7")), std::vector<std::string>{});
  }

  kill(a, SIGCONT);
  ASSERT_EQ(waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(TablesUnder(site / "v7"), expected_);
}

// A killed run's record stays behind in the target while another process
// holds the installations: the refusal names the holder, not the dead run.
TEST_F(AllOrNothing, TheRefusalNamesTheLiveHolderNotAKilledRunsRecord) {
  const fs::path site = dir_ / "site";
  Write(site);
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  RunJournal::Begin(site / "v7", site / "v7" / "dbs",
                    {"01.01.2027 10:00:00", platform::ComputerName(), std::to_string(dead),
                     (site / "v6").string()});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    InstallationLock::Held held;
    std::optional<InstallationLock> lock =
        InstallationLock::Acquire({site / "v6", site / "v7"}, held);
    const char ok = lock ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const Files target = Snapshot(site / "v7");
  ScriptedUi ui;
  const RunResult b = Migrate(site, ui);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(b.end, RunEnd::kCondition);
  const std::string& shown = ui.log.back();
  EXPECT_NE(shown.find(Utf16ToUtf8(messages::kInstallationInUse)), std::string::npos) << shown;
  EXPECT_NE(shown.find("(süreç " + std::to_string(holder) + ")"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(std::to_string(dead)), std::string::npos) << shown;
  EXPECT_EQ(Changed(target, Snapshot(site / "v7")), std::vector<std::string>{});
  close(ready[0]);
  close(ready[1]);
}

// A run killed at spread-out moments (a real SIGKILL, at an operation the
// seam stops it at): the next run undoes what it left and migrates the site
// as an undisturbed run does.
TEST_F(AllOrNothing, ARunKilledAnywhereIsUndoneByTheNext) {
  const fs::path site = dir_ / "site";
  Write(site);
  const std::vector<FileOperation> ops = OperationsOf(site);
  const fs::path pristine = dir_ / "pristine";
  fs::rename(site, pristine);
  // The record is in place once its directory is renamed, and goes with kayit.txt.
  const uint64_t record_at =
      FirstOn(ops, FileOp::kRename, "LumoEX-yarim-kalan-aktarim.hazirlaniyor");
  const uint64_t committed_at = FirstOn(ops, FileOp::kRemove, "kayit.txt");
  ASSERT_GT(record_at, 0u);
  ASSERT_GT(committed_at, record_at);
  int tried = 0;
  for (int part = 1; part <= 7; ++part) {
    const uint64_t k = ops.size() * part / 8;
    SCOPED_TRACE("killed at operation " + std::to_string(k) + " of " + std::to_string(ops.size()) +
                 ": " + FileOpName(ops[k - 1].op) + " " + ops[k - 1].path.string());
    fs::remove_all(site);
    fs::copy(pristine, site, fs::copy_options::recursive);
    const pid_t pid = fork();
    if (pid == 0) {
      SetFileFaultPlan({.pause_at = k});
      ScriptedUi ui;
      Migrate(site, ui);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ++tried;
    // What the killed run left: its record, while it had one.
    const bool had_record = k > record_at && k <= committed_at;
    EXPECT_EQ(fs::exists(site / "v7" / fs::path(RunJournal::kDirectoryName)), had_record);
    ScriptedUi ui;
    const RunResult next = Migrate(site, ui);
    ASSERT_EQ(next.end, RunEnd::kCompleted) << ui.log.back();
    EXPECT_EQ(next.account.recovered.has_value(), had_record);
    EXPECT_EQ(TablesUnder(site / "v7"), expected_);
  }
  EXPECT_EQ(tried, 7);
}

}  // namespace
}  // namespace lumo
