// End-to-end tests of the window while a run works on its own thread: the
// window answering and drawing the run's progress (held in the middle of its
// company tables by the program's test hook), the summary at the end, the dry
// run of "Önce Dene", another try in the same window after an error, and the
// running look that stays when the target could not be put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "tests/app/run_helpers.h"
#include "tests/app/site_helpers.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"
#include "tests/tree_snapshot.h"

namespace lumo::gui_test {
namespace {

namespace fs = std::filesystem;
namespace ids = lumo::app::ids;

struct Bar {
  int position = -1, low = -1, high = -1;
};

Bar ProgressBar(WineSession& s) {
  Bar bar;
  const Reply r = s.Send({"progress", "main", std::to_string(ids::kProgressBar)});
  EXPECT_TRUE(r.ok && !r.records.empty() && r.records[0].size() == 4) << r.error;
  if (r.ok && !r.records.empty() && r.records[0].size() == 4) {
    bar.position = std::stoi(r.records[0][1]);
    bar.low = std::stoi(r.records[0][2]);
    bar.high = std::stoi(r.records[0][3]);
  }
  return bar;
}

// How long a ping or a repaint took, in milliseconds; -1 when it failed.
double Elapsed(const Reply& r) {
  return r.ok && !r.records.empty() && r.records[0].size() == 2 ? std::stod(r.records[0][1]) : -1;
}

// A figure as the summary writes it ("12.288"), as a number; -1 when there is none.
int64_t Figure(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = at + label.size(); i < text.size() && (std::isdigit(text[i]) || text[i] == '.');
       ++i) {
    if (text[i] != '.') digits += text[i];
  }
  return digits.empty() ? -1 : std::stoll(digits);
}

// What a run's report (migration/report/run_report.cpp) says it moved: the
// companies moved and passed over, and per module the rows written and left.
struct ReportFigures {
  int64_t companies_moved = -1, companies_passed_over = 0, rows_moved = 0, rows_left_behind = 0;
};

ReportFigures FiguresOfTheReport(const fs::path& target_root) {
  ReportFigures f;
  fs::path report;
  for (const auto& e : fs::directory_iterator(target_root)) {
    if (e.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) report = e.path();
  }
  EXPECT_FALSE(report.empty()) << "no report in " << target_root;
  std::ifstream in(report, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Aktarılan şirket: ")) f.companies_moved = std::stoll(line.substr(19));
    if (line.starts_with("Aktarılmayan şirket: ")) ++f.companies_passed_over;
    // "  legacy -> target   read written left"
    if (line.find(" -> ") == std::string::npos) continue;
    std::vector<int64_t> numbers;
    size_t end = line.size();
    while (numbers.size() < 3) {
      const size_t start = line.find_last_of(' ', end - 1);
      numbers.push_back(std::stoll(line.substr(start + 1, end - start - 1)));
      end = line.find_last_not_of(' ', start);
      ++end;
    }
    f.rows_left_behind += numbers[0];
    f.rows_moved += numbers[1];
  }
  return f;
}

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The run works on a thread of its own. Held by the test hook in the middle
// of a company table, the window answers a message at once, repaints what was
// invalidated and shows on its bar the point the run stands at; at every hold
// the bar is within 5% of it, never going back, full at the end. A folder
// browser opened during the run holds nothing up (the completion comes while
// it is open), and the folder chosen in it changes the box, not the run. The
// summary says what the report says.
TEST(WindowRun, AnswersAndShowsProgressWhileTheRunWorks) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site", " --companies 5");
  const fs::path elsewhere = fs::path(s.scratch_dir()) / "elsewhere";
  fs::create_directories(elsewhere);
  Holds holds(fs::path(s.scratch_dir()) / "holds");
  s.Launch(site.exe, {holds.Environment()});
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  StartConfirmed(s);
  FillAdministrator(s, "Yönetici", "gizli Şifre", "gizli Şifre");
  Press(s, ids::kAdminOkButton);

  const Holds::Hold first = holds.Next(20000);
  ASSERT_NE(first.number, 0) << "the run was not held in a company table";
  const Reply pinged = s.Send({"ping", "main", "1000"});
  const Reply repainted = s.Send({"repaint", "main", "1000"});
  const double ping = Elapsed(pinged), repaint = Elapsed(repainted);
  std::cout << "[ measured ] while the run is held: WM_NULL answered in " << ping
            << " ms, repainted in " << repaint << " ms\n";
  EXPECT_GE(ping, 0) << "no answer within a second: " << pinged.error;
  EXPECT_GE(repaint, 0) << "not repainted within a second: " << repainted.error;
  const Bar bar = ProgressBar(s);
  EXPECT_EQ(bar.low, 0);
  EXPECT_EQ(bar.high, 1000);
  EXPECT_GT(bar.position, 0);
  EXPECT_LT(bar.position, 1000);
  ExpectRunState(s, false, true, true);
  const std::string line = Text(s, "main", ids::kProgressLine);
  EXPECT_TRUE(line.starts_with("Şirket ")) << line;
  EXPECT_NE(line.find(" satır"), std::string::npos) << line;
  s.Screenshot("running-with-progress", "main");

