// `lumoex migrate` on sample sites: the exit codes and what the console shows.
#include "cli/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/json_read.h"
#include "migration/company/module_handles.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "sample/sample_site.h"
#include "tables/dataset/dataset.h"
#include "tables/table/restructure.h"
#include "tests/cli/command_call.h"
#include "tests/scratch_dir.h"
#include "tests/table_rows.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

using testing::Result;

// The input stands in for what a user types at the prompts, so a test can answer or refuse each
// question without a terminal.
Result Migrate(const std::vector<std::string>& args, const std::string& input) {
  return testing::Call(MigrateCommand, args, input);
}

// Binary mode keeps the byte order mark and the CRLF line ends, which the report checks compare
// exactly. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a sample site of one company: v6 to migrate from, v7 to migrate into, tablolar
// for the templates, and a password file. Tests that run more than once on a clean site call
// TearDown and SetUp again themselves.
class MigrateCommandTest : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 1;
    options.rows = 2;
    sample::WriteSampleSite(dir_, sample::GenerateSampleSite(options));
    std::ofstream(dir_ / "parola.txt") << "gizli\n";
  }

  // The three roots come first, so their values sit at fixed places: args[1] is the legacy root,
  // args[3] the target and args[5] the templates. Tests overwrite args[1] or args[3] to point
  // elsewhere; an option added in front would break that.
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--legacy",    (dir_ / "v6").string(),
                                     "--target",    (dir_ / "v7").string(),
                                     "--templates", (dir_ / "tablolar").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(MigrateCommandTest, CompletesWithYesAndAPasswordFile) {
  Result o = Migrate(Args({"--yes", "--admin-name", "Yönetici", "--admin-password-file",
                           (dir_ / "parola.txt").string(), "--report"}),
                     "");
  EXPECT_EQ(o.code, kExitCompleted) << o.err;
  EXPECT_NE(o.out.find("Bilgi: İşlem tamamlandı."), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Şirket 1: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Sonuç: Tamamlandı."), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::is_directory(dir_ / "v7" / "dbs" / "1"));
}

#ifndef _WIN32
// A folder whose name is not UTF-8 ("\xFEi", "şi" in code page 1254) is
// migrated into by its own bytes, never into the folder its name would be with
// the bytes replaced by U+FFFD.
TEST_F(MigrateCommandTest, PathArgumentsKeepTheirBytes) {
  // The hex escape ends at the "i", which is not a hex digit, so the name is the single byte FE
  // followed by "i".
  const fs::path target = dir_ / "\xFEi";
  const fs::path replaced = dir_ / "\xEF\xBF\xBDi";
  fs::rename(dir_ / "v7", target);
  // The decoy is a full copy of the target. If the bytes were replaced on the way, the run would
  // find a usable installation there and complete, and only the two directory checks at the end
  // would tell the difference.
  fs::copy(target, replaced, fs::copy_options::recursive);
  std::vector<std::string> args =
      Args({"--yes", "--admin-name", "a", "--admin-password-file", (dir_ / "parola.txt").string()});
  args[3] = target.string();
  Result o = Migrate(args, "");
  EXPECT_EQ(o.code, kExitCompleted) << o.err;
  EXPECT_TRUE(fs::is_directory(target / "dbs" / "1"));
  EXPECT_FALSE(fs::exists(replaced / "dbs" / "1"));
}
#endif

// The two "same root" cases spell v6 differently for source and target: v7/..//v6 under the site
// is v6 again. Comparing the arguments as plain text would let the run migrate an installation
// into itself.
TEST_F(MigrateCommandTest, ExitCodesOfTheOtherEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // One line for each prompt: "Ali\na\nb\n" answers with the name, the password, and a
    // confirmation that differs from it.
    std::string input;
    int code;
    const char* shown;  // in standard error
  } cases[] = {
      {"No at the confirmation", Args({}), "h\n", kExitCancelled, ""},
      {"no administrator typed", Args({"--yes"}), "", kExitCancelled, ""},
      {"passwords differ at the prompt", Args({"--yes"}), "Ali\na\nb\n", kExitCondition,
       "Dikkat: Parola ve Doğrulama eşit değil ! !"},
      {"legacy root missing",
       {"--legacy", (dir_ / "yok").string(), "--target", (dir_ / "v7").string(), "--templates",
        (dir_ / "tablolar").string(), "--yes"},
       "",
       kExitCondition,
       "Dikkat: v6x Dizini Geçersiz !"},
      {"the same root spelled with \".\"",
       {"--legacy", (dir_ / "v6").string(), "--target", (dir_ / "." / "v6").string(), "--templates",
        (dir_ / "tablolar").string(), "--yes"},
       "",
       kExitCondition,
       "Dikkat: Hedef ve Kaynak aynı olamaz !"},
      {"the same root spelled with \"..\" and a doubled separator",
       {"--legacy", (dir_ / "v6").string() + "/", "--target", dir_.string() + "/v7/..//v6",
        "--templates", (dir_ / "tablolar").string(), "--yes"},
       "",
       kExitCondition,
       "Dikkat: Hedef ve Kaynak aynı olamaz !"},
      {"password on the command line", Args({"--admin-password", "x"}), "", kExitUsage,
       "never taken from the command line"},
      {"target missing", {"--legacy", (dir_ / "v6").string()}, "", kExitUsage, "usage"},
      {"unknown option", Args({"--force"}), "", kExitUsage, "--force"},
  };
  // The cases share the one site from SetUp. That works because none of them may leave a company
  // in the target, which the last check of the loop proves for each before the next begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result o = Migrate(c.args, c.input);
    EXPECT_EQ(o.code, c.code) << o.out << o.err;
    EXPECT_NE(o.err.find(c.shown), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "v7" / "dbs" / "1"));
  }
}

