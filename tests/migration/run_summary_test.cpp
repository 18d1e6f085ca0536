// What the technician reads at the end: the summary's figures are the
// report's, its lines say what the report says; and the dry run, in the
// run's own code, under any user interface.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/report/run_summary.h"
#include "migration/run/dry_run.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "sample/sample_site.h"
#include "tables/format/codepage.h"
#include "tests/migration/scripted_ui.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUi;

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// The figures as the report's text gives them, read from its lines.
struct ReportFigures {
  // Stays -1 when the report has no such line, so a missing line can't pass for a run that moved 0
  // companies.
  int companies_moved = -1;                    // "Aktarılan şirket: N"
  std::vector<std::string> passed_over;        // "Aktarılmayan şirket: NAME (why)"
  int64_t rows_written = 0;                    // the "yazılan" column of every module line
  // Keyed by the reason alone, so rows left behind for the same reason in several tables or
  // companies add up to one figure, and the map's size is the number of different reasons.
  std::map<std::string, int64_t> left_behind;  // "aktarılmadı: N satır, why"
};

// Tries each line of the report against four patterns and passes over lines that fit none. The
// texts must match the report's wording to the letter, leading blanks included, since the figures
// come from the finished text and not from the RunResult.
ReportFigures ReadFigures(const std::string& report) {
  const std::string moved = "Aktarılan şirket: ", passed_over = "Aktarılmayan şirket: ",
                    left = "      aktarılmadı: ", rows = " satır, ";
  ReportFigures f;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(moved)) f.companies_moved = std::stoi(line.substr(moved.size()));
    if (line.starts_with(passed_over)) f.passed_over.push_back(line.substr(passed_over.size()));
    if (line.starts_with(left)) {
      // For "      aktarılmadı: 12 satır, NEDEN (örnek ...", at is the place just after 12 and why
      // is where NEDEN starts. Without " (örnek" the find gives npos, and substr then takes the
      // rest of the line.
      const size_t at = line.find(rows);
      const size_t why = at + rows.size();
      f.left_behind[line.substr(why, line.find(" (örnek") - why)] +=
          std::stoll(line.substr(left.size(), at - left.size()));
    }
    // A new stream for each line, so that a line that fails to parse leaves no error state for the
    // next one.
    std::istringstream fields(line);
    std::string legacy, arrow, target;
    int64_t read = 0, written = 0, kept = 0;
    // "  A.DB -> B.DB 8 7 1" adds 7. A left-behind line also starts with blanks, but there the
    // number falls in arrow's place and a word in target's, so it adds nothing. Table names must
    // hold no blanks, or the columns shift and the line isn't counted.
    if (line.starts_with("  ") &&
        (fields >> legacy >> arrow >> target >> read >> written >> kept) && arrow == "->") {
      f.rows_written += written;
    }
  }
  return f;
}

// The text must lie within one line of the summary. Callers that start it with four blanks also
// check that the entry is indented.
bool Has(const RunSummary& s, const std::string& text) {
  return std::any_of(s.lines.begin(), s.lines.end(), [&](const std::u16string& l) {
    return Utf8(l).find(text) != std::string::npos;
  });
}

std::string Joined(const RunSummary& s) {
  std::string text;
  for (const std::u16string& l : s.lines) text += Utf8(l) + "\n";
  return text;
}

class RunSummaryTest : public testing::ScratchDir {
 protected:
  // The generated site is kept in site_ after it is written, because the tests look up names and
  // counts in it and one of them writes the same site a second time.
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 2;
    options.rows = 3;
    options.first_personnel_shape = 3;
    site_ = sample::GenerateSampleSite(options);
    sample::WriteSampleSite(dir_, site_);
  }
  RunRequest Request() const {
    return {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
            TextFromPath(dir_ / "tablolar") + u"/"};
  }
  RunResult Run(ScriptedUi& ui) {
    ModuleHandles h;
    // A default administrator is supplied unless the test has queued an entry of its own, so a
    // test of Vazgeç must fill admin_entries before it calls Run. The password is given twice
    // alike.
    if (ui.admin_entries.empty()) ui.admin_entries.push_back({true, u"Yönetici", u"p", u"p"});
    return RunMigration(h, ui, Request());
  }

  sample::SampleSite site_;
};

