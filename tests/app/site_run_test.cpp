// End-to-end tests of whole migration runs through the real window, on sample
// sites written by "lumoex sample". What a run in the window wrote is read back
// with the Linux lumoex of this build tree and compared with what the console
// migration makes of an identical site.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "tests/app/run_helpers.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"
#include "tests/tree_snapshot.h"

namespace lumo::gui_test {
namespace {

namespace fs = std::filesystem;
namespace ids = lumo::app::ids;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Runs the Linux lumoex of this build tree in the Turkish locale of the Wine
// session (code page 1254, the decimal comma); returns its exit code and output.
// glibc's newlocale leaks the LOCPATH search list on every call, so the leak
// checker of the sanitized build is off for these runs.
int RunLumoex(const std::string& args, std::string* output = nullptr) {
  std::string command =
      "env -u LUMOEX_CODEPAGE ASAN_OPTIONS=detect_leaks=0 LOCPATH=" LUMOEX_WINE_LOCALES
      " LC_ALL=tr_TR.UTF-8 ";
  command += Quote(std::string(LUMOEX_NATIVE_BINARY_DIR) + "/cli/lumoex");
  command += ' ';
  command += args;
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A table as lumoex dump prints it: a line that describes the table, then
// one JSON line per row.
std::vector<std::string> Dump(const fs::path& table) {
  std::string out;
  EXPECT_EQ(RunLumoex("dump " + Quote(table.string()), &out), 0) << out;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) lines.push_back(out.substr(start, nl - start));
  return lines;
}

std::vector<std::string> DumpRows(const fs::path& table) {
  std::vector<std::string> lines = Dump(table);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// Every table (.DB) under `dir`, by its path relative to `dir`.
std::vector<fs::path> TablesUnder(const fs::path& dir) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && ext == ".DB") tables.push_back(fs::relative(e.path(), dir));
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// A sample site (v6, v7, tablolar) and a copy of the program with the site's
// template set beside it, as the distributable lays it out.
struct Site {
  fs::path root;
  std::string exe;
  std::string legacy_root, target_root;  // as the window shows them
  fs::path dbs() const { return root / "v7" / "dbs"; }
};

constexpr char kSampleOptions[] = " --companies 2 --rows 20 --seed 7";

Site MakeSite(const fs::path& scratch, const std::string& name,
              const std::string& more_options = "") {
  Site site;
  site.root = scratch / name;
  std::string out;
  EXPECT_EQ(RunLumoex("sample " + Quote(site.root.string()) + kSampleOptions + more_options, &out),
            0)
      << out;
  const fs::path program = scratch / (name + "-program");
  site.exe = CopyProgram(program);
  fs::copy(site.root / "tablolar", program / "tablolar", fs::copy_options::recursive);
  site.legacy_root = WineSession::WindowsPath((site.root / "v6").string()) + "\\";
  site.target_root = WineSession::WindowsPath((site.root / "v7").string()) + "\\";
  return site;
}

// The console migration of `site`, with the administrator of the window runs.
void MigrateOnTheConsole(const Site& site, const fs::path& scratch) {
  const fs::path password = scratch / "password.txt";
  std::ofstream(password) << "gizli Şifre\n";
  std::string out;
  ASSERT_EQ(
      RunLumoex("migrate --yes --legacy " + Quote((site.root / "v6").string()) + " --target " +
                    Quote((site.root / "v7").string()) + " --templates " +
                    Quote((site.root / "tablolar").string()) +
                    " --admin-name Yönetici --admin-password-file " + Quote(password.string()),
                &out),
      0)
      << out;
}

// Opens the folder browser with `button`, selects `dir` in its tree and confirms.
void Browse(WineSession& s, int button, const fs::path& dir) {
  ASSERT_TRUE(s.Send({"click", "main", std::to_string(button)}).ok);
  const Reply dlg = s.Send({"waitwin", "10000", "#32770", kBrowseCaption});
  ASSERT_TRUE(dlg.ok) << dlg.error;
  const Reply r = s.Send({"pick", WineSession::WindowsPath(dir.string())});
  ASSERT_TRUE(r.ok) << dir << ": " << r.error;
  Press(s, kIdOk);
}

// Waits for the administrator dialog and fills in its three boxes: the name
// typed key by key (so the box's own limits apply), the passwords set whole.
void FillAdministrator(WineSession& s, const std::string& name, const std::string& password,
                       const std::string& confirmation) {
  const Reply dlg = s.Send({"waitwin", "20000", "LumoEXAdminDialog", "Yönetici Kullanıcı"});
  ASSERT_TRUE(dlg.ok) << dlg.error;
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminNameEdit), ""}).ok);
  ASSERT_TRUE(s.Send({"type", "dlg", std::to_string(ids::kAdminNameEdit), name}).ok);
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminPasswordEdit), password}).ok);
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminConfirmEdit), confirmation}).ok);
}