// --report-json: the account at every end of the run, a dry run's naming the
// real installations; a file that cannot be written is told on standard
// error and changes nothing else.
TEST_F(MigrateCommandTest, TheJsonAccountIsWrittenAtEveryEnd) {
  const std::string json = (dir_ / "hesap.json").string();
  const std::vector<std::string> admin = {"--yes", "--admin-name", "a", "--admin-password-file",
                                          (dir_ / "parola.txt").string()};
  // Removes the file once it is read, so a later run that writes no account cannot pass on the one
  // before it.
  auto parsed = [&] {
    const cli::Json j = cli::ParseJson(ReadFile(json));
    fs::remove(json);
    return j;
  };
  std::vector<std::string> args = Args({"--yes", "--report-json", json});
  // Replaces the legacy root with a folder that does not exist, which ends the run on a condition
  // before it writes anything: hence "wrote" is false and the company list is empty.
  args[1] = (dir_ / "yok").string();
  Result o = Migrate(args, "");
  EXPECT_EQ(o.code, kExitCondition) << o.err;
  cli::Json j = parsed();
  EXPECT_EQ(j.Find("end")->text, "condition");
  EXPECT_EQ(j.Find("message")->text, "v6x Dizini Geçersiz !");
  EXPECT_FALSE(j.Find("wrote")->boolean);
  EXPECT_EQ(j.Find("companies")->items.size(), 0u);

  args = Args({"--dry-run", "--report-json", json});
  o = Migrate(args, "");
  EXPECT_EQ(o.code, kExitCompleted) << o.err;
  j = parsed();
  EXPECT_TRUE(j.Find("dry_run")->boolean);
  EXPECT_EQ(j.Find("end")->text, "completed");
  // Stops the test here on any other count, since the next line takes the first company by index.
  ASSERT_EQ(j.Find("companies")->items.size(), 1u);
  const cli::Json& company = j.Find("companies")->items[0];
  EXPECT_TRUE(company.Find("legacy_dir")->text.starts_with((dir_ / "v6").string()))
      << company.Find("legacy_dir")->text;
  EXPECT_TRUE(company.Find("modules")->items.at(1).Find("check")->Find("checked")->boolean);
  EXPECT_FALSE(fs::exists(dir_ / "v7" / "dbs" / "1"));

  // The real run comes last because it fills the target; a target that already holds companies is
  // refused, so neither of the runs above could follow it.
  args = Args(admin);
  args.insert(args.end(), {"--report-json", (dir_ / "yok" / "hesap.json").string()});
  o = Migrate(args, "");
  EXPECT_EQ(o.code, kExitCompleted) << o.err;
  // The migration itself still completes with its usual code. The message names the work file,
  // hesap.json.yaziliyor, because that is the path that failed, and the missing folder is not
  // created to make room for it.
  EXPECT_NE(o.err.find("lumoex migrate: aktarım raporu yazılamadı: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("hesap.json.yaziliyor"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "yok"));
}

TEST_F(MigrateCommandTest, AnErrorEndsWithCodeTwo) {
  // Leaves the template list with two blank lines and no table name, which the run reports as an
  // error, not as a condition the user can correct at a prompt.
  std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::trunc) << "\n\n";
  Result o = Migrate(
      Args({"--yes", "--admin-name", "a", "--admin-password-file", (dir_ / "parola.txt").string()}),
      "");
  EXPECT_EQ(o.code, kExitError);
  EXPECT_NE(o.err.find("Lumo EX: "), std::string::npos) << o.err;
}

// The report files in the target root, by name.
std::vector<fs::path> ReportFiles(const fs::path& target) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(target)) {
    // Matches on the prefix alone, so a report's work file left behind (the same name with
    // .yaziliyor added) would be counted too and break the expected number of reports.
    if (entry.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) {
      files.push_back(entry.path());
    }
  }
  return files;
}

using testing::CountRows;

TEST_F(MigrateCommandTest, EveryEndAfterTheFirstWriteLeavesAReport) {
  const std::string password = (dir_ / "parola.txt").string();
  struct Case {
    const char* what;
    // Runs after the site is rebuilt and before the migration, to put the site into the state the
    // case needs.
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* end;  // the report's "Sonuç:" line; nullptr: no report
  } cases[] = {
      {"completed", [] {}, Args({"--yes", "--admin-name", "a", "--admin-password-file", password}),
       "", kExitCompleted, "Sonuç: Tamamlandı.\r\n"},
      {"failed while widening a personnel table",
       [&] {
         // The second company's personnel table lacks a column.
         fs::remove_all(dir_ / "v6");
         sample::SiteOptions options;
         options.companies = 2;
         options.rows = 2;
         // The two-company site is written aside and only its v6 is moved into place, so the
         // target, the templates and the password file from SetUp stay as they are.
         sample::WriteSampleSite(dir_ / "again", sample::GenerateSampleSite(options));
         fs::rename(dir_ / "again" / "v6", dir_ / "v6");
         // Fails the widening while rows are being copied, in the middle of the work. The
         // exception's text is looked for in the report below.
         SetRestructureStepHook([](const std::string& step) {
           if (step == "copy row") throw std::runtime_error("disk dolu");
         });
       },
       Args({"--yes", "--admin-name", "a", "--admin-password-file", password}), "", kExitError,
       "Sonuç: Hata: "},
      {"cancelled at the administrator", [] {}, Args({"--yes"}), "", kExitCancelled,
       "Sonuç: İptal edildi"},
      {"refused before the first write",
       [&] { std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::trunc) << "\n\n"; },
       Args({"--yes", "--admin-name", "a", "--admin-password-file", password}), "", kExitError,
       nullptr},
      {"declined", [] {}, Args({}), "h\n", kExitCancelled, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a clean site, since the one before may have migrated into it. The arguments
    // were built before the loop, so this relies on the new scratch folder having the same path as
    // the old.
    TearDown();
    SetUp();
    c.prepare();
    Result o = Migrate(c.args, c.input);
    // The hook outlives the run. It is cleared before any assertion can leave the test, or later
    // migrations would fail at the same step.
    SetRestructureStepHook(nullptr);
    EXPECT_EQ(o.code, c.code) << o.out << o.err;
    EXPECT_EQ(o.err.find("lumoex migrate:"), std::string::npos) << o.err;
    const std::vector<fs::path> reports = ReportFiles(dir_ / "v7");
    if (!c.end) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    const std::string name = reports[0].filename().string();
    // The fixed length makes the indexing below valid. The prefix takes 22 characters, so the date
    // fills 22 to 29, the dash is at 30, the time fills 31 to 36, and ".txt" ends the name at 41
    // characters.
    ASSERT_EQ(name.size(), std::string("LumoEX-aktarim-raporu-YYYYMMDD-HHMMSS.txt").size());
    for (size_t k : {22u, 23u, 29u, 31u, 36u}) EXPECT_TRUE(std::isdigit(name[k])) << name;
    EXPECT_EQ(name[30], '-');
    EXPECT_TRUE(name.ends_with(".txt"));
    const std::string text = ReadFile(reports[0]);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBFLumo EX aktarım raporu\r\n")) << text;
    EXPECT_NE(text.find(c.end), std::string::npos) << text;
    EXPECT_NE(text.find("Eski kurulum (v6): " + (dir_ / "v6").string()), std::string::npos);
    if (c.code == kExitError) {
      EXPECT_NE(text.find("disk dolu"), std::string::npos) << text;
      // The error's last line names the report.
      EXPECT_TRUE(o.err.ends_with("\r\nRapor: " + reports[0].string() + "\n")) << o.err;
    }
    if (c.code == kExitCancelled) {
      // Vazgeç: the target put back, the report named.
      EXPECT_NE(o.out.find("Bilgi: Aktarım iptal edildi; v7x kurulumu aktarımdan önceki haline "
                           "geri getirildi."),
                std::string::npos)
          << o.out;
      EXPECT_NE(o.out.find("\r\nRapor: " + reports[0].string() + "\n"), std::string::npos) << o.out;
    }
    if (c.code != kExitCompleted) continue;

    // Every module line's written count is what the target table holds.
    const fs::path company = dir_ / "v7" / "dbs" / "1";
    int modules = 0;
    // Characters, not bytes: the columns must line up on the screen.
    auto width = [](const std::string& s) {
      // Counts the bytes that do not continue a UTF-8 character, those whose top two bits are not
      // 10. "ş" is C5 9F: C5 counts, 9F does not, so the width is 1.
      return std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; });
    };
    // No line has this width, so a module line that came before the header would fail the
    // comparison.
    std::ptrdiff_t header_width = -1;
    std::istringstream lines(text);
    // Splitting at "\n" leaves the "\r" on header and module lines alike, so it adds the same to
    // both widths.
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("  Tablo ")) header_width = width(line);
      std::istringstream fields(line);
      std::string legacy, arrow, target;
      int read = -1, written = -1, left = -1;
      // A module line is recognised by its shape: name, arrow, name, three numbers. "A.DB -> B.DB
      // 5 3 2" reads as 5 read, 3 written and 2 left, and 5 - 3 = 2 holds. Any other line fails to
      // parse and is passed over.
      if (!(fields >> legacy >> arrow >> target >> read >> written >> left) || arrow != "->") {
        continue;
      }
      SCOPED_TRACE(target);
      ++modules;
      EXPECT_EQ(width(line), header_width) << "columns out of line";
      EXPECT_EQ(written, CountRows(company, target));
      EXPECT_EQ(read - written, left);
    }
    // Without this count, a changed line format that parsed nowhere would skip all the checks
    // above and still pass.
    EXPECT_EQ(modules, 10);
    EXPECT_NE(text.find("Şirket 1: "), std::string::npos);
    EXPECT_NE(text.find("Yönetici hesabı oluşturuldu: a"), std::string::npos);
  }
}

