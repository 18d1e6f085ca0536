// How a run tells the technician why it ended: every message of the
// catalogue is in the guide, and an error of the engine or of the file
// system is said in Turkish, naming the file, with the system's own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/ui_text.h"
#include "cli/migrate.h"
#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/report/run_summary.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "sample/sample_site.h"
#include "tables/format/codepage.h"
#include "tests/cli/command_call.h"
#include "tests/migration/scripted_ui.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUi;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs of blanks and line breaks as one blank, none at either end.
std::string Normalised(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

TEST(Guide, QuotesEveryMessageOfTheCatalogueAndReadsInNotepad) {
  const std::string guide = ReadFile(fs::path(LUMOEX_SOURCE_DIR) / "app" / "KULLANIM.txt");
  ASSERT_TRUE(guide.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
  for (size_t i = 0; i < guide.size(); ++i) {
    if (guide[i] == '\n') {
      ASSERT_TRUE(i > 0 && guide[i - 1] == '\r') << "a bare LF at " << i;
    } else if (guide[i] == '\r') {
      ASSERT_TRUE(i + 1 < guide.size() && guide[i + 1] == '\n') << "a bare CR at " << i;
    }
  }
  ASSERT_EQ(Utf8ToUtf16(guide).find(u'\uFFFD'), std::u16string::npos) << "not UTF-8";
  const std::string text = Normalised(guide);
  for (const messages::Entry& e : messages::Catalogue()) {
    const std::string message = Normalised(Utf16ToUtf8(e.text));
    EXPECT_NE(text.find("\"" + message + "\""), std::string::npos)
        << "KULLANIM.txt does not quote: " << message;
  }
}

// The windows' texts as UTF-8 (they are all in the Basic Multilingual Plane).
std::vector<std::string> WindowTexts() {
  std::vector<std::string> texts;
  for (const wchar_t* text : app::texts::kAll) {
    std::u16string utf16;
    for (const wchar_t* c = text; *c; ++c) utf16.push_back(static_cast<char16_t>(*c));
    texts.push_back(Utf16ToUtf8(utf16));
  }
  // The summary window's caption is the summary's title.
  for (const bool dry_run : {false, true}) {
    RunResult result;
    result.dry_run = dry_run;
    texts.push_back(Utf16ToUtf8(SummarizeRun(result).title));
  }
  return texts;
}

// Wherever the guide sends the technician to a button, a box or a window, it
// quotes the text the window shows, and every button the windows have is in
// the guide.
TEST(Guide, NamesTheButtonsBoxesAndWindowsAsTheWindowsShowThem) {
  const std::string text =
      Normalised(ReadFile(fs::path(LUMOEX_SOURCE_DIR) / "app" / "KULLANIM.txt"));
  const std::vector<std::string> shown = WindowTexts();
  const auto is_shown = [&](const std::string& quoted) {
    return std::find(shown.begin(), shown.end(), quoted) != shown.end();
  };
  int named = 0;
  for (const char* kind : {" düğme", " kutu", " pencere"}) {
    for (size_t at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1)) {
      const std::string before = text.substr(0, at);
      const std::string context = text.substr(at > 40 ? at - 40 : 0, 60);
      if (before.ends_with("\"")) {
        const size_t open = before.find_last_of('"', before.size() - 2);
        ASSERT_NE(open, std::string::npos) << context;
        const std::string quoted = before.substr(open + 1, before.size() - open - 2);
        // A message box is named by its message; anything else by a window's text.
        bool message = false;
        for (const messages::Entry& e : messages::Catalogue())
          message = message || Normalised(Utf16ToUtf8(e.text)) == quoted;
        EXPECT_TRUE(is_shown(quoted) || message)
            << "the guide names \"" << quoted << "\", which no window shows: " << context;
        ++named;
      } else {
        // An unquoted name ("Başlat düğmesine") is a button the window may not have.
        const size_t word = before.find_last_of(' ');
        const std::string previous = before.substr(word == std::string::npos ? 0 : word + 1);
        bool capital = !previous.empty() && std::isupper(static_cast<unsigned char>(previous[0]));
        for (const char* letter : {"Ç", "Ğ", "İ", "Ö", "Ş", "Ü"})
          capital = capital || previous.starts_with(letter);
        EXPECT_FALSE(capital) << "a button, box or window named without quotes: " << context;
      }
    }
  }
  EXPECT_GT(named, 5);
  for (const wchar_t* button :
       {app::texts::kBrowseButton, app::texts::kStartButton, app::texts::kDryRunButton,
        app::texts::kAdminOkButton, app::texts::kAdminCancelButton, app::texts::kOpenReportButton,
        app::texts::kCloseButton}) {
    std::u16string utf16;
    for (const wchar_t* c = button; *c; ++c) utf16.push_back(static_cast<char16_t>(*c));
    const std::string quoted = "\"" + Utf16ToUtf8(utf16) + "\"";
    EXPECT_NE(text.find(quoted), std::string::npos) << "the guide does not name " << quoted;
  }
}

TEST(Guide, EveryErrorKindHasItsWordsInTheCatalogue) {
  for (int k = 0; k <= int(ErrorKind::kCopy); ++k) {
    const std::u16string_view words = messages::KindText(ErrorKind(k));
    bool listed = false;
    for (const messages::Entry& e : messages::Catalogue()) listed = listed || e.text == words;
    EXPECT_TRUE(listed) << "kind " << k << ": " << Utf16ToUtf8(words);
  }
}

// Words of the engine's English texts; none of them may reach the
// technician, whose texts are Turkish but for the system's own reason.
void ExpectNoEnglish(std::string text, const std::string& reason, const fs::path& dir) {
  for (const std::string& cut : {reason, dir.string()}) {
    for (size_t at; !cut.empty() && (at = text.find(cut)) != std::string::npos;) {
      text.erase(at, cut.size());
    }
  }
  for (const char* english : {"cannot", "failed", "error", "missing", "not found", "table", "file",
                              "read", "write", "open", "block", "offset", "index"}) {
    EXPECT_EQ(text.find(english), std::string::npos) << "\"" << english << "\" in " << text;
  }
}

class RunMessages : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 1;
    options.rows = 1;
    options.first_personnel_shape = 3;  // the legacy upgrade's moves too
    site_ = sample::GenerateSampleSite(options);
    Fresh();
  }
  void Fresh() {
    fs::remove_all(dir_ / "v6");
    fs::remove_all(dir_ / "v7");
    fs::remove_all(dir_ / "tablolar");
    sample::WriteSampleSite(dir_, site_);
  }
  RunRequest Request() const {
    return {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
            TextFromPath(dir_ / "tablolar") + u"/"};
  }
  RunResult Run(ScriptedUi& ui) {
    ModuleHandles h;
    ui.admin_entries.push_back({true, u"Yönetici", u"p", u"p"});
    return RunMigration(h, ui, Request());
  }
  testing::Result Console() {
    std::ofstream(dir_ / "parola.txt") << "p\n";
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code =
        MigrateCommand({"--legacy", (dir_ / "v6").string(), "--target", (dir_ / "v7").string(),
                        "--templates", (dir_ / "tablolar").string(), "--yes", "--admin-name",
                        "Yönetici", "--admin-password-file", (dir_ / "parola.txt").string()},
                       in, out, err);
    std::fclose(in);
    std::string o = testing::ReadAndClose(out);
    return {code, o, testing::ReadAndClose(err)};
  }
  // The reports and anything of them left aside in the target root.
  std::vector<std::string> Reports() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_ / "v7")) {
      const std::string name = e.path().filename().string();
      if (testing::IsRunReport(name)) found.push_back(name);
    }
    return found;
  }

  sample::SampleSite site_;
};