std::string Text(WineSession& s, const std::string& win, int id) {
  const Reply r = s.Send({"text", win, std::to_string(id)});
  return r.ok && !r.records.empty() && r.records[0].size() > 1 ? r.records[0][1] : "<none>";
}

// The completion message, answered with OK.
void ExpectCompleted(WineSession& s) {
  const Box done = WaitBox(s, "Bilgi");
  ASSERT_TRUE(done.found) << "no completion message";
  EXPECT_EQ(done.text, "\r\nİşlem tamamlandı.");
  EXPECT_EQ(done.buttons, std::vector<int>{kIdOk});
  Press(s, kIdOk);
}

// The date of the administrator's last login is the day of the run; masked so
// that two runs on either side of midnight still compare.
std::string WithoutLoginDate(std::string row) {
  const std::string key = "\"LastLogin\": \"";
  const size_t start = row.find(key);
  if (start == std::string::npos) return row;
  const size_t value = start + key.size();
  const size_t end = row.find('"', value);
  if (end != std::string::npos) {
    // Not replace(): GCC 12 at -O3 takes its copy for an overlapping one (-Wrestrict).
    row.erase(value, end - value);
    row.insert(value, 1, '-');
  }
  return row;
}

// A dumped row of a 1254 site as its 857 twin can hold it: the characters
// 1254 reads its unassigned bytes as (U+0081, U+008D, ...), which 857 lacks,
// as '?'. They are all the sample's text that 857 lacks.
std::string As857Holds(std::string row) {
  for (const char* lacking :
       {"\u0081", "\u008D", "\u008E", "\u008F", "\u0090", "\u009D", "\u009E"}) {
    const std::string utf8 = lacking;  // UTF-8, as dump prints text
    for (size_t at = row.find(utf8); at != std::string::npos; at = row.find(utf8, at + 1)) {
      row.erase(at, utf8.size());
      row.insert(at, 1, '?');
    }
  }
  return row;
}

// The same tables under both directories, each with the same header and rows
// (theirs as `theirs_as` makes them).
void ExpectSameTables(const fs::path& ours, const fs::path& theirs,
                      std::string (*theirs_as)(std::string) = nullptr) {
  const std::vector<fs::path> tables = TablesUnder(ours);
  ASSERT_EQ(tables, TablesUnder(theirs));
  for (const fs::path& table : tables) {
    SCOPED_TRACE(table.string());
    std::vector<std::string> our_rows = Dump(ours / table);
    std::vector<std::string> their_rows = Dump(theirs / table);
    for (auto* rows : {&our_rows, &their_rows})
      for (std::string& row : *rows) row = WithoutLoginDate(row);
    if (theirs_as != nullptr)
      for (std::string& row : their_rows) row = theirs_as(row);
    EXPECT_EQ(our_rows, their_rows);
  }
}

// The whole migration of a sample site through the real window: both
// directories from the folder browser, the administrator typed with blanks
// around the name, the completion message, the start button disabled after it.
// Every table the window's run wrote is sound and holds exactly what the
// console migration writes for an identical site.
// The report a run left in the target root, without the lines that hold a
// time or a path (the window's paths are Windows paths, the console's not).
std::vector<std::string> ReportWithoutTimesAndPaths(const fs::path& target_root) {
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(target_root)) {
    if (e.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) reports.push_back(e);
  }
  EXPECT_EQ(reports.size(), 1u) << target_root;
  if (reports.size() != 1) return {};
  std::ifstream in(reports[0], std::ios::binary);
  std::string line;
  std::vector<std::string> kept;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      EXPECT_TRUE(line.starts_with("\xEF\xBB\xBF")) << "a UTF-8 byte-order mark first";
      first = false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t text = line.find_first_not_of(" \xEF\xBB\xBF");
    const std::string_view body =
        text == std::string::npos ? "" : std::string_view(line).substr(text);
    bool varies = false;
    for (const char* start : {"Eski kurulum", "Yeni kurulum", "Başlangıç", "Bitiş", "Eski dizin",
                              "Yeni dizin", "Eski personel tablosuna"}) {
      varies = varies || body.starts_with(start);
    }
    // How long the flushes to the disk took varies; what was flushed does not.
    if (body.starts_with("Kalıcı yazma") && line.rfind(" (") != std::string::npos) {
      line.erase(line.rfind(" ("));
    }
    if (!varies) kept.push_back(line);
  }
  return kept;
}