// Without a terminal the console names each company once as it begins; with
// one it rewrites a single line with the table and its rows read so far.
TEST_F(MigrateCommandTest, ProgressOneLinePerCompanyOrALiveLine) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "lines");
    // The first round fills the target, so the second needs a fresh site.
    TearDown();
    SetUp();
    ConsoleOptions options;
    options.assume_yes = true;
    options.admin_name = u"a";
    options.admin_password = u"p";
    // Set directly, because the streams here are temporary files and not a terminal; this is how
    // the test reaches the live form at all.
    options.live_progress = live;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ConsoleUi ui(options, stdin, out, err);
    ModuleHandles h;
    const RunResult result =
        RunMigration(h, ui,
                     {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
                      TextFromPath(dir_ / "tablolar") + u"/"});
    const std::string o = testing::ReadAndClose(out), e = testing::ReadAndClose(err);
    ASSERT_EQ(result.end, RunEnd::kCompleted) << o << e;
    ASSERT_EQ(result.account.companies.size(), 1u);
    const CompanyAccount& company = result.account.companies[0];
    const std::string line = "Şirket 1: " + company.name;
    if (!live) {
      EXPECT_NE(o.find("\n" + line + "\n"), std::string::npos) << o;
      EXPECT_EQ(e, "");
      continue;
    }
    // The live line belongs to standard error, so standard output must stay free of it and can be
    // redirected without progress in it.
    EXPECT_EQ(o.find(line), std::string::npos) << o;
    for (const ModuleAccount& m : company.modules) {
      // A table without rows has no first row to show.
      if (m.read == 0) continue;
      // The first row of every table read is shown.
      EXPECT_NE(e.find("\r" + line + ", " + m.legacy_table + ": 1 satır\x1b[K"), std::string::npos)
          << e;
    }
    // The last live line is cleared and then ended, so that whatever is printed next starts on a
    // line of its own.
    EXPECT_TRUE(e.ends_with("\x1b[K\n")) << e;
  }
}

TEST(LumoexProgram, VersionAndEveryCommandsHelp) {
  testing::Result v = testing::Call(cli::RunProgram, {"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, std::string("lumoex ") + LUMOEX_VERSION_TEXT + "\n");
  for (const char* command : {"dump", "check", "create", "insert", "migrate", "sample"}) {
    SCOPED_TRACE(command);
    testing::Result o = testing::Call(cli::RunProgram, {command, "--help"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with(std::string("usage: lumoex ") + command + " ")) << o.out;
    EXPECT_EQ(o.err, "");
  }
  // An unknown command stays a usage error even when help is asked for.
  EXPECT_EQ(testing::Call(cli::RunProgram, {"nosuch", "--help"}).code, 64);
}

}  // namespace
}  // namespace lumo