// A site with companies passed over and rows left behind of both kinds: the
// summary's counts are the report's, read from its lines, and each company
// passed over and each kind of row left behind is named in the report's
// words.
TEST_F(RunSummaryTest, FiguresAreTheReportsAndSayWhy) {
  ScriptedUi ui;
  const RunResult result = Run(ui);
  ASSERT_EQ(result.end, RunEnd::kCompleted) << ui.log.back();
  // Report text and summary are both made from the same result, so a difference between them lies
  // in how one of the two counts or words it.
  const ReportFigures report = ReadFigures(FormatRunReport(Request(), result));
  ASSERT_GE(report.passed_over.size(), 2u);
  // Every kind of row left behind must occur in this site; otherwise the loop below would leave a
  // kind unchecked.
  ASSERT_EQ(report.left_behind.size(), kLeftBehindKinds);

  const RunSummary s = SummarizeRun(result);
  SCOPED_TRACE(Joined(s));
  EXPECT_EQ(Utf8(s.title), "Aktarım Özeti");
  EXPECT_EQ(s.companies_moved, report.companies_moved);
  EXPECT_EQ(s.companies_passed_over, int(report.passed_over.size()));
  EXPECT_EQ(s.rows_moved, report.rows_written);
  int64_t left = 0;
  for (const auto& [why, rows] : report.left_behind) {
    left += rows;
    // The summary shows its figures through messages::Grouped, so the plain number read from the
    // report goes through it too before the texts are compared.
    EXPECT_TRUE(Has(s, "    " + why + ": " + Utf8(messages::Grouped(uint64_t(rows))))) << why;
  }
  EXPECT_EQ(s.rows_left_behind, left);
  EXPECT_GT(left, 0);
  for (const std::string& p : report.passed_over) {
    // "NAME (why)" in the report, "NAME: why" in the summary.
    const size_t open = p.rfind(" (");
    // For "ABC (neden)" open is 3 and the size 11, so the reason is the 11 - 3 - 3 = 5 characters
    // from place 5: "neden". Searching from the end keeps a company name that itself holds " (" in
    // one piece.
    EXPECT_TRUE(Has(s, "    " + p.substr(0, open) + ": " + p.substr(open + 2, p.size() - open - 3)))
        << p;
  }
  EXPECT_EQ(Utf8(s.lines.front()), "Aktarım tamamlandı.");
  EXPECT_TRUE(Has(s, "Aktarılan şirket: " + std::to_string(report.companies_moved)));
  EXPECT_TRUE(Has(s, "Aktarılan satır: " + Utf8(messages::Grouped(uint64_t(s.rows_moved)))));
  EXPECT_TRUE(Has(s, "Yönetici hesabı oluşturuldu: " + result.account.administrator_name));
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(result.account.upgraded.empty());
  for (const UpgradedTable& u : result.account.upgraded) {
    EXPECT_TRUE(Has(s, "Sütun eklenen v6x personel tablosu: " + u.table.string() + " (TCNO, SSK)"));
  }
  EXPECT_EQ(s.report_file, result.report_file);
  EXPECT_EQ(Utf8(s.lines.back()), "Rapor: " + result.report_file.string());
  // Each entry stands for one line. A line break inside one would show as two lines that the list
  // counts as one.
  for (const std::u16string& l : s.lines) {
    EXPECT_EQ(l.find_first_of(u"\r\n"), std::u16string::npos) << Utf8(l);
  }
}

// The ends short of completion say how the run ended and what became of the
// target; a completion that moved no company says so, and why.
TEST_F(RunSummaryTest, EveryEndSaysHowItEndedAndWhatBecameOfTheTarget) {
  {
    SCOPED_TRACE("Vazgeç");
    ScriptedUi ui;
    // The false marks the dialog as given up. Being in the queue, this entry also keeps Run from
    // adding its default administrator.
    ui.admin_entries.push_back({false, {}, {}, {}});
    const RunResult result = Run(ui);
    ASSERT_EQ(result.end, RunEnd::kCancelled);
    const RunSummary s = SummarizeRun(result);
    SCOPED_TRACE(Joined(s));
    EXPECT_EQ(Utf8(s.lines.at(0)), "Aktarım iptal edildi: yönetici hesabı girilmedi.");
    EXPECT_TRUE(Utf8(s.lines.at(1)).starts_with("Yeni kurulum aktarımdan önceki haline geri"));
    EXPECT_TRUE(Has(s, "Yönetici hesabı oluşturulmadı."));
    EXPECT_EQ(s.companies_moved, 0);
    // A cancelled run still leaves a report file and names it last, unlike the two ends below,
    // which come before the first write.
    EXPECT_EQ(Utf8(s.lines.back()), "Rapor: " + result.report_file.string());
  }
  {
    SCOPED_TRACE("No at the confirmation");
    ScriptedUi ui;
    ui.confirm_answer = message_box::kIdNo;
    const RunSummary s = SummarizeRun(Run(ui));
    // The whole list is compared, so an extra line about a report or an account would fail here.
    EXPECT_EQ(s.lines, (std::vector<std::u16string>{u"Aktarım başlamadı: onay verilmedi.",
                                                    u"İki kuruluma da hiçbir şey yazılmadı."}));
    EXPECT_TRUE(s.report_file.empty());
  }
  {
    SCOPED_TRACE("a refusal before the first write");
    // The blocks share one site on disk and their order counts: the two runs above left the
    // installations fit for another run, while this removal spoils the legacy one for any block
    // after it.
    fs::remove(sample::CompanyDirectory(dir_ / "v6", site_.companies.at(0).name) / "banka.DB");
    ScriptedUi ui;
    const RunResult result = Run(ui);
    ASSERT_EQ(result.end, RunEnd::kRefused);
    const RunSummary s = SummarizeRun(result);
    SCOPED_TRACE(Joined(s));
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_TRUE(Utf8(s.lines[0]).starts_with("Aktarım ilk yazmadan önceki denetimlerde durdu: "));
    EXPECT_NE(Utf8(s.lines[0]).find("banka.DB"), std::string::npos);
    EXPECT_EQ(Utf8(s.lines[1]), "İki kuruluma da hiçbir şey yazılmadı.");
  }
  {
    SCOPED_TRACE("a completion that moved no company");
    // Starts again from the site in memory, since the block above took banka.DB away.
    fs::remove_all(dir_);
    sample::WriteSampleSite(dir_, site_);
    // With an empty liste.txt the run still ends as kCompleted but moves nobody: each row of the
    // company list is counted as passed over, with kNoTemplates among the reasons.
    std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::trunc | std::ios::binary) << "";
    ScriptedUi ui;
    const RunResult result = Run(ui);
    ASSERT_EQ(result.end, RunEnd::kCompleted);
    // The completion is said with the warning icon, not the information one.
    ASSERT_FALSE(ui.log.empty());
    EXPECT_EQ(ui.log.back(), "box Bilgi " + std::to_string(message_box::kWarningOk) + ":" +
                                 Utf16ToUtf8(messages::kCompleted));
    const RunSummary s = SummarizeRun(result);
    SCOPED_TRACE(Joined(s));
    EXPECT_EQ(Utf8(s.lines.at(1)),
              "Hiçbir şirket aktarılmadı: şirket listesindeki " +
                  std::to_string(site_.company_list.rows.size()) +
                  " şirketin hiçbiri aktarılabilir değil (nedenleri aşağıda).");
    EXPECT_EQ(s.companies_passed_over, int(site_.company_list.rows.size()));
    EXPECT_TRUE(Has(s, Utf8(u": ") + PassOverText(PassOverReason::kNoTemplates)));
  }
}