TEST(SiteRun, FullMigrationMatchesTheConsoleMigration) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  Browse(s, ids::kLegacyBrowseButton, site.root / "v6");
  Browse(s, ids::kTargetBrowseButton, site.root / "v7");
  EXPECT_EQ(Text(s, "main", ids::kLegacyFolderEdit), site.legacy_root);
  EXPECT_EQ(Text(s, "main", ids::kTargetFolderEdit), site.target_root);
  ExpectRunState(s, true, true, false);
  StartConfirmed(s);

  FillAdministrator(s, "  Yönetici  ", "gizli Şifre", "gizli Şifre");
  // While the dialog is up the run is under way: start button hidden, progress shown.
  ExpectRunState(s, false, true, true);
  EXPECT_EQ(Text(s, "main", ids::kProgressLabel), "İşlem devam ediyor...");
  s.Screenshot("running", "main");
  // Neither Enter nor Escape closes the dialog.
  ASSERT_TRUE(s.Send({"key", "dlg", std::to_string(ids::kAdminNameEdit), "13"}).ok);
  ASSERT_TRUE(s.Send({"key", "dlg", std::to_string(ids::kAdminConfirmEdit), "27"}).ok);
  EXPECT_FALSE(s.Send({"waitgone", "1000"}).ok) << "Enter or Escape closed the dialog";
  EXPECT_EQ(Text(s, "dlg", ids::kAdminPasswordEdit), "gizli Şifre") << "masked only on screen";
  s.Screenshot("administrator-dialog", "screen");
  Press(s, ids::kAdminOkButton);

  const Box done = WaitBox(s, "Bilgi");
  ASSERT_TRUE(done.found);
  EXPECT_EQ(done.text, "\r\nİşlem tamamlandı.");
  EXPECT_EQ(done.buttons, std::vector<int>{kIdOk});
  s.Screenshot("completed", "screen");
  Press(s, kIdOk);
  ExpectRunState(s, true, false, false);  // completed: no second run
  s.Screenshot("main-after-run", "main");
  ASSERT_TRUE(s.Send({"findwin", "LumoEXAdminDialog"}).ok);
  EXPECT_EQ(Text(s, "dlg", ids::kAdminNameEdit), "Yönetici") << "the trimmed name is written back";
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);

  // The same site migrated by the console program.
  const Site console = MakeSite(s.scratch_dir(), "console");
  MigrateOnTheConsole(console, s.scratch_dir());
  std::string out;

  // Two of the four listed companies have data; one has no directory and one
  // no cash book, so both are passed over.
  const std::vector<std::string> companies = DumpRows(site.dbs() / "Kblg.DB");
  ASSERT_EQ(companies.size(), 2u);
  EXPECT_NE(companies[1].find("ŞUBE İZMİR"), std::string::npos) << companies[1];
  EXPECT_TRUE(fs::is_directory(site.dbs() / "1") && fs::is_directory(site.dbs() / "2"));
  EXPECT_FALSE(fs::exists(site.dbs() / "3"));
  // The cash book's sequence numbers became text with the Turkish decimal comma.
  const std::vector<std::string> cash_book = DumpRows(site.dbs() / "1" / "Lumom.DB");
  EXPECT_TRUE(std::any_of(cash_book.begin(), cash_book.end(), [](const std::string& row) {
    const size_t at = row.find("\"SIRA_NO\": \"");
    return at != std::string::npos && row.find(',', at) < row.find('"', at + 12);
  }));
  for (const char* company : {"1", "2"}) {
    EXPECT_FALSE(DumpRows(site.dbs() / company / "Lumom.DB").empty()) << company;
    EXPECT_FALSE(DumpRows(site.dbs() / company / "personel_bilgi.db").empty()) << company;
  }
  const std::vector<std::string> users = DumpRows(site.dbs() / "Users.DB");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_NE(users[0].find("\"Yönetici\""), std::string::npos) << users[0];

  // Table for table, row for row, the window wrote what the console wrote,
  // and both left the same report, times and paths aside.
  ExpectSameTables(site.dbs(), console.dbs());
  const std::vector<std::string> report = ReportWithoutTimesAndPaths(site.root / "v7");
  EXPECT_EQ(report, ReportWithoutTimesAndPaths(console.root / "v7"));
  EXPECT_NE(std::find(report.begin(), report.end(), "Sonuç: Tamamlandı."), report.end());
  // Every table of the target passes the engine's checks; so do the legacy
  // personnel tables the run widened.
  for (const fs::path& dir : {site.dbs(), site.dbs() / "1", site.dbs() / "2"}) {
    EXPECT_EQ(RunLumoex("check " + Quote(dir.string()), &out), 0) << dir << "\n" << out;
  }
  for (const auto& e : fs::directory_iterator(site.root / "v6")) {
    if (!e.is_directory()) continue;
    EXPECT_EQ(RunLumoex("check " + Quote(e.path().string()), &out), 0) << e.path() << "\n" << out;
  }
}

