// `lumoex migrate --dry-run` on sample sites: both installations and the
// template set stay byte for byte as they were, the report tells what the
// real run that follows does, the lock is the real run's, and the scratch
// folder goes whatever happens.
#include "cli/dry_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/migrate.h"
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
#include "tests/cli/command_call.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Changed;
using testing::Files;
using testing::Result;

Result Migrate(const std::vector<std::string>& args) { return testing::Call(MigrateCommand, args); }

// Every file and directory of a tree, directories as "<directory>".
Files Tree(const fs::path& dir) {
  Files files = testing::Snapshot(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory()) files[fs::relative(e.path(), dir).string()] = "<directory>";
  }
  return files;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a report that a dry run and the real run after it share: all
// but the title, the times, the flushing and the administrator, with the
// dry run's future tense of the personnel upgrade made the past.
std::vector<std::string> SharedLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    for (const char* own : {"Lumo EX aktarım raporu", "Başlangıç:", "Bitiş:", "Kalıcı yazma:",
                            "Yönetici hesabı", "Deneme "}) {
      if (line.starts_with(own)) line.clear();
    }
    const std::string future = "Eski personel tablosuna sütun eklenecek:";
    if (line.starts_with(future)) {
      line.replace(0, future.size(), "Eski personel tablosuna sütun eklendi:");
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

class DryRun : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 2;
    options.rows = 2;
    options.first_personnel_shape = 3;  // the first company's personnel table lacks both columns
    sample::WriteSampleSite(dir_ / "site", sample::GenerateSampleSite(options));
    std::ofstream(dir_ / "parola.txt") << "gizli\n";
    // The temporary folder of the dry runs: empty, and seen to stay so.
    temp_ = dir_ / "temp";
    fs::create_directories(temp_);
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    SetDryRunNeededBytesHook(nullptr);
    SetBeforeVerifyingHook(nullptr);
    SetFileFaultPlan({});
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    ScratchDir::TearDown();
  }

  fs::path Site() const { return dir_ / "site"; }
  std::vector<std::string> Dry() const {
    return {"--dry-run",
            "--legacy",
            (Site() / "v6").string(),
            "--target",
            (Site() / "v7").string(),
            "--templates",
            (Site() / "tablolar").string()};
  }
  std::vector<std::string> Real() const {
    return {"--legacy",
            (Site() / "v6").string(),
            "--target",
            (Site() / "v7").string(),
            "--templates",
            (Site() / "tablolar").string(),
            "--yes",
            "--admin-name",
            "Yönetici",
            "--admin-password-file",
            (dir_ / "parola.txt").string()};
  }

  // The three trees of the site, each file with its bytes.
  struct Site3 {
    Files legacy, target, templates;
  };
  Site3 Trees() const {
    return {Tree(Site() / "v6"), Tree(Site() / "v7"), Tree(Site() / "tablolar")};
  }
  void ExpectUnchanged(const Site3& before) const {
    const Site3 now = Trees();
    EXPECT_EQ(Changed(before.legacy, now.legacy), std::vector<std::string>{});
    EXPECT_EQ(Changed(before.target, now.target), std::vector<std::string>{});
    EXPECT_EQ(Changed(before.templates, now.templates), std::vector<std::string>{});
  }
  void ExpectNoScratchLeft() const { EXPECT_TRUE(fs::is_empty(temp_)) << temp_; }

  fs::path temp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(DryRun, WritesNothingAndTellsWhatTheRealRunThenDoes) {
  const Site3 before = Trees();
  const Result dry = Migrate(Dry());
  ASSERT_EQ(dry.code, kExitCompleted) << dry.out << dry.err;
  ExpectUnchanged(before);
  ExpectNoScratchLeft();
  EXPECT_EQ(dry.err, "");
  // Asked nothing.
  EXPECT_EQ(dry.out.find(Utf16ToUtf8(messages::kConfirm.substr(2))), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("Kullanıcı Adı"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("İşlem tamamlandı"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("\nLumo EX aktarım raporu (Deneme: hiçbir şey yazılmadı)\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("Yönetici hesabı: yeni kurulumda kullanıcı yok; aktarım yönetici adını "
                         "ve parolasını soracak."),
            std::string::npos);
  EXPECT_TRUE(
      dry.out.ends_with("\nDeneme tamamlandı: iki kuruluma da hiçbir şey yazılmadı; "
                        "aktarım aynı dizinlerle başlatılabilir.\n"))
      << dry.out;
  // The paths are the installations', never the scratch copy's.
  EXPECT_EQ(dry.out.find(temp_.string()), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("  Eski dizin: " + (Site() / "v6").string() + "/"), std::string::npos);
  EXPECT_NE(dry.out.find("  Yeni dizin: " + (Site() / "v7").string() + "/dbs/1"),
            std::string::npos);

  const Result real = Migrate(Real());
  ASSERT_EQ(real.code, kExitCompleted) << real.out << real.err;
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(Site() / "v7")) {
    if (testing::IsRunReport(e.path().filename().string())) reports.push_back(e.path());
  }
  ASSERT_EQ(reports.size(), 1u);
  const std::string real_report = ReadFile(reports[0]);
  const std::vector<std::string> shared = SharedLines(real_report);
  EXPECT_EQ(SharedLines(dry.out.substr(dry.out.find("\nLumo EX aktarım raporu"))), shared);
  // What is compared holds the figures: both companies, the upgrade, the modules.
  auto has = [&](const std::string& prefix) {
    return std::any_of(shared.begin(), shared.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("Şirket 2: "));
  EXPECT_TRUE(has("Eski personel tablosuna sütun eklendi: "));
  EXPECT_TRUE(has("  Lumom.DB -> Lumom.DB "));
  EXPECT_TRUE(has("      değişti: "));
  EXPECT_TRUE(has("      aktarılmadı: "));
}

// A target with the record of a killed run: the dry run says it will be
// undone and leaves it there; the real run then undoes it.
TEST_F(DryRun, AnUnfinishedRunsRecordIsLeftForTheRealRun) {
  RunJournal record =
      RunJournal::Begin(Site() / "v7", Site() / "v7" / "dbs",
                        {"01.01.2027 10:00:00", "KASA", "42", (Site() / "v6").string()});
  // As if that run had made its first company.
  record.WillCreate(Site() / "v7" / "dbs" / "1");
  fs::create_directory(Site() / "v7" / "dbs" / "1");
  const Site3 before = Trees();
  const Result dry = Migrate(Dry());
  ASSERT_EQ(dry.code, kExitCompleted) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("Yarım kalan önceki aktarım geri alınacak (01.01.2027 10:00:00, KASA)"),
            std::string::npos)
      << dry.out;
  // Taken from the record, not passed over as an existing company number.
  EXPECT_NE(dry.out.find("  Yeni dizin: " + (Site() / "v7").string() + "/dbs/1"), std::string::npos)
      << dry.out;
  ExpectUnchanged(before);
  ExpectNoScratchLeft();
  const Result real = Migrate(Real());
  EXPECT_EQ(real.code, kExitCompleted) << real.out << real.err;
}

TEST_F(DryRun, IsRefusedBesideAHeldLock) {
  InstallationLock::Held held;
  std::optional<InstallationLock> lock =
      InstallationLock::Acquire({Site() / "v6", Site() / "v7"}, held);
  ASSERT_TRUE(lock);
  const Site3 before = Trees();
  const Result dry = Migrate(Dry());
  EXPECT_EQ(dry.code, kExitCondition) << dry.out << dry.err;
  EXPECT_NE(dry.err.find(Utf16ToUtf8(messages::kInstallationInUse.substr(2))), std::string::npos)
      << dry.err;
  EXPECT_NE(dry.out.find("Deneme bitti: iki kuruluma da hiçbir şey yazılmadı"), std::string::npos)
      << dry.out;
  ExpectUnchanged(before);
  ExpectNoScratchLeft();
}

// A dry run stopped in the middle of its work holds the real installations:
// a real run beside it is refused, and the dry run then completes.
TEST_F(DryRun, HoldsTheRealInstallationsAgainstARealRun) {
  const Site3 before = Trees();
  const pid_t child = fork();
  if (child == 0) {
    SetBeforeVerifyingHook([] { raise(SIGSTOP); });
    _exit(Migrate(Dry()).code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_FALSE(fs::is_empty(temp_));  // working in its copy

  const Result real = Migrate(Real());
  EXPECT_EQ(real.code, kExitCondition) << real.out << real.err;
  EXPECT_NE(real.err.find(Utf16ToUtf8(messages::kInstallationInUse.substr(2))), std::string::npos)
      << real.err;
  EXPECT_NE(real.err.find("süreç " + std::to_string(child)), std::string::npos) << real.err;
  ExpectUnchanged(before);

  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitCompleted) << status;
  ExpectUnchanged(before);
  ExpectNoScratchLeft();
}

TEST(DryRunSpace, RefusedOnlyWhenLessIsFreeThanNeeded) {
  const fs::path folder = "/var/tmp";
  struct Case {
    uint64_t needed, available;
    const char* shown;  // nullptr: enough
  } cases[] = {
      {0, 0, nullptr},
      {1234567, 1234567, nullptr},
      {1, UINT64_MAX, nullptr},
      {1234568, 1234567, "Gereken 1.234.568 bayt, boş 1.234.567 bayt."},
      {UINT64_MAX, 999, "Gereken 18.446.744.073.709.551.615 bayt, boş 999 bayt."},
      {1000, 0, "Gereken 1.000 bayt, boş 0 bayt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.needed) + " needed, " + std::to_string(c.available) + " free");
    const std::optional<std::u16string> shortage =
        DryRunSpaceShortage(folder, c.needed, c.available);
    ASSERT_EQ(shortage.has_value(), c.shown != nullptr);
    if (!shortage) continue;
    const std::string text = Utf16ToUtf8(*shortage);
    EXPECT_NE(text.find("Deneme için geçici klasörde yeterli yer yok: /var/tmp\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(c.shown)) << text;
  }
}

TEST_F(DryRun, NotEnoughSpaceIsRefusedBeforeAnythingIsCopied) {
  uint64_t estimate = 0;
  SetDryRunNeededBytesHook([&](uint64_t e) {
    estimate = e;
    return UINT64_MAX;
  });
  const Site3 before = Trees();
  SetFileFaultPlan({.record = true});
  const Result dry = Migrate(Dry());
  std::vector<FileOperation> ops = FileOperations();
  SetFileFaultPlan({});
  EXPECT_EQ(dry.code, kExitCondition) << dry.out << dry.err;
  EXPECT_NE(dry.err.find("Dikkat: Deneme için geçici klasörde yeterli yer yok: " + temp_.string()),
            std::string::npos)
      << dry.err;
  EXPECT_NE(dry.err.find("Gereken 18.446.744.073.709.551.615 bayt, boş "), std::string::npos);
  std::erase_if(
      ops, [](const FileOperation& o) { return o.op == FileOp::kOpen || o.op == FileOp::kRead; });
  EXPECT_EQ(ops.size(), 0u) << FileOpName(ops.front().op) << " " << ops.front().path;
  ExpectUnchanged(before);
  ExpectNoScratchLeft();
  // The estimate covers at least what is copied: the legacy tree and the
  // target's system tables.
  uint64_t copied = 0;
  for (const fs::path& dir : {Site() / "v6", Site() / "v7" / "dbs"}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) copied += e.file_size();
    }
  }
  EXPECT_GE(estimate, copied);
}

// However the dry run ends, its scratch folder goes, the installations stay
// as they were, and an error names the real file.
TEST_F(DryRun, EveryEndRemovesTheScratchFolderAndNamesTheRealFiles) {
  // Which operation copies the first legacy company table, counted once.
  SetFileFaultPlan({.record = true});
  ASSERT_EQ(Migrate(Dry()).code, kExitCompleted);
  const std::vector<FileOperation> ops = FileOperations();
  SetFileFaultPlan({});
  uint64_t copy_at = 0;
  fs::path copied_from;
  for (size_t i = 0; i < ops.size() && !copy_at; ++i) {
    if (ops[i].op == FileOp::kCopy && ops[i].to.string().find("/MERKEZ/") != std::string::npos) {
      copy_at = i + 1;
      copied_from = ops[i].to;
    }
  }
  ASSERT_GT(copy_at, 0u);

  const fs::path cash_book = Site() / "v6" / "MERKEZ" / "Lumom.DB";
  std::ifstream holder;  // a BDE program's hold on its directory lock
  auto Hold = [&](const fs::path& dir) {
    std::ofstream(dir / "PDOXUSRS.LCK", std::ios::binary) << "lock";
    holder.open(dir / "PDOXUSRS.LCK", std::ios::binary);
  };
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int code;
    std::string shown;  // in standard error
  } cases[] = {
      {"a copy fails",
       [&] { SetFileFaultPlan({.fail_at = copy_at, .error = std::errc::no_space_on_device}); },
       kExitError,
       "Lumo EX: " + copied_from.string() + ": deneme için geçici klasöre kopyalanamadı"},
      {"an error after the transfer",
       [] { SetBeforeVerifyingHook([] { throw ExplainedError("denetim", "okunamadı"); }); },
       kExitError, "Lumo EX: denetim: okunamadı."},
      // The lock files looked at are the installations' (nobody holds a copy's).
      {"a lock file held in a legacy company", [&] { Hold(Site() / "v6" / "MERKEZ"); }, kExitError,
       "Lumo EX: " + (Site() / "v6" / "MERKEZ").string() + ": bu dizindeki"},
      {"a lock file held in the target", [&] { Hold(Site() / "v7" / "dbs"); }, kExitError,
       "Lumo EX: " + (Site() / "v7" / "dbs").string() + ": bu dizindeki"},
      {"a legacy table is damaged", [&] { fs::resize_file(cash_book, 100); }, kExitError,
       "Lumo EX: " + cash_book.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const Site3 before = Trees();
    const Result dry = Migrate(Dry());
    SetFileFaultPlan({});
    SetBeforeVerifyingHook(nullptr);
    holder.close();
    EXPECT_EQ(dry.code, c.code) << dry.out << dry.err;
    EXPECT_NE(dry.err.find(c.shown), std::string::npos) << dry.err;
    EXPECT_EQ((dry.out + dry.err).find(temp_.string()), std::string::npos) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("\nDeneme bitti: iki kuruluma da hiçbir şey yazılmadı"),
              std::string::npos)
        << dry.out;
    ExpectUnchanged(before);
    ExpectNoScratchLeft();
  }
}

// What only writing would find is found without writing, on the real
// installations, so that a dry run refuses what the real run refuses: a
// legacy folder where columns are due that takes no new entries (a
// read-only share), and a path longer than the system takes.
TEST_F(DryRun, PredictsWhatOnlyWritingWouldFind) {
  const fs::path merkez = Site() / "v6" / "MERKEZ";
  const std::string refusal = "Lumo EX: " + (merkez / "PERSONEL_BILGI.DB").string() + ": " +
                              messages::FillUtf8(messages::kPersonnelCannotWiden, {""});
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "the dry run" : "the real run");
    // The look at whether MERKEZ takes entries, as its run makes it.
    const fs::path counted = dir_ / "counted";
    fs::remove_all(counted);
    fs::copy(Site(), counted, fs::copy_options::recursive);
    std::vector<std::string> args = dry ? Dry() : Real();
    for (std::string& a : args) {
      if (a.starts_with(Site().string())) a = counted.string() + a.substr(Site().string().size());
    }
    SetFileFaultPlan({.record = true});
    Migrate(args);
    const std::vector<FileOperation> ops = FileOperations();
    SetFileFaultPlan({});
    uint64_t probe = 0;
    for (size_t i = 0; i < ops.size() && !probe; ++i) {
      if (ops[i].op == FileOp::kOpen && ops[i].path == counted / "v6" / "MERKEZ") probe = i + 1;
    }
    ASSERT_GT(probe, 0u);
    const Site3 before = Trees();
    SetFileFaultPlan({.fail_at = probe, .error = std::errc::read_only_file_system});
    const Result run = Migrate(dry ? Dry() : Real());
    SetFileFaultPlan({});
    EXPECT_EQ(run.code, kExitError) << run.out << run.err;
    EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::make_error_code(std::errc::read_only_file_system).message()),
              std::string::npos)
        << run.err;
    ExpectUnchanged(before);
    ExpectNoScratchLeft();
  }
}