  // A folder browser, left open while the run goes on.
  ASSERT_TRUE(s.Send({"click", "main", std::to_string(ids::kLegacyBrowseButton)}).ok);
  ASSERT_TRUE(s.Send({"waitwin", "10000", "#32770", kBrowseCaption}).ok);

  std::vector<int> positions;
  std::set<std::string> lines;
  auto sample = [&](const Holds::Hold& h) {
    const Bar b = ProgressBar(s);
    positions.push_back(b.position);
    EXPECT_NEAR(b.position, 1000.0 * double(h.done) / double(h.total), 50.0)
        << "hold " << h.number << ": " << h.done << " of " << h.total;
    lines.insert(Text(s, "main", ids::kProgressLine));
  };
  sample(first);
  Holds::Release(first);
  ASSERT_TRUE(holds.Through(s, "#32770", "Bilgi", sample)) << "the run did not come to its end";
  std::cout << "[ measured ] " << positions.size() << " holds\n";
  EXPECT_GE(std::set<int>(positions.begin(), positions.end()).size(), 20u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the bar went back";
  EXPECT_GE(lines.size(), 20u) << "the line says where the run stands";
  ExpectCompleted(s, false);  // the summary waits for the browser

  // The browser is still there; the folder picked in it goes into the box.
  ASSERT_TRUE(s.Send({"waitwin", "10000", "#32770", kBrowseCaption}).ok);
  ASSERT_TRUE(s.Send({"pick", WineSession::WindowsPath(elsewhere.string())}).ok);
  Press(s, kIdOk);
  EXPECT_EQ(Text(s, "main", ids::kLegacyFolderEdit),
            WineSession::WindowsPath(elsewhere.string()) + "\\");

  const Summary summary = WaitSummary(s);
  ASSERT_TRUE(summary.found) << "no summary window";
  EXPECT_EQ(summary.title, "Aktarım Özeti");
  EXPECT_TRUE(summary.open_report);
  EXPECT_TRUE(summary.report.empty()) << "a report box after a real run";
  const ReportFigures report = FiguresOfTheReport(site.root / "v7");
  EXPECT_GE(report.companies_moved, 3);
  EXPECT_GT(report.rows_left_behind, 0) << "the sample leaves carry-over rows behind";
  EXPECT_EQ(Figure(summary.text, "Aktarılan şirket: "), report.companies_moved) << summary.text;
  EXPECT_EQ(Figure(summary.text, "Aktarılmayan şirket: "), report.companies_passed_over)
      << summary.text;
  EXPECT_EQ(Figure(summary.text, "Aktarılan satır: "), report.rows_moved) << summary.text;
  EXPECT_EQ(Figure(summary.text, "Aktarılmayan satır: "), report.rows_left_behind) << summary.text;
  s.Screenshot("summary", "screen");
  CloseSummary(s);

  ExpectRunState(s, true, false, false);
  EXPECT_EQ(ProgressBar(s).position, 1000) << "full at the end";
  EXPECT_EQ(DumpRows(site.dbs() / "Kblg.DB").size(), size_t(report.companies_moved))
      << "the run moved the legacy folder it started with";
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

// "Önce Dene": the whole run in a scratch copy, asking nothing. Both
// installations stay byte for byte as they were; the report window shows the
// report that the console's dry run (lumoex.exe under the same Wine) prints
// for the same site, and the window is ready for the real run.
TEST(WindowRun, DryRunWritesNothingAndShowsTheConsolesReport) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  const testing::Files before = testing::Snapshot(site.root);
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  ASSERT_TRUE(s.Send({"click", "main", std::to_string(ids::kDryRunButton)}).ok);

  const Summary summary = WaitSummary(s);
  ASSERT_TRUE(summary.found) << "no report window";
  EXPECT_EQ(summary.title, "Deneme Özeti");
  EXPECT_FALSE(summary.open_report) << "a dry run writes no report file";
  s.Screenshot("dry-run-report", "screen");
  CloseSummary(s);
  ExpectRunState(s, true, true, false);
  EXPECT_EQ(ProgressBar(s).position, 0);
  EXPECT_EQ(testing::Changed(before, testing::Snapshot(site.root)), std::vector<std::string>{});

  // The console's dry run of the same folders, the same template set.
  const std::string templates =
      WineSession::WindowsPath((fs::path(site.exe).parent_path() / "tablolar").string()) + "\\";
  const std::string command = "/usr/lib/wine/wine64 " + Quote(ConsoleProgramPath()) +
                              " migrate --dry-run --legacy " + Quote(site.legacy_root) +
                              " --target " + Quote(site.target_root) + " --templates " +
                              Quote(templates) + " 2>/dev/null";  // the report is on stdout
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string console;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) console.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << console;
  EXPECT_EQ(testing::Changed(before, testing::Snapshot(site.root)), std::vector<std::string>{});