// The administrator dialog closed, then rejected: each run ends at once with
// the start button back, the dialog keeps its texts, nothing is written. A
// close request during the next run lets that run finish, completion message
// included, and then ends the program. A new start of the program against the
// target the run filled is refused before anything is written.
TEST(SiteRun, AdministratorDialogCancelledRejectedThenCloseDuringRun) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);

  // The close box cancels, as Vazgeç: a note that the target was put back.
  StartConfirmed(s);
  FillAdministrator(s, "Ali", "x", "x");
  ASSERT_TRUE(s.Send({"sysclose", "dlg"}).ok);
  ASSERT_TRUE(s.Send({"waitgone", "20000"}).ok);
  const Box cancelled = WaitBox(s, "Bilgi");
  ASSERT_TRUE(cancelled.found);
  EXPECT_TRUE(cancelled.text.starts_with(
      "\r\nAktarım iptal edildi; v7x kurulumu aktarımdan önceki haline geri getirildi."))
      << cancelled.text;
  EXPECT_NE(cancelled.text.find("\r\nRapor: "), std::string::npos) << cancelled.text;
  EXPECT_EQ(cancelled.buttons, std::vector<int>{kIdOk});
  Press(s, kIdOk);
  EXPECT_FALSE(s.Send({"waitwin", "1000", "#32770"}).ok) << "another box after cancelling";
  ExpectRunState(s, true, true, false);

  struct Rejection {
    std::string name, password, confirmation, message;
  } rejections[] = {
      {" \t ", "", "", "\r\nTanımlı kullanıcı yok dedik. Kullanıcı adı girermisin !"},
      {"Ali", "parola", "Parola", "\r\nParola ve Doğrulama eşit değil ! !"},
      {"Ali", "parola", "parola ", "\r\nParola ve Doğrulama eşit değil ! !"},
  };
  for (const Rejection& r : rejections) {
    SCOPED_TRACE(r.message);
    StartConfirmed(s);
    FillAdministrator(s, r.name, r.password, r.confirmation);
    Press(s, ids::kAdminOkButton);
    const Box box = WaitBox(s, "Dikkat");
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, r.message);
    EXPECT_EQ(box.labels, std::vector<std::string>{"Tamam"});
    ExpectRunState(s, true, true, false);  // abandoned before the warning
    if (&r == &rejections[1]) s.Screenshot("rejected", "screen");
    Press(s, box.buttons.at(0));
    if (&r == &rejections[0]) {  // the blanks were trimmed away in the box too
      ASSERT_TRUE(s.Send({"findwin", "LumoEXAdminDialog"}).ok);
      EXPECT_EQ(Text(s, "dlg", ids::kAdminNameEdit), "");
    }
  }
  for (const char* table : {"Users.DB", "UserRights.DB", "Kblg.DB"})
    EXPECT_TRUE(DumpRows(site.dbs() / table).empty()) << table;
  EXPECT_FALSE(fs::exists(site.dbs() / "1")) << "a company directory";

  // Shown again with what was left in it. A request to close the main window
  // while it is open (WM_CLOSE, as another program asks; the close box itself
  // is disabled behind the dialog) waits for the run, which goes on to its end.
  StartConfirmed(s);
  ASSERT_TRUE(s.Send({"waitwin", "20000", "LumoEXAdminDialog", "Yönetici Kullanıcı"}).ok);
  EXPECT_EQ(Text(s, "dlg", ids::kAdminNameEdit), "Ali");
  EXPECT_EQ(Text(s, "dlg", ids::kAdminPasswordEdit), "parola");
  EXPECT_EQ(Text(s, "dlg", ids::kAdminConfirmEdit), "parola ");
  ASSERT_TRUE(s.Send({"close", "main"}).ok);
  EXPECT_TRUE(s.Send({"waitwin", "1000", "LumoEXAdminDialog", "Yönetici Kullanıcı"}).ok)
      << "the close request did not wait for the run";
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminConfirmEdit), "parola"}).ok);
  Press(s, ids::kAdminOkButton);
  ExpectCompleted(s);
  EXPECT_EQ(s.WaitForExit(20000), 0) << "the program did not end after the run";

  const std::vector<std::string> users = DumpRows(site.dbs() / "Users.DB");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_NE(users[0].find("\"Ali\""), std::string::npos) << users[0];
  const std::vector<std::string> companies = DumpRows(site.dbs() / "Kblg.DB");
  EXPECT_EQ(companies.size(), 2u);

  // A new start of the program: the target now has companies.
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  StartConfirmed(s);
  const Box refused = WaitBox(s, "Dikkat");
  ASSERT_TRUE(refused.found);
  EXPECT_EQ(refused.text, "\r\nv7x Sürüm tanımlı şirket İÇERMEMELİ !");
  ExpectRunState(s, true, true, false);
  Press(s, refused.buttons.at(0));
  EXPECT_EQ(DumpRows(site.dbs() / "Kblg.DB"), companies);
  EXPECT_EQ(DumpRows(site.dbs() / "Users.DB").size(), 1u);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

// A site whose legacy company tables a DOS driver wrote in code page 857,
// migrated through the window of a Turkish Windows (ANSI code page 1254):
// every target table holds what the console migration of the same site in
// 1254 writes, every Turkish letter right and the carry-over rows left behind.
TEST(SiteRun, LegacyTablesInCodePage857ArriveAsTurkishAnsiText) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site857", " --legacy-codepage 857");
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  StartConfirmed(s);
  FillAdministrator(s, "Yönetici", "gizli Şifre", "gizli Şifre");
  Press(s, ids::kAdminOkButton);
  ExpectCompleted(s);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);

  const Site twin = MakeSite(s.scratch_dir(), "site1254");
  MigrateOnTheConsole(twin, s.scratch_dir());
  ExpectSameTables(site.dbs(), twin.dbs(), As857Holds);
  const std::vector<std::string> types = DumpRows(site.dbs() / "1" / "Turler.DB");
  EXPECT_FALSE(types.empty());
  for (const std::string& row : types) EXPECT_EQ(row.find("\"DEVİR\""), std::string::npos) << row;
}

// Lock files that another program holds open, the way a running BDE program
// holds them (gui_driver.exe keeps them open for reading and writing, sharing
// both): one in a legacy company directory, one in the target's dbs. Each ends
// the run before anything is written, with the error box naming the directory;
// the window is ready again and both installations are byte-identical.
// Released, the same files are leftovers of a crash and the run goes through.
// A legacy company directory of the site that holds a cash book (the last
// one listed); empty when there is none.
fs::path ACompanyWithACashBook(const Site& site) {
  fs::path company;
  for (const auto& e : fs::directory_iterator(site.root / "v6")) {
    if (e.is_directory() && fs::exists(e.path() / "Lumom.DB")) company = e.path();
  }
  return company;
}

// An error after the run's first write, in the window: a cheque whose
// MODUL_ID no Paradox long can hold. The error box says so in Turkish,
// naming the table, the row's key, the field and the legacy table the row
// was read from; the target is put back byte for byte (its report aside) and
// the window stays in its failed look.
TEST(SiteRun, AnErrorAfterTheFirstWritePutsTheTargetBack) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  const fs::path company = ACompanyWithACashBook(site);
  ASSERT_FALSE(company.empty());
  const fs::path rows = fs::path(s.scratch_dir()) / "cek.jsonl";
  std::ofstream(rows) << "{\"OTO_SN\": 99999, \"MODUL_ID\": -2147483648}\n";
  std::string out;
  ASSERT_EQ(RunLumoex("insert " + Quote((company / "firma_cek.DB").string()) + " < " +
                          Quote(rows.string()),
                      &out),
            0)
      << out;
  testing::Files target = testing::Snapshot(site.root / "v7");

  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  StartConfirmed(s);
  FillAdministrator(s, "Ali", "parola", "parola");
  Press(s, ids::kAdminOkButton);
  const Box error = WaitBox(s, "Lumo EX");
  ASSERT_TRUE(error.found);
  EXPECT_NE(error.text.find("firma_cek.DB: OTO_SN = 99999 olan kaydın MODUL_ID alanı: "
                            "-2147483648 değeri bu alana yazılamaz (kaydın okunduğu v6x tablosu: " +
                            WineSession::WindowsPath((company / "firma_cek.DB").string()) + ")"),
            std::string::npos)
      << error.text;
  for (const char* english : {"cannot", "failed", "error", "table"}) {
    EXPECT_EQ(error.text.find(english), std::string::npos) << english << ": " << error.text;
  }
  // Its last line names the report.
  EXPECT_NE(error.text.find("\r\nRapor: "), std::string::npos) << error.text;
  s.Screenshot("error-after-first-write", "screen");
  Press(s, kIdOk);
  // The target is put back: the window is back for another try (Idle).
  ExpectRunState(s, true, true, false);

  testing::Files now = testing::Snapshot(site.root / "v7");
  for (testing::Files* files : {&target, &now}) {
    std::erase_if(*files,
                  [](const auto& f) { return f.first.starts_with("LumoEX-aktarim-raporu-"); });
  }
  EXPECT_EQ(testing::Changed(target, now), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(site.dbs() / "1"));
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

