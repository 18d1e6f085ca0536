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
#include "tests/app/site_helpers.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"
#include "tests/tree_snapshot.h"

namespace lumo::gui_test {
namespace {

namespace fs = std::filesystem;
namespace ids = lumo::app::ids;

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

// The whole migration of a sample site through the real window: both
// directories from the folder browser, the administrator typed with blanks
// around the name, the completion message, the start button disabled after it.
// Every table the window's run wrote is sound and holds exactly what the
// console migration writes for an identical site.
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
  const Summary summary = WaitSummary(s);
  ASSERT_TRUE(summary.found) << "no summary after the completion";
  EXPECT_TRUE(summary.open_report);
  s.Screenshot("summary", "screen");
  CloseSummary(s);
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
// the start button back (closed, with a note that the target was put back),
// the dialog keeps its texts, nothing is written. A
// close request during the next run lets that run finish, completion message
// included, and then ends the program. A new start of the program against the
// target the run filled is refused before anything is written.
TEST(SiteRun, AdministratorDialogCancelledRejectedThenCloseDuringRun) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  s.Launch(site.exe);
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  SetDirectories(s, site.legacy_root, site.target_root);

  // The close box cancels: a note says the target was put back (the legacy
  // personnel tables keep the columns they got) and names the report; no
  // summary follows.
  StartConfirmed(s);
  FillAdministrator(s, "Ali", "x", "x");
  ASSERT_TRUE(s.Send({"sysclose", "dlg"}).ok);
  ASSERT_TRUE(s.Send({"waitgone", "20000"}).ok);
  const Box note = WaitBox(s, "Bilgi");
  ASSERT_TRUE(note.found) << "no note after cancelling";
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(site.root / "v7")) {
    if (e.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) reports.push_back(e);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(note.text,
            "\r\nAktarım iptal edildi; v7x kurulumu aktarımdan önceki haline geri getirildi."
            "\r\nv6x personel tablolarına eklenen sütunlar (TCNO, SSK) kalır; zararsızdır."
            "\r\nRapor: " +
                WineSession::WindowsPath(reports[0].string()));
  EXPECT_EQ(note.buttons, std::vector<int>{kIdOk});
  s.Screenshot("cancelled", "screen");
  Press(s, kIdOk);
  EXPECT_FALSE(s.Send({"waitwin", "1000", "#32770"}).ok) << "a box after the note";
  EXPECT_FALSE(s.Send({"waitwin", "0", "LumoEXSummaryWindow"}).ok) << "a summary after the note";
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
  ExpectCompleted(s, false);  // no summary: the program ends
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

// An error after the run's first write, in the window: a cheque whose
// MODUL_ID no Paradox long can hold. The error box says so in Turkish,
// naming the table, the row's key, the field and the legacy table the row
// was read from, and then the report; the target is put back byte for byte
// (its report aside), the summary says so, and the window is ready for
// another try. With the cheque taken out again, the same window's second
// attempt completes, and writes what a console run writes for an identical
// site.
TEST(SiteRun, AnErrorAfterTheFirstWritePutsTheTargetBackForAnotherTry) {
  WineSession s;
  const Site site = MakeSite(s.scratch_dir(), "site");
  const fs::path company = ACompanyWithACashBook(site);
  ASSERT_FALSE(company.empty());
  const fs::path sound = fs::path(s.scratch_dir()) / "sound-cheques";
  fs::create_directories(sound);
  for (const auto& e : fs::directory_iterator(company)) {
    if (e.path().stem() == "firma_cek") fs::copy_file(e.path(), sound / e.path().filename());
  }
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
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(site.root / "v7")) {
    if (e.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) reports.push_back(e);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(error.text.ends_with("\r\nRapor: " + WineSession::WindowsPath(reports[0].string())))
      << error.text;
  s.Screenshot("error-after-first-write", "screen");
  Press(s, kIdOk);

  const Summary summary = WaitSummary(s);
  ASSERT_TRUE(summary.found) << "no summary after the error";
  EXPECT_EQ(summary.title, "Aktarım Özeti");
  EXPECT_NE(summary.text.find("Yeni kurulum aktarımdan önceki haline geri getirildi"),
            std::string::npos)
      << summary.text;
  EXPECT_TRUE(summary.open_report);
  CloseSummary(s);
  ExpectRunState(s, true, true, false);  // put back: ready for another try
  s.Screenshot("ready-to-try-again", "main");

  testing::Files now = testing::Snapshot(site.root / "v7");
  for (testing::Files* files : {&target, &now}) {
    std::erase_if(*files,
                  [](const auto& f) { return f.first.starts_with("LumoEX-aktarim-raporu-"); });
  }
  EXPECT_EQ(testing::Changed(target, now), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(site.dbs() / "1"));

  // The cause taken away, the same window tries again.
  for (const auto& e : fs::directory_iterator(sound))
    fs::copy_file(e.path(), company / e.path().filename(), fs::copy_options::overwrite_existing);
  StartConfirmed(s);
  FillAdministrator(s, "Yönetici", "gizli Şifre", "gizli Şifre");
  Press(s, ids::kAdminOkButton);
  ExpectCompleted(s);
  ExpectRunState(s, true, false, false);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);

  const Site console = MakeSite(s.scratch_dir(), "console");
  MigrateOnTheConsole(console, s.scratch_dir());
  ExpectSameTables(site.dbs(), console.dbs());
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

// Lock files that another program holds open, the way a running BDE program
// holds them (gui_driver.exe keeps them open for reading and writing, sharing
// both): one in a legacy company directory, one in the target's dbs. Each ends
// the run before anything is written, with the error box naming the directory;
// the window is ready again and both installations are byte-identical.
// Released, the same files are leftovers of a crash and the run goes through.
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
  const char* window;  // main or admin
  int id, height;
  bool bold;
  bool empty_at_times = false;  // its text comes and goes (the progress line)
};
constexpr LabelFont kLabelFonts[] = {
    {"main", ids::kLegacyFolderLabel, -11, true},
    {"main", ids::kTargetFolderLabel, -11, true},
    {"main", ids::kProgressLabel, -16, true},
    {"main", ids::kModulesLabel, -11, false},
    {"main", ids::kVersionsLabel, -11, false},
    {"main", ids::kWarningLabel, -11, true},
    {"main", ids::kProgressLine, -11, false, true},
    {"admin", ids::kAdminPromptLabel, -13, true},
    {"admin", ids::kAdminNameLabel, -11, false},
    {"admin", ids::kAdminPasswordLabel, -11, false},
    {"admin", ids::kAdminConfirmLabel, -11, false},
    {"admin", ids::kAdminNameColon, -11, false},
    {"admin", ids::kAdminPasswordColon, -11, false},
    {"admin", ids::kAdminConfirmColon, -11, false},
};

// The progress label takes turns with the two buttons of a run: it is shown
// only while they are hidden, so it may share their room.
bool TakeTurns(const ControlInfo& a, const ControlInfo& b) {
  auto button = [](int id) { return id == ids::kStartButton || id == ids::kDryRunButton; };
  return (a.id == ids::kProgressLabel && button(b.id)) ||
         (b.id == ids::kProgressLabel && button(a.id));
}

// Every label with text of `window` (main, or dlg: the window the driver
// found last, whose labels are `labels`' in kLabelFonts) is large enough for
// its whole text, as a static control draws it (words wrapped at its width)
// in its font on this screen, and no two of the window's controls overlap
// but those that take turns, never shown together.
void ExpectEveryLabelShowsItsText(WineSession& s, const std::string& window, int dpi,
                                  const std::string& labels = "main") {
  SCOPED_TRACE(labels);
  const Reply dump = s.Send({"dump", window});
  ASSERT_TRUE(dump.ok) << dump.error;
  std::vector<ControlInfo> controls;
  for (const Record& r : dump.records)
    if (r[0] == "control") controls.push_back(ParseControl(r));

  std::vector<int> measured, listed;
  for (const LabelFont& f : kLabelFonts)
    if (f.window == labels &&
        !(f.empty_at_times && std::any_of(controls.begin(), controls.end(), [&](const auto& c) {
            return c.id == f.id && c.text.empty();
          }))) {
      listed.push_back(f.id);
    }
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
      if (overlap && TakeTurns(a, b)) {
        EXPECT_FALSE(a.visible && b.visible) << a.id << " and " << b.id << " shown together";
        continue;
      }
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

// Every window of the program in each of its states, on screens of more
// than one density and with a "Tahoma" of other metrics: no label loses a
// word and no control covers another. The states: before a run; after an
// error after the first write (its summary, then the window ready to try
// again); the dry run's report; the run held in a company table, its
// progress shown, and at the administrator dialog; the summary of the
// completed run and the window after it.
TEST_P(EveryLabel, ShowsItsWholeTextInEveryState) {
  const Display& display = GetParam();
  WineSession s(display.dpi, display.fonts);
  const Site site = MakeSite(s.scratch_dir(), "site");
  const fs::path company = ACompanyWithACashBook(site);
  ASSERT_FALSE(company.empty());
  const fs::path cheques = company / "firma_cek.DB", sound = fs::path(s.scratch_dir()) / "sound";
  fs::create_directories(sound);
  for (const auto& e : fs::directory_iterator(company)) {
    if (e.path().stem() == "firma_cek") fs::copy_file(e.path(), sound / e.path().filename());
  }
  const fs::path rows = fs::path(s.scratch_dir()) / "cek.jsonl";
  std::ofstream(rows) << "{\"OTO_SN\": 99999, \"MODUL_ID\": -2147483648}\n";
  std::string out;
  ASSERT_EQ(RunLumoex("insert " + Quote(cheques.string()) + " < " + Quote(rows.string()), &out), 0)
      << out;
  Holds holds(fs::path(s.scratch_dir()) / "holds");
  s.Launch(site.exe, {holds.Environment()});
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  ASSERT_TRUE(s.Send({"findwin", "LumoEXAdminDialog"}).ok);
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi, "admin");
  SetDirectories(s, site.legacy_root, site.target_root);

  // An error after the first write: its summary, then the window ready again.
  StartConfirmed(s);
  FillAdministrator(s, "Yönetici", "gizli Şifre", "gizli Şifre");
  Press(s, ids::kAdminOkButton);
  ASSERT_TRUE(holds.Through(s, "#32770", "Lumo EX"));
  s.Screenshot("error", "screen");
  Press(s, kIdOk);
  ASSERT_TRUE(WaitSummary(s).found);
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi, "summary");
  s.Screenshot("summary-after-error", "screen");
  CloseSummary(s);
  ExpectRunState(s, true, true, false);
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  s.Screenshot("ready-to-try-again", "main");
  for (const auto& e : fs::directory_iterator(sound))
    fs::copy_file(e.path(), company / e.path().filename(), fs::copy_options::overwrite_existing);