  // Its lines of progress (one a company), its report, then its last line,
  // which the window shows under the summary.
  auto timeless = [](std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) {
      return l.starts_with("Başlangıç: ") || l.starts_with("Bitiş: ");
    });
    return lines;
  };
  std::vector<std::string> printed = LinesOf(console);
  const auto title = std::find_if(printed.begin(), printed.end(), [](const std::string& l) {
    return l.starts_with("Lumo EX aktarım raporu");
  });
  ASSERT_NE(title, printed.end()) << console;
  printed.erase(printed.begin(), title);
  const std::string last_line = printed.back();
  printed.pop_back();
  while (!printed.empty() && printed.back().empty()) printed.pop_back();
  EXPECT_TRUE(last_line.starts_with("Deneme tamamlandı")) << last_line;
  const std::vector<std::string> shown = LinesOf(summary.report);
  EXPECT_GT(shown.size(), 20u);
  const std::vector<std::string> ours = timeless(shown), theirs = timeless(printed);
  EXPECT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
    EXPECT_EQ(ours[i], theirs[i]) << "line " << i;
  EXPECT_EQ(LinesOf(summary.text).back(), last_line);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

// A cheque whose MODUL_ID no Paradox long can hold, in every legacy company:
// the run ends in an error after its first write, in its first company.
void SpoilEveryCompanysCheques(const Site& site, const fs::path& scratch) {
  const fs::path rows = scratch / "cek.jsonl";
  std::ofstream(rows) << "{\"OTO_SN\": 99999, \"MODUL_ID\": -2147483648}\n";
  for (const auto& e : fs::directory_iterator(site.root / "v6")) {
    const fs::path cheques = e.path() / "firma_cek.DB";
    if (!e.is_directory() || !fs::exists(cheques)) continue;
    std::string out;
    ASSERT_EQ(RunLumoex("insert " + Quote(cheques.string()) + " < " + Quote(rows.string()), &out),
              0)
        << out;
  }
}

// The undo of an error fails: another program holds a file the run copied
// into its first new company (from the template list), so that company's
// directory cannot go. The error says so; the window stays in its running
// look, its progress line saying what to do, and takes no other run.
TEST(WindowRun, ATargetThatCouldNotBePutBackKeepsTheRunningLook) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  const fs::path templates = fs::path(site.exe).parent_path() / "tablolar";
  Touch(templates / "ek" / "not.txt");
  std::ofstream(templates / "liste.txt", std::ios::app | std::ios::binary) << "ek\\not.txt\r\n";
  SpoilEveryCompanysCheques(site, s.scratch_dir());
  Holds holds(fs::path(s.scratch_dir()) / "holds");
  s.Launch(site.exe, {holds.Environment()});
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  StartConfirmed(s);
  FillAdministrator(s, "Ali", "parola", "parola");
  Press(s, ids::kAdminOkButton);

  const Holds::Hold first = holds.Next(20000);
  ASSERT_NE(first.number, 0);
  const fs::path held = site.dbs() / "1" / "ek" / "not.txt";
  ASSERT_TRUE(fs::exists(held));
  const Reply hold = s.Send({"hold", WineSession::WindowsPath(held.string())});
  ASSERT_TRUE(hold.ok) << hold.error;
  Holds::Release(first);
  ASSERT_TRUE(holds.Through(s, "#32770", "Lumo EX"));
  const Box error = WaitBox(s, "Lumo EX");
  ASSERT_TRUE(error.found);
  EXPECT_NE(error.text.find("MODUL_ID"), std::string::npos) << error.text;
  EXPECT_NE(error.text.find("\r\nYeni kurulum geri alınamadı"), std::string::npos) << error.text;
  Press(s, kIdOk);

  const Summary summary = WaitSummary(s);
  ASSERT_TRUE(summary.found) << "no summary window";
  EXPECT_TRUE(summary.open_report);
  EXPECT_NE(summary.text.find("Yeni kurulum geri alınamadı"), std::string::npos) << summary.text;
  CloseSummary(s);

  ExpectRunState(s, false, true, true);
  EXPECT_EQ(Text(s, "main", ids::kProgressLine),
            "v7x geri alınamadı: Lumo EX'i aynı dizinlerle yeniden başlatın.");
  const Reply room = s.Send({"measure", "main", std::to_string(ids::kProgressLine), "-11", "400"});
  ASSERT_TRUE(room.ok && !room.records.empty() && room.records[0].size() == 5) << room.error;
  EXPECT_LE(std::stoi(room.records[0][1]), std::stoi(room.records[0][3])) << "the whole line";
  EXPECT_LE(std::stoi(room.records[0][2]), std::stoi(room.records[0][4])) << "one line";
  s.Screenshot("target-not-put-back", "main");
  ASSERT_TRUE(s.Send({"release"}).ok);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

}  // namespace
}  // namespace lumo::gui_test