// Changes `bytes` at `offset` of `file`.
void Patch(const fs::path& file, std::streamoff offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A u16 of a Paradox header.
unsigned HeaderWord(const fs::path& file, std::streamoff offset) {
  std::ifstream f(file, std::ios::binary);
  unsigned char b[2] = {};
  f.seekg(offset);
  f.read(reinterpret_cast<char*>(b), 2);
  return b[0] | unsigned(b[1]) << 8;
}

// Makes block `block` (1-based) of a table claim more rows than a block holds.
void SpoilBlock(const fs::path& table, unsigned block) {
  std::ifstream f(table, std::ios::binary);
  f.seekg(5);
  const unsigned block_size = unsigned(f.get()) * 1024;
  Patch(table, std::streamoff(HeaderWord(table, 2) + (block - 1) * block_size + 4), "\xF0\x7F");
}

// The text of a box with every `cut` taken out.
std::string Without(std::string text, const std::vector<std::string>& cuts) {
  for (const std::string& cut : cuts) {
    for (size_t at; !cut.empty() && (at = text.find(cut)) != std::string::npos;)
      text.erase(at, cut.size());
  }
  return text;
}

// One run of the window for each kind of ending that the tests above do not
// show: a refusal of the template set, a legacy table without a field the run
// reads, a damaged legacy table found when it is opened and one damaged in a
// block past the first, which only the transfer reads (found by the check of
// every legacy family before the first write), and a refusal of the system (a
// file where the record of an unfinished run, a folder, is looked for). Each box
// names the file and says what is wrong in Turkish, with the system's own
// reason as the only other words; the installations are as they were (after
// the first write: the target, its report aside). One session, one site put
// back between the cases.
TEST(SiteRun, EveryKindOfEndingIsSaidInTurkishNamingTheFile) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site", " --cash-book 400");
  const fs::path program = fs::path(site.exe).parent_path();
  const fs::path pristine = fs::path(s.scratch_dir()) / "pristine";
  fs::copy(site.root, pristine, fs::copy_options::recursive);
  const fs::path company = ACompanyWithACashBook(site);
  ASSERT_FALSE(company.empty());
  const fs::path cash_book = company / "Lumom.DB";

  struct Ending {
    const char* what;
    std::function<void()> arrange;
    fs::path file;       // named first
    std::string says;    // after the file's name and ": "
    bool system_reason;  // the system's own reason follows what is said
    bool after_first_write;
  };
  const Ending endings[] = {
      {"a file the template list names is not there",
       [&] {
         std::ofstream(program / "tablolar" / "liste.txt", std::ios::app | std::ios::binary)
             << "yok.txt\r\n";
       },
       program / "tablolar" / "yok.txt",
       "liste.txt dosyasında adı geçen şablon dosyası bulunamadı.", false, false},
      {"a legacy table without a field the run reads",
       [&] {
         for (const char* f : {"banka.DB", "banka.PX"}) fs::remove(company / f);
         const fs::path schema = fs::path(s.scratch_dir()) / "banka.json";
         std::ofstream(schema) << R"({"fields": [{"name": "REC_ID", "type": "autoinc"}],)"
                               << R"( "key_fields": 1})";
         std::string out;
         ASSERT_EQ(RunLumoex("create " + Quote((company / "banka.DB").string()) + " --schema " +
                                 Quote(schema.string()),
                             &out),
                   0)
             << out;
       },
       company / "banka.DB", "v6x tablosunda TARIH alanı yok.", false, false},
      {"a legacy table damaged in its first block",
       [&] { SpoilBlock(cash_book, HeaderWord(cash_book, 0x0E)); }, cash_book,
       "v6x tablosu okunamıyor: dosya bozuk; tabloyu onarın ya da yedekten geri yükleyin.", false,
       false},
      {"a file where the record of an unfinished run is looked for",
       [&] { std::ofstream(site.root / "v7" / "LumoEX-yarim-kalan-aktarim") << "not"; },
       site.root / "v7" / "LumoEX-yarim-kalan-aktarim", "dizinin içeriği okunamadı: ", true, false},
      {"a legacy table damaged in its last block, read only by the transfer",
       [&] {
         ASSERT_GT(HeaderWord(cash_book, 0x0A), 1u) << "a cash book of one block";
         SpoilBlock(cash_book, HeaderWord(cash_book, 0x10));
       },
       cash_book,
       "v6x tablosu bozuk: blokları ya da blok zinciri bozuk; tabloyu onarın ya da yedekten "
       "geri yükleyin.",
       false, false},
  };

  bool launched = false;
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    fs::remove_all(site.root);
    fs::copy(pristine, site.root, fs::copy_options::recursive);
    fs::remove_all(program / "tablolar");
    fs::copy(pristine / "tablolar", program / "tablolar", fs::copy_options::recursive);
    e.arrange();
    if (::testing::Test::HasFatalFailure()) return;
    const testing::Files before = testing::Snapshot(site.root);
    const testing::Files templates = testing::Snapshot(program / "tablolar");

    if (!launched) {
      s.Launch(site.exe);
      ASSERT_TRUE(s.Send({"main", "30000"}).ok);
      SetDirectories(s, site.legacy_root, site.target_root);
      launched = true;
    }
    StartConfirmed(s);
    if (e.after_first_write) {
      FillAdministrator(s, "Ali", "parola", "parola");
      Press(s, ids::kAdminOkButton);
    }
    const Box error = WaitBox(s, "Lumo EX");
    ASSERT_TRUE(error.found);
    EXPECT_EQ(error.buttons, std::vector<int>{kIdOk});
    const std::string named = WineSession::WindowsPath(e.file.string()) + ": ";
    ASSERT_TRUE(error.text.starts_with(named + e.says)) << error.text;
    const std::string reason = error.text.substr(named.size() + e.says.size());
    if (e.system_reason) {
      EXPECT_GT(reason.size(), 2u) << error.text;
    } else {
      EXPECT_EQ(reason, "") << error.text;
    }
    const std::string ours = Without(error.text, {named, reason});
    for (const char* english : {"cannot", "failed", "error", "table", "file", "open", "read",
                                "write", "block", "found"}) {
      EXPECT_EQ(ours.find(english), std::string::npos) << english << ": " << error.text;
    }
    s.Screenshot(std::string("ending-") + std::to_string(&e - endings), "screen");
    Press(s, kIdOk);

    if (e.after_first_write) {
      ExpectRunState(s, false, true, true);  // failed: a new start of the program is needed
      testing::Files target_before, target_now = testing::Snapshot(site.root / "v7");
      for (const auto& [name, bytes] : before) {
        if (name.starts_with("v7/")) target_before[name.substr(3)] = bytes;
      }
      std::erase_if(target_now,
                    [](const auto& f) { return f.first.starts_with("LumoEX-aktarim-raporu-"); });
      EXPECT_EQ(testing::Changed(target_before, target_now), std::vector<std::string>{});
      ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
      EXPECT_EQ(s.WaitForExit(20000), 0);
      launched = false;
    } else {
      ExpectRunState(s, true, true, false);  // refused: ready for another try
      EXPECT_EQ(testing::Changed(before, testing::Snapshot(site.root)), std::vector<std::string>{});
    }
    EXPECT_EQ(testing::Changed(templates, testing::Snapshot(program / "tablolar")),
              std::vector<std::string>{});
  }
  if (launched) {
    ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
    EXPECT_EQ(s.WaitForExit(20000), 0);
  }
}