// A file where the record of an unfinished run is looked for is no record to
// copy: the dry run refuses it as the real run does.
TEST_F(DryRun, PredictsARecordsPlaceTakenByAFile) {
  const fs::path record = Site() / "v7" / fs::path(RunJournal::kDirectoryName);
  std::ofstream(record) << "not a folder";
  const Site3 before = Trees();
  std::string said;
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "the dry run" : "the real run");
    const Result run = Migrate(dry ? Dry() : Real());
    EXPECT_EQ(run.code, kExitError) << run.out << run.err;
    EXPECT_NE(run.err.find("Lumo EX: " + record.string() + ": " +
                           Utf16ToUtf8(messages::kErrorListDirectory)),
              std::string::npos)
        << run.err;
    if (dry) {
      said = run.err;
    } else {
      EXPECT_EQ(run.err, said);
    }
    ExpectUnchanged(before);
    ExpectNoScratchLeft();
  }
}

TEST_F(DryRun, PredictsThatAPathTheRunWouldMakeIsTooLong) {
  // Installations whose own files the system still takes, as deep as that
  // lets them be: the record's copies and the upgrade's work files are not.
  const size_t limit = platform::PathLimitsOf(dir_).path;
  fs::path deep = dir_;
  while (deep.native().size() + 200 < limit - 50) deep /= std::string(199, 'd');
  deep /= std::string(limit - 50 - deep.native().size() - 1, 'e');
  ASSERT_EQ(deep.native().size(), limit - 50);
  fs::create_directories(deep);
  fs::rename(Site(), deep / "s");
  const fs::path site = deep / "s";
  auto args = [&](bool dry) {
    std::vector<std::string> a = dry ? Dry() : Real();
    for (std::string& arg : a) {
      if (arg.starts_with(Site().string()))
        arg = site.string() + arg.substr(Site().string().size());
    }
    return a;
  };
  const Files legacy = Tree(site / "v6"), target = Tree(site / "v7");
  std::string said;
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "the dry run" : "the real run");
    const Result run = Migrate(args(dry));
    EXPECT_EQ(run.code, kExitError) << run.out << run.err;
    const std::string pattern = Utf16ToUtf8(messages::kPathTooLong);
    const size_t at = run.err.find(pattern.substr(pattern.find("…") + std::string("…").size(), 20));
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Lumo EX: " + site.string() + "/"), std::string::npos) << run.err;
    if (dry) {
      said = run.err;
    } else {
      EXPECT_EQ(run.err, said);
    }
    EXPECT_EQ(Changed(legacy, Tree(site / "v6")), std::vector<std::string>{});
    EXPECT_EQ(Changed(target, Tree(site / "v7")), std::vector<std::string>{});
    ExpectNoScratchLeft();
  }
}