  // The dry run and its report.
  ASSERT_TRUE(s.Send({"click", "main", std::to_string(ids::kDryRunButton)}).ok);
  ASSERT_TRUE(holds.Through(s, "LumoEXSummaryWindow", "Deneme Özeti"));
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi, "summary");
  s.Screenshot("dry-run-report", "screen");
  CloseSummary(s);

  // The run: at the administrator dialog, then held in a company table.
  StartConfirmed(s);
  FillAdministrator(s, "Yönetici", "gizli Şifre", "gizli Şifre");
  ExpectRunState(s, false, true, true);
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi, "admin");
  s.Screenshot("administrator-dialog", "screen");
  Press(s, ids::kAdminOkButton);
  const Holds::Hold held = holds.Next(20000);
  ASSERT_NE(held.number, 0);
  EXPECT_NE(Text(s, "main", ids::kProgressLine), "");
  ExpectEveryLabelShowsItsText(s, "main", display.dpi);
  s.Screenshot("running", "main");
  Holds::Release(held);
  ASSERT_TRUE(holds.Through(s, "#32770", "Bilgi"));
  Press(s, kIdOk);
  ASSERT_TRUE(WaitSummary(s).found);
  ExpectEveryLabelShowsItsText(s, "dlg", display.dpi, "summary");
  s.Screenshot("summary", "screen");
  CloseSummary(s);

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