TEST(SiteRun, HeldLockFilesStopTheRunStaleOnesDoNot) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  const fs::path company = ACompanyWithACashBook(site);
  ASSERT_FALSE(company.empty());
  const fs::path locks[] = {company / "PDOXUSRS.LCK", site.dbs() / "PARADOX.LCK"};
  for (const fs::path& lock : locks) std::ofstream(lock, std::ios::binary) << "lock";

  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);
  for (const fs::path& lock : locks) {
    SCOPED_TRACE(lock.string());
    const Reply held = s.Send({"hold", WineSession::WindowsPath(lock.string())});
    ASSERT_TRUE(held.ok) << held.error;
    const testing::Files before = testing::Snapshot(site.root);
    StartConfirmed(s);
    const Box error = WaitBox(s, "Lumo EX");
    ASSERT_TRUE(error.found);
    EXPECT_NE(error.text.find(WineSession::WindowsPath(lock.parent_path().string())),
              std::string::npos)
        << error.text;
    EXPECT_NE(error.text.find("başka bir program tarafından kullanılıyor"), std::string::npos)
        << error.text;
    EXPECT_EQ(error.buttons, std::vector<int>{kIdOk});
    if (&lock == &locks[0]) s.Screenshot("tables-in-use", "screen");
    Press(s, kIdOk);
    ExpectRunState(s, true, true, false);
    EXPECT_EQ(testing::Changed(before, testing::Snapshot(site.root)), std::vector<std::string>{});
    ASSERT_TRUE(s.Send({"release"}).ok);
  }

  // A legacy table that another program holds without sharing: the system's
  // refusal, said in Turkish with the system's own reason (FormatMessageW),
  // before anything is written.
  {
    const fs::path table = company / "Lumom.DB";
    const Reply held = s.Send({"hold", WineSession::WindowsPath(table.string()), "exclusive"});
    ASSERT_TRUE(held.ok) << held.error;
    const testing::Files before = testing::Snapshot(site.root);
    StartConfirmed(s);
    const Box error = WaitBox(s, "Lumo EX");
    ASSERT_TRUE(error.found);
    const std::string said =
        WineSession::WindowsPath(table.string()) + ": v6x tablosu okunamıyor: dosya açılamadı: ";
    const size_t at = error.text.find(said);
    ASSERT_NE(at, std::string::npos) << error.text;
    const std::string reason = error.text.substr(at + said.size());
    EXPECT_GT(reason.size(), 2u) << error.text;
    for (const char* english : {"cannot", "failed", "open", "table"}) {
      EXPECT_EQ(error.text.find(english), std::string::npos) << english << ": " << error.text;
    }
    s.Screenshot("table-held", "screen");
    Press(s, kIdOk);
    ExpectRunState(s, true, true, false);
    EXPECT_EQ(testing::Changed(before, testing::Snapshot(site.root)), std::vector<std::string>{});
    ASSERT_TRUE(s.Send({"release"}).ok);
  }

  // Nobody holds them now: the run goes through and leaves them where they are.
  StartConfirmed(s);
  FillAdministrator(s, "Ali", "parola", "parola");
  Press(s, ids::kAdminOkButton);
  ExpectCompleted(s);
  for (const fs::path& lock : locks) EXPECT_TRUE(fs::exists(lock)) << lock;
  EXPECT_EQ(DumpRows(site.dbs() / "Kblg.DB").size(), 2u);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

