// Links in the installations: the technician's own (a company folder or a
// table on another disk) are read through, and written where the run writes,
// by the real run and the dry run alike; a link where one of the run's own
// files or folders should be is refused, naming it. Nothing outside the two
// installations and the dry run's scratch folder ever changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/migrate.h"
#include "migration/report/messages.h"
#include "migration/run/run_journal.h"
#include "sample/sample_site.h"
#include "tables/format/codepage.h"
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

// Every file, directory and link of a tree (links as what they name).
Files Tree(const fs::path& dir) {
  Files files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      files[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      files[name] = "<directory>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

// The companies and modules a report tells, the lines a dry run and the
// real run after it share.
std::vector<std::string> Figures(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Şirket ") || line.starts_with("Aktarılan şirket") ||
        line.starts_with("  Lumom.DB") || line.starts_with("  PERSONEL")) {
      lines.push_back(line);
    }
  }
  return lines;
}

class Links : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 2;
    options.rows = 2;
    options.first_personnel_shape = 3;  // MERKEZ's personnel table gets both columns
    sample::WriteSampleSite(Site(), options);
    std::ofstream(dir_ / "parola.txt") << "gizli\n";
    // What lies outside both installations: a folder a link may lead to.
    outside_ = dir_ / "outside";
    fs::create_directories(outside_ / "sub");
    std::ofstream(outside_ / "canary.txt") << "canary";
    std::ofstream(outside_ / "sub" / "deep.DB") << "deep";
    temp_ = dir_ / "temp";
    fs::create_directories(temp_);
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    ScratchDir::TearDown();
  }

  fs::path Site() const { return dir_ / "site"; }
  std::vector<std::string> Args(bool dry) const {
    std::vector<std::string> args = {"--legacy",    (Site() / "v6").string(),
                                     "--target",    (Site() / "v7").string(),
                                     "--templates", (Site() / "tablolar").string()};
    if (dry) {
      args.insert(args.begin(), "--dry-run");
    } else {
      for (const char* a : {"--yes", "--admin-name", "Yönetici", "--admin-password-file"}) {
        args.push_back(a);
      }
      args.push_back((dir_ / "parola.txt").string());
    }
    return args;
  }
  std::string Report() const {
    for (const auto& e : fs::directory_iterator(Site() / "v7")) {
      if (testing::IsRunReport(e.path().filename().string())) {
        std::ifstream in(e.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return {};
  }

  fs::path outside_, temp_;
};

TEST_F(Links, ACompanyFolderOrATableThatIsALinkIsReadThroughAndTheDryRunSaysSo) {
  // MERKEZ lives on "another disk", and ŞUBE İZMİR's cash book too.
  const fs::path merkez = Site() / "v6" / "MERKEZ";
  fs::rename(merkez, outside_ / "MERKEZ");
  fs::create_directory_symlink(outside_ / "MERKEZ", merkez);
  const fs::path cash_book = Site() / "v6" / "ŞUBE İZMİR" / "Lumom.DB";
  fs::rename(cash_book, outside_ / "Lumom.DB");
  fs::create_symlink(outside_ / "Lumom.DB", cash_book);
  const Files outside = Tree(outside_), legacy = Tree(Site() / "v6"), target = Tree(Site() / "v7");

  const Result dry = Migrate(Args(true));
  ASSERT_EQ(dry.code, kExitCompleted) << dry.out << dry.err;
  EXPECT_EQ(Changed(outside, Tree(outside_)), std::vector<std::string>{});
  EXPECT_EQ(Changed(legacy, Tree(Site() / "v6")), std::vector<std::string>{});
  EXPECT_EQ(Changed(target, Tree(Site() / "v7")), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(temp_));

  const Result real = Migrate(Args(false));
  ASSERT_EQ(real.code, kExitCompleted) << real.out << real.err;
  const std::vector<std::string> figures = Figures(Report());
  ASSERT_FALSE(figures.empty());
  EXPECT_NE(std::find(figures.begin(), figures.end(), "Aktarılan şirket: 2"), figures.end());
  EXPECT_EQ(Figures(dry.out.substr(dry.out.find("\nLumo EX aktarım raporu"))), figures);
  // The links are still links, and the one change to the legacy installation
  // was made where the linked company lives.
  EXPECT_TRUE(fs::is_symlink(merkez));
  EXPECT_TRUE(fs::is_symlink(cash_book));
  for (const std::string& changed : Changed(outside, Tree(outside_))) {
    EXPECT_TRUE(changed.starts_with("MERKEZ/PERSONEL_BILGI.")) << changed;
  }
  EXPECT_EQ(Tree(outside_)["canary.txt"], "canary");
}

TEST_F(Links, ALinkWhereTheRunsOwnFileOrFolderShouldBeIsRefusedNamingIt) {
  const std::string pattern = Utf16ToUtf8(messages::kOwnPathIsLink);
  const std::string refusal = pattern.substr(0, pattern.find("…"));
  struct Case {
    const char* what;
    fs::path link;
    fs::path to;
  };
  const fs::path v7 = Site() / "v7";
  const Case cases[] = {
      {"the record's folder", v7 / "LumoEX-yarim-kalan-aktarim", outside_},
      {"the folder a record is made in", v7 / "LumoEX-yarim-kalan-aktarim.hazirlaniyor", outside_},
      {"a report's work file", v7 / "LumoEX-aktarim-raporu-20270101-101010.txt.yaziliyor",
       outside_ / "canary.txt"},
      {"the personnel upgrade's work folder",
       Site() / "v6" / "MERKEZ" / ".PERSONEL_BILGI.DB.restructure", outside_},
  };
  for (const Case& c : cases) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", a dry run" : ", a real run"));
      fs::create_symlink(c.to, c.link);
      const Files outside = Tree(outside_), site = Tree(Site());
      const Result run = Migrate(Args(dry));
      EXPECT_EQ(run.code, kExitError) << run.out << run.err;
      EXPECT_NE(run.err.find(c.link.string() + ": " + refusal), std::string::npos) << run.err;
      EXPECT_EQ(Changed(outside, Tree(outside_)), std::vector<std::string>{});
      EXPECT_EQ(Changed(site, Tree(Site())), std::vector<std::string>{});
      EXPECT_TRUE(fs::is_empty(temp_));
      fs::remove(c.link);
    }
  }
}

// The record of a killed run names a company folder it made; that folder is
// a link now. Undoing the run removes the link, never what it leads to.
TEST_F(Links, UndoingARunNeverEmptiesAFolderALinkLeadsTo) {
  const fs::path v7 = Site() / "v7";
  RunJournal record = RunJournal::Begin(
      v7, v7 / "dbs", {"01.01.2027 10:00:00", "KASA", "42", (Site() / "v6").string()});
  record.WillCreate(v7 / "dbs" / "1");
  fs::create_directory_symlink(outside_, v7 / "dbs" / "1");
  const Files outside = Tree(outside_);
  const Result real = Migrate(Args(false));
  ASSERT_EQ(real.code, kExitCompleted) << real.out << real.err;
  EXPECT_EQ(Changed(outside, Tree(outside_)), std::vector<std::string>{});
  EXPECT_FALSE(fs::is_symlink(v7 / "dbs" / "1"));
  EXPECT_TRUE(fs::is_directory(v7 / "dbs" / "1"));  // the company made anew
}

}  // namespace
}  // namespace lumo