TEST_F(RunMessages, ADamagedLegacyTableIsRefusedInTurkishNamingIt) {
  const fs::path table =
      sample::CompanyDirectory(dir_ / "v6", site_.companies.at(0).name) / "Lumom.DB";
  {
    // The first block claims more rows than a block can hold; the header,
    // which the checks read, stays sound.
    std::fstream f(table, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char size[2];
    f.seekg(2);
    f.read(reinterpret_cast<char*>(size), 2);
    f.seekp(size[0] | size[1] << 8);
    f.seekp(4, std::ios::cur);
    f.put('\xF0').put('\x7F');
  }
  ScriptedUi ui;
  const RunResult result = Run(ui);
  // The checks before the first write open it as the transfer would.
  EXPECT_EQ(result.end, RunEnd::kRefused);
  // Refused before the first write, the run leaves no report: the text does
  // not send the technician to one.
  std::u16string said =
      messages::Fill(messages::kTableUnreadable, {messages::kSideLegacy, messages::kErrorDamaged});
  said.erase(said.find(messages::kSeeReport), messages::kSeeReport.size());
  EXPECT_TRUE(result.report_file.empty());
  EXPECT_EQ(ui.log.back(), "error:" + PathToUtf8(table) + ": " + Utf16ToUtf8(said) + ".");
  ExpectNoEnglish(ui.log.back().substr(6), "", dir_);
  // The engine's own words are kept for whoever looks into it.
  EXPECT_NE(result.error_detail.find("block"), std::string::npos) << result.error_detail;
}

// Errors the engine says by a kind of their own, which once fell back to the
// generic words: each is said in Turkish, naming the file and what is wrong
// with it, the same in the window's error display and on the console.
TEST_F(RunMessages, EndsOnceSaidByTheGenericWordsNameTheFileAndWhatFailed) {
  namespace msg = messages;
  const fs::path company = sample::CompanyDirectory(dir_ / "v6", site_.companies.at(0).name);
  const fs::path system = dir_ / "v7" / "dbs";
  std::string path_a, path_b;  // names filled in by the arrangement
  struct Case {
    const char* what;
    std::function<void()> arrange;
    RunEnd end;
    std::function<std::string()> file;  // the file the message starts with
    std::function<std::u16string()> says;
  };
  const Case cases[] = {
      {"two spellings of the cash book, neither the one asked for",
       [&] {
         const fs::path a = company / "LUMOM.DB", b = company / "lumom.db";
         fs::rename(company / "Lumom.DB", a);
         fs::copy_file(a, b);
         path_a = "LUMOM.DB";
         path_b = "lumom.db";
       },
       RunEnd::kRefused, [&] { return PathToUtf8(company); },
       [&] {
         return msg::Fill(msg::kErrorAmbiguousName, {Utf8ToUtf16(path_a), Utf8ToUtf16(path_b)});
       }},
      {"two spellings of a template's primary index, neither the table's",
       [&] {
         const fs::path templates = dir_ / "tablolar";
         const fs::path a = templates / "LUMOM.PX", b = templates / "lumom.px";
         fs::rename(*FindFileNoCase(templates, "Lumom.PX"), a);
         fs::copy_file(a, b);
         path_a = "LUMOM.PX";
         path_b = "lumom.px";
       },
       // The folder as the request names it.
       RunEnd::kRefused, [&] { return PathToUtf8(dir_ / "tablolar") + "/"; },
       [&] {
         return msg::Fill(msg::kErrorAmbiguousName, {Utf8ToUtf16(path_a), Utf8ToUtf16(path_b)});
       }},
      {"a personnel upgrade cut short with its originals set aside",
       [&] {
         const fs::path table = *FindFileNoCase(company, "PERSONEL_BILGI.DB");
         const fs::path work = company / ("." + table.filename().string() + ".restructure");
         fs::create_directories(work / "old");
         fs::copy_file(table, work / "old" / table.filename());
         fs::copy_file(table, work / table.filename());
         path_a = PathToUtf8(table);
         path_b = PathToUtf8(work / "old");
       },
       RunEnd::kRefused, [&] { return path_a; },
       [&] {
         return msg::Fill(msg::kPersonnelRecovery,
                          {msg::Fill(msg::kErrorInterruptedChange, {Utf8ToUtf16(path_b)})});
       }},
      {"the users' counter at its largest value",
       [&] {
         Table counter;
         counter.AddField("REC_ID", FieldKind::Integer);
         counter.SetDatabaseName(system);
         counter.SetTableName("ref_Users.DB");
         counter.Open();
         if (counter.Eof()) {
           counter.Append();
         } else {
           counter.Edit();
         }
         counter.FieldByName("REC_ID").SetAsInteger(2147483647);
         counter.Post();
         counter.Close();
       },
       RunEnd::kEngineError, [&] { return PathToUtf8(system / "ref_Users.DB"); },
       [&] { return std::u16string(msg::kErrorFull); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool console : {false, true}) {
      Fresh();
      c.arrange();
      const std::string said = Utf16ToUtf8(c.says());
      std::string shown;
      if (console) {
        const testing::Result o = Console();
        EXPECT_EQ(o.code, kExitError);
        const size_t at = o.err.find("Lumo EX: ");
        ASSERT_NE(at, std::string::npos) << o.err;
        shown = o.err.substr(at + 9);
      } else {
        ScriptedUi ui;
        EXPECT_EQ(Run(ui).end, c.end);
        ASSERT_TRUE(ui.log.back().starts_with("error:")) << ui.log.back();
        shown = ui.log.back().substr(6);
      }
      EXPECT_TRUE(shown.starts_with(c.file() + ": ")) << shown;
      EXPECT_NE(shown.find(said), std::string::npos) << said << "\n" << shown;
      EXPECT_EQ(shown.find(Utf16ToUtf8(msg::kErrorOther).substr(0, 20)), std::string::npos)
          << shown;
      ExpectNoEnglish(shown, "", dir_);
    }
  }
}

#ifdef LUMOEX_FILE_FAULTS

// The first operation `op` on a file named `name` whose path holds `under`.
uint64_t FirstOn(const std::vector<FileOperation>& ops, FileOp op, const std::string& name,
                 const std::string& under) {
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string path = ops[i].path.string();
    if (ops[i].op == op && ops[i].path.filename() == name &&
        path.find(under) != std::string::npos) {
      return i + 1;
    }
  }
  return 0;
}

TEST_F(RunMessages, EveryFileErrorIsSaidInTurkishNamingTheFileWithTheSystemsReason) {
  std::vector<FileOperation> ops;
  {
    SetFileFaultPlan({.record = true});
    ScriptedUi ui;
    ASSERT_EQ(Run(ui).end, RunEnd::kCompleted);
    ops = FileOperations();
    SetFileFaultPlan({});
  }
  const std::string legacy = "/v6/", company = "/v7/dbs/1", system = "/v7/dbs/";
  struct Case {
    FileOp op;
    const char* file;
    std::string under;
    std::errc error;
    std::u16string_view words;  // what failed
    RunEnd end;
    bool last = false;
  };
  const Case cases[] = {
      // Before the first write: a refusal, its words after the side's.
      {FileOp::kOpen, "Lumom.DB", legacy, std::errc::permission_denied, messages::kErrorOpen,
       RunEnd::kRefused},
      // While the company lists are opened, before the checks.
      {FileOp::kRead, "Kblg.DB", system, std::errc::io_error, messages::kErrorRead,
       RunEnd::kEngineError},
      {FileOp::kOpen, "liste.txt", "/tablolar", std::errc::permission_denied, messages::kErrorOpen,
       RunEnd::kRefused},
      // After it: the target is put back.
      {FileOp::kCreateDirectory, "1", system, std::errc::no_space_on_device,
       messages::kErrorCreateDirectory, RunEnd::kEngineError},
      {FileOp::kCopy, "Lumom.DB", company, std::errc::no_space_on_device, messages::kErrorCopy,
       RunEnd::kEngineError},
      {FileOp::kWrite, "Lumom.DB", company, std::errc::no_space_on_device, messages::kErrorWrite,
       RunEnd::kEngineError},
      {FileOp::kRead, "Lumom.DB", legacy, std::errc::io_error, messages::kErrorRead,
       RunEnd::kEngineError, true},
      {FileOp::kSync, "Lumom.DB", company, std::errc::io_error, messages::kErrorSync,
       RunEnd::kEngineError},
      {FileOp::kRename, "PERSONEL_BILGI.DB", legacy, std::errc::permission_denied,
       messages::kErrorRename, RunEnd::kEngineError},
      {FileOp::kOpen, "kayit.txt", "/LumoEX-yarim-kalan-aktarim", std::errc::permission_denied,
       messages::kErrorCreate, RunEnd::kEngineError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FileOpName(c.op)) + " " + c.file);
    uint64_t at = FirstOn(ops, c.op, c.file, c.under);
    if (c.last) {  // the last such operation: a legacy read during the transfer
      for (size_t i = at; i < ops.size(); ++i) {
        if (ops[i].op == c.op && ops[i].path == ops[at - 1].path) at = i + 1;
      }
    }
    ASSERT_NE(at, 0u);
    const std::string file = PathToUtf8(ops[at - 1].path);
    const std::string reason = Utf16ToUtf8(messages::SystemReason(std::make_error_code(c.error)));
    const std::string said = Utf16ToUtf8(c.words) + ": " + reason;

    Fresh();
    SetFileFaultPlan({.fail_at = at, .error = c.error});
    ScriptedUi ui;
    const RunResult result = Run(ui);
    SetFileFaultPlan({});
    EXPECT_EQ(result.end, c.end);
    const std::string shown = ui.log.back();
    EXPECT_TRUE(shown.starts_with("error:" + file + ": ")) << shown;
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
    ExpectNoEnglish(shown.substr(6), reason, dir_);

    // The console says the same on its error stream.
    Fresh();
    SetFileFaultPlan({.fail_at = at, .error = c.error});
    const testing::Result o = Console();
    SetFileFaultPlan({});
    EXPECT_EQ(o.code, kExitError);
    EXPECT_NE(o.err.find("Lumo EX: " + file + ": "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    ExpectNoEnglish(o.err, reason, dir_);
  }
}

// The report is written aside, flushed, renamed and its name flushed: a
// fault at any of its steps leaves no report and nothing aside, and the run
// ends as it would.
TEST_F(RunMessages, AReportThatCannotBeWrittenLeavesNothing) {
  std::vector<FileOperation> ops;
  {
    SetFileFaultPlan({.record = true});
    ScriptedUi ui;
    ASSERT_EQ(Run(ui).end, RunEnd::kCompleted);
    ops = FileOperations();
    SetFileFaultPlan({});
  }
  std::vector<uint64_t> report_ops;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (testing::IsRunReport(ops[i].path.filename().string())) report_ops.push_back(i + 1);
    // The flush of the target root that puts the report's name on the disk.
    if (i > 0 && ops[i].op == FileOp::kSync && ops[i - 1].op == FileOp::kRename &&
        testing::IsRunReport(ops[i - 1].to.filename().string())) {
      report_ops.push_back(i + 1);
    }
  }
  ASSERT_GE(report_ops.size(), 5u);  // open, write, sync, rename, the root's sync
  for (uint64_t at : report_ops) {
    for (bool short_write : {false, true}) {
      if (short_write && ops[at - 1].op != FileOp::kWrite) continue;
      SCOPED_TRACE(std::string(FileOpName(ops[at - 1].op)) + (short_write ? " (short)" : ""));
      Fresh();
      SetFileFaultPlan(
          {.fail_at = at, .error = std::errc::no_space_on_device, .short_write = short_write});
      ScriptedUi ui;
      const RunResult result = Run(ui);
      SetFileFaultPlan({});
      EXPECT_EQ(result.end, RunEnd::kCompleted);
      EXPECT_TRUE(result.report_file.empty());
      EXPECT_EQ(Reports(), std::vector<std::string>{});
      EXPECT_TRUE(result.report_error.starts_with("aktarım raporu yazılamadı: "))
          << result.report_error;
      EXPECT_NE(result.report_error.find("LumoEX-aktarim-raporu-"), std::string::npos);
    }
  }
}

#endif  // LUMOEX_FILE_FAULTS

TEST_F(RunMessages, TheReportListsTheTemplateListEntriesPassedOver) {
  const std::string list = ReadFile(dir_ / "tablolar" / "liste.txt");
  ASSERT_TRUE(list.ends_with("\r\n"));
  const size_t n = size_t(std::count(list.begin(), list.end(), '\n'));
  std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::app | std::ios::binary)
      << "\r\n\\kok.DB\r\nC:surucu.DB\r\nek\\..\\..\\disari.DB\r\nCON\r\n \t \r\n";
  ScriptedUi ui;
  const RunResult result = Run(ui);
  ASSERT_EQ(result.end, RunEnd::kCompleted) << ui.log.back();
  const std::string report = ReadFile(result.report_file);
  for (const auto& [line, entry, why] : std::vector<std::tuple<size_t, std::string, std::string>>{
           {n + 1, "", "boş satır"},
           {n + 2, "\\kok.DB", "kök dizinden ya da sürücüden başlayan yol"},
           {n + 3, "C:surucu.DB", "kök dizinden ya da sürücüden başlayan yol"},
           {n + 4, "ek\\..\\..\\disari.DB", "\"..\" tablolar dizininin dışına çıkıyor"},
           {n + 5, "CON", "Windows'un kabul etmediği bir ad"},
           {n + 6, " \t ", "boş satır"}}) {
    const std::string expected = "liste.txt satırı " + std::to_string(line) + " kopyalanmadı: \"" +
                                 entry + "\" (" + why + ")\r\n";
    EXPECT_NE(report.find(expected), std::string::npos) << expected << report;
  }
}

}  // namespace
}  // namespace lumo