// The font each label with text is drawn in: Tahoma of this height at 96 dpi
// (CreateFont's: negative, the character height), bold or not.
struct LabelFont {
  const char* window;  // main or dlg
  int id, height;
  bool bold;
};
constexpr LabelFont kLabelFonts[] = {
    {"main", ids::kLegacyFolderLabel, -11, true},  {"main", ids::kTargetFolderLabel, -11, true},
    {"main", ids::kProgressLabel, -16, true},      {"main", ids::kModulesLabel, -11, false},
    {"main", ids::kVersionsLabel, -11, false},     {"main", ids::kWarningLabel, -11, true},
    {"dlg", ids::kAdminPromptLabel, -13, true},    {"dlg", ids::kAdminNameLabel, -11, false},
    {"dlg", ids::kAdminPasswordLabel, -11, false}, {"dlg", ids::kAdminConfirmLabel, -11, false},
    {"dlg", ids::kAdminNameColon, -11, false},     {"dlg", ids::kAdminPasswordColon, -11, false},
    {"dlg", ids::kAdminConfirmColon, -11, false},
};

// Every label with text of `window` is large enough for its whole text, as a
// static control draws it (words wrapped at its width) in its font on this
// screen, and no two of the window's controls overlap.
void ExpectEveryLabelShowsItsText(WineSession& s, const std::string& window, int dpi) {
  SCOPED_TRACE(window);
  const Reply dump = s.Send({"dump", window});
  ASSERT_TRUE(dump.ok) << dump.error;
  std::vector<ControlInfo> controls;
  for (const Record& r : dump.records)
    if (r[0] == "control") controls.push_back(ParseControl(r));

  std::vector<int> measured, listed;
  for (const LabelFont& f : kLabelFonts)
    if (f.window == window) listed.push_back(f.id);
  for (const ControlInfo& c : controls) {
    if (c.cls != "Static" || c.text.empty()) continue;
    SCOPED_TRACE(c.text);
    const auto font = std::find_if(std::begin(kLabelFonts), std::end(kLabelFonts),
                                   [&](const LabelFont& f) { return f.id == c.id; });
    ASSERT_NE(font, std::end(kLabelFonts)) << "no font listed for label " << c.id;
    const long height = std::lround(font->height * dpi / 96.0);  // as MulDiv rounds
    const Reply m = s.Send({"measure", window, std::to_string(c.id), std::to_string(height),
                            font->bold ? "700" : "400"});
    ASSERT_TRUE(m.ok && !m.records.empty()) << m.error;
    const Record& r = m.records[0];
    ASSERT_EQ(r.size(), 5u);
    const int need_width = std::stoi(r[1]), need_height = std::stoi(r[2]);
    const int shown_width = std::stoi(r[3]), shown_height = std::stoi(r[4]);
    EXPECT_LE(need_width, shown_width) << "label " << c.id;
    EXPECT_LE(need_height, shown_height) << "label " << c.id;
    measured.push_back(c.id);
  }
  std::sort(measured.begin(), measured.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(measured, listed);

  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const ControlInfo &a = controls[i], &b = controls[j];
      const bool overlap =
          a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      EXPECT_FALSE(overlap) << a.id << " [" << a.left << "," << a.top << "," << a.right << ","
                            << a.bottom << "] and " << b.id << " [" << b.left << "," << b.top << ","
                            << b.right << "," << b.bottom << "]";
    }
  }
}

struct Display {
  const char* name;
  int dpi;
  Fonts fonts;
};

void PrintTo(const Display& display, std::ostream* out) { *out << display.name; }

class EveryLabel : public ::testing::TestWithParam<Display> {};

// Both windows before, during and after a whole run, on screens of more than
// one density and with a "Tahoma" of other metrics: no label loses a word
// and no control covers another, the progress label shown during the run
// included.
TEST_P(EveryLabel, ShowsItsWholeTextBeforeDuringAndAfterARun) {
  const Display& display = GetParam();
  WineSession s(display.dpi, display.fonts);
  const Site site = MakeSite(s.scratch_dir(), "site");
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  ASSERT_TRUE(s.Send({"findwin", "LumoEXAdminDialog"}).ok);
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi);

  SetDirectories(s, site.legacy_root, site.target_root);
  StartConfirmed(s);
  FillAdministrator(s, "Yönetici", "gizli Şifre", "gizli Şifre");
  ExpectRunState(s, false, true, true);
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi);
  s.Screenshot("running", "screen");
  Press(s, ids::kAdminOkButton);
  ExpectCompleted(s);

  ExpectRunState(s, true, false, false);
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  s.Screenshot("after-run", "main");
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

INSTANTIATE_TEST_SUITE_P(Displays, EveryLabel,
                         ::testing::Values(Display{"Tahoma96Dpi", 96, Fonts::kTahoma},
                                           Display{"Tahoma144Dpi", 144, Fonts::kTahoma},
                                           Display{"OtherFont120Dpi", 120, Fonts::kNoTahoma}),
                         [](const ::testing::TestParamInfo<Display>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::gui_test