// A dry run that was killed leaves its scratch folder; the next dry run
// removes those whose run is gone (their lock free, or, made before the lock
// was, their process not running), never one in use, and never through a
// link.
TEST_F(DryRun, RemovesTheScratchFoldersOfDryRunsThatAreGone) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string prefix = "LumoEX-deneme-";
  const fs::path unlocked = temp_ / (prefix + "77-1");
  const fs::path lockless = temp_ / (prefix + std::to_string(gone) + "-1");
  const fs::path in_use = temp_ / (prefix + std::to_string(getpid()) + "-9");
  const fs::path linked = temp_ / (prefix + "78-1");
  for (const fs::path& d : {unlocked, lockless, in_use}) {
    fs::create_directories(d / "v6");
    std::ofstream(d / "v6" / "Kullanici.DB") << "copy";
  }
  std::ofstream(unlocked / "kilit");
  std::ofstream(in_use / "kilit");
  platform::FileLock::Outcome outcome;
  std::string holder;
  // Held by another process, as a dry run that is still working holds its own.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t working = fork();
  if (working == 0) {
    std::optional<platform::FileLock> lock =
        platform::FileLock::Try(in_use / "kilit", outcome, holder);
    const char ok = lock ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "canary.txt") << "canary";
  fs::create_directory_symlink(outside, linked);

  const Result dry = Migrate(Dry());
  kill(working, SIGKILL);
  waitpid(working, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(dry.code, kExitCompleted) << dry.out << dry.err;
  EXPECT_FALSE(fs::exists(unlocked));
  EXPECT_FALSE(fs::exists(lockless));
  EXPECT_TRUE(fs::exists(in_use / "v6" / "Kullanici.DB"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(outside / "canary.txt"));
  fs::remove_all(in_use);
  fs::remove(linked);
  ExpectNoScratchLeft();
}

TEST(DryRunHelp, TheUsageNamesIt) {
  const Result help = testing::Call(cli::RunProgram, {"migrate", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("migrate --dry-run --legacy DIR --target DIR"), std::string::npos)
      << help.out;
  const Result wrong = Migrate({"--dry-run", "--legacy", "a"});
  EXPECT_EQ(wrong.code, kExitUsage);
  EXPECT_NE(wrong.err.find("--dry-run"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace lumo