// The dry run under any user interface: nothing asked, no completion shown,
// the report and the summary naming the real installations, the scratch
// folder gone, the installations as they were.
TEST_F(RunSummaryTest, TheDryRunAsksNothingAndNamesTheRealInstallations) {
  // TMPDIR points inside the test's own directory, so the scratch folder's path can be searched
  // for in the texts and its removal checked.
  const fs::path temp = dir_ / "temp";
  fs::create_directories(temp);
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate what getenv returned. The pointer is used
  // later just to tell an unset TMPDIR from an empty one.
  const std::string old_tmpdir = old ? old : "";
  setenv("TMPDIR", temp.c_str(), 1);
  // Taken after temp is made, so that the folder itself doesn't count as a change at the end.
  const testing::Files before = testing::Snapshot(dir_);
  ScriptedUi ui;
  std::string json_text;
  const DryRunOutcome outcome =
      DryRunMigration(Request(), ui, [&](const RunResult& result, const auto& real) {
        // The run works on a scratch copy, so its target_dir lies there; real turns such a path
        // into the one in the installation, here v7/dbs/1.
        json_text = real(result.account.companies.at(0).target_dir.string());
      });
  // Put back before the checks, so that later tests in this process don't inherit the folder. A
  // variable that wasn't set is removed again, not set to empty.
  if (old) {
    setenv("TMPDIR", old_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(outcome.result.end, RunEnd::kCompleted);
  EXPECT_TRUE(outcome.result.dry_run);
  // No administrator entry was queued for this ui, as the test doesn't go through Run; the log
  // must stay empty even so.
  EXPECT_EQ(ui.log, std::vector<std::string>{}) << "asked or shown";
  EXPECT_EQ(json_text, (dir_ / "v7" / "dbs" / "1").string());
  EXPECT_TRUE(
      outcome.report.starts_with("Lumo EX aktarım raporu (Deneme: hiçbir şey yazılmadı)\n"));
  EXPECT_NE(outcome.report.find((dir_ / "v6").string()), std::string::npos);
  EXPECT_EQ(outcome.report.find(temp.string()), std::string::npos) << outcome.report;
  EXPECT_EQ(Utf8(outcome.summary.title), "Deneme Özeti");
  EXPECT_TRUE(outcome.summary.report_file.empty());
  const std::string summary = Joined(outcome.summary);
  EXPECT_EQ(summary.find(temp.string()), std::string::npos) << summary;
  // The dry run says "eklenecek", will be added, where the real run's summary says "eklenen", and
  // it names the table by its real path.
  EXPECT_NE(summary.find("Sütun eklenecek v6x personel tablosu: " + (dir_ / "v6").string()),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(Utf8(u"Yönetici hesabı: yeni kurulumda kullanıcı yok")),
            std::string::npos);
  EXPECT_EQ(outcome.summary.companies_moved, ReadFigures(outcome.report).companies_moved);
  EXPECT_EQ(outcome.last_line, messages::kDryRunCompleted);
  EXPECT_EQ(outcome.scratch_error, "");
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_EQ(testing::Changed(before, testing::Snapshot(dir_)), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumo
