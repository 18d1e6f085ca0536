// The run over whole sample sites: what it writes, and every way it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "migration/company/administrator.h"
#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "sample/sample_site.h"
#include "tables/check/checker.h"
#include "tables/format/codepage.h"
#include "tables/table/restructure.h"
#include "tables/table/table_reader.h"
#include "tests/migration/scripted_ui.h"
#include "tests/scratch_dir.h"
#include "tests/table_rows.h"
#include "tests/tree_snapshot.h"
#include "users/md5.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Changed;
using testing::Files;
using testing::ScriptedUi;
using testing::Snapshot;

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

sample::SampleTable* FindTable(std::vector<sample::SampleTable>& tables, const char* file) {
  for (auto& t : tables) {
    if (SameFileName(Utf8ToUtf16(t.file), Utf8ToUtf16(file))) return &t;
  }
  ADD_FAILURE() << "the sample site has no " << file;
  return nullptr;
}

// One column of every row of a table, read as 8-bit text.
std::vector<std::string> Column(const fs::path& dir, const char* file, const char* field) {
  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(file);
  t.Open();
  std::vector<std::string> values;
  for (; !t.Eof(); t.Next()) values.push_back(t.FieldByName(field).AsAnsiString());
  return values;
}

using testing::CountRows;

class RunSite : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 2;
    options.rows = 3;
    site_ = sample::GenerateSampleSite(options);
    ui_.admin_entries.push_back({true, u"  Yönetici\t", u"gizli Ş", u"gizli Ş"});
  }

  void Write() { sample::WriteSampleSite(dir_, site_); }

  RunRequest Request() const {
    return {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
            TextFromPath(dir_ / "tablolar") + u"/"};
  }
  RunResult Run() { return RunMigration(h_, ui_, Request()); }
  // A run as a new start of the program: handles and answers of its own.
  RunResult RunAnew(ScriptedUi& ui) {
    ModuleHandles h;
    ui.admin_entries = ui_.admin_entries;
    return RunMigration(h, ui, Request());
  }

  fs::path System() const { return dir_ / "v7" / "dbs"; }

  // KULLANICI_ADI of the companies that qualify, in list order.
  std::vector<std::string> Qualifying() const {
    std::vector<std::string> names;
    for (const auto& c : site_.companies) {
      if (c.has_directory && c.has_cash_book) names.push_back(c.name);
    }
    return names;
  }

  sample::SampleSite site_;
  ModuleHandles h_;
  ScriptedUi ui_;
};

const std::string kConfirmBox = "box Veri Aktarım İşlemi 52:" + Utf8(messages::kConfirm);
const std::string kCompletedBox = "box Bilgi 64:" + Utf8(messages::kCompleted);
// A completion that moved no company: the same text, with the warning icon.
const std::string kNothingMovedBox = "box Bilgi 48:" + Utf8(messages::kCompleted);
std::string Warning(std::u16string_view text) {
  return "warning:" + Utf8(text) + " [shown enabled]";
}

TEST_F(RunSite, MigratesEveryQualifyingCompanyAndCreatesTheAdministrator) {
  Write();
  RunResult result = Run();
  EXPECT_EQ(result.state, RunState::Completed);
  EXPECT_EQ(result.end, RunEnd::kCompleted);
  EXPECT_EQ(ui_.log, (std::vector<std::string>{kConfirmBox, "admin dialog", kCompletedBox}));
  EXPECT_TRUE(ui_.button_visible && !ui_.button_enabled && !ui_.label_visible);
  EXPECT_EQ(ui_.pumps, static_cast<int>(site_.company_list.rows.size()));
  EXPECT_EQ(ui_.admin_name_box, u"Yönetici");

  // Companies: numbered from 1 in list order, each with its directory.
  std::vector<std::string> names = Qualifying();
  ASSERT_GE(names.size(), 2u);
  std::vector<std::string> numbers;
  for (size_t i = 1; i <= names.size(); ++i) numbers.push_back(std::to_string(i));
  EXPECT_EQ(Column(System(), "Kblg.DB", "KOD"), numbers);
  EXPECT_EQ(Column(System(), "Kblg.DB", "AD"), names);
  for (const std::string& n : numbers) EXPECT_TRUE(IsDirectory(System() / n)) << n;
  EXPECT_FALSE(IsDirectory(System() / std::to_string(names.size() + 1)));

  // The administrator: trimmed name, digest of the ANSI bytes, every right.
  Table users;
  users.SetDatabaseName(System());
  users.SetTableName("Users.DB");
  users.Open();
  ASSERT_EQ(users.RecordCount(), 1);
  int32_t key = users.FieldByName("UserID").AsInteger();
  EXPECT_EQ(users.FieldByName("UserName").AsAnsiString(), Utf16ToAnsi(u"Yönetici", 1254));
  EXPECT_EQ(users.FieldByName("UserPass").AsAnsiString(), Md5Hex("gizli \xDE"));
  EXPECT_EQ(users.FieldByName("LastLogin").AsDateTime(), CurrentDate());
  EXPECT_FALSE(users.FieldByName("UserLock").AsBoolean());
  EXPECT_TRUE(users.FieldByName("Admin").AsBoolean());
  EXPECT_EQ(Column(System(), "ref_Users.DB", "REC_ID").at(0), std::to_string(key));

  Table rights;
  rights.SetDatabaseName(System());
  rights.SetTableName("UserRights.DB");
  rights.Open();
  std::vector<std::string> forms = Column(System(), "UserForms.db", "FormName");
  ASSERT_FALSE(forms.empty());
  ASSERT_EQ(rights.RecordCount(), static_cast<int>(forms.size()));
  for (const std::string& form : forms) {
    EXPECT_EQ(rights.FieldByName("User_ID").AsInteger(), key);
    EXPECT_EQ(rights.FieldByName("FormName").AsAnsiString(), form);
    for (const char* right : {"Enterx", "Insx", "Delx", "Updx", "Repx"}) {
      EXPECT_TRUE(rights.FieldByName(right).AsBoolean()) << right;
    }
    rights.Next();
  }

  // Every table the run wrote or changed is sound, indexes and memos included.
  for (const fs::path& dir : {dir_ / "v7", dir_ / "v6"}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".DB" || ext == ".db") {
        EXPECT_EQ(CheckTable(e.path()), std::vector<std::string>{}) << e.path();
      }
    }
  }
}

TEST_F(RunSite, CountersHoldTheLargestCopiedKey) {
  Write();
  ASSERT_EQ(Run().end, RunEnd::kCompleted);
  struct Counter {
    const char* counter;
    const char* table;
    const char* key;
  } counters[] = {{"ref_Lumom.DB", "Lumom.DB", "SN"},
                  {"ref_banka.DB", "banka.DB", "REC_ID"},
                  {"ref_firma_cek.DB", "firma_cek.DB", "OTO_SN"},
                  {"ref_musteri_cek.DB", "musteri_cek.DB", "OTO_SN"}};
  for (size_t i = 1; i <= Qualifying().size(); ++i) {
    fs::path dir = System() / std::to_string(i);
    for (const Counter& c : counters) {
      int32_t max = 0;
      for (const std::string& v : Column(dir, c.table, c.key)) max = std::max(max, std::stoi(v));
      EXPECT_EQ(Column(dir, c.counter, "REC_ID"), std::vector<std::string>{std::to_string(max)})
          << dir << " " << c.counter;
    }
  }
}

TEST_F(RunSite, LegacyPersonnelTablesGainTheMissingColumnsOnly) {
  Write();
  ASSERT_EQ(Run().end, RunEnd::kCompleted);
  for (const auto& c : site_.companies) {
    if (!c.has_directory) continue;
    Query q;
    q.SetDatabaseName(sample::CompanyDirectory(dir_ / "v6", c.name));
    q.SetSQL("select * from PERSONEL_BILGI");
    q.Open();
    EXPECT_GE(q.FieldDefs().IndexOf("TCNO"), 0) << c.name;
    EXPECT_GE(q.FieldDefs().IndexOf("SSK"), 0) << c.name;
    int tcno = 0;
    for (int i = 0; i < q.FieldDefs().Count(); ++i) {
      tcno += SameFileName(Utf8ToUtf16(q.FieldDefs()[i].name), u"TCNO");
    }
    EXPECT_EQ(tcno, 1) << c.name << ": a lower-case tcno counts as present";
  }
  // A second run over the same legacy site changes nothing there.
  auto before = Snapshot(dir_ / "v6");
  fs::remove_all(dir_ / "v7");
  sample::WriteSampleSite(dir_ / "second", site_);
  fs::rename(dir_ / "second" / "v7", dir_ / "v7");
  ModuleHandles h;
  ScriptedUi ui;
  ui.admin_entries.push_back({true, u"a", u"", u""});
  RunRequest request{TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
                     TextFromPath(dir_ / "tablolar") + u"/"};
  EXPECT_EQ(RunMigration(h, ui, request).end, RunEnd::kCompleted);
  EXPECT_EQ(Changed(before, Snapshot(dir_ / "v6")), std::vector<std::string>{});
}

// The upgrade of a legacy personnel table fails part-way: while rows are
// copied, and after some of the new files have been moved in. The run ends
// with the engine's error and the legacy installation is exactly as it was.
TEST_F(RunSite, AFailedUpgradeLeavesTheLegacySiteByteIdentical) {
  struct Case {
    const char* step;
    int occurrence;  // the step fails the n-th time it is reached
  } cases[] = {{"copy row", 1}, {"move new file", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(dir_);
    Write();
    const Files before = Snapshot(dir_ / "v6");
    int reached = 0;
    SetRestructureStepHook([&](const std::string& step) {
      if (step == c.step && ++reached == c.occurrence) throw std::runtime_error("disk full");
    });
    ModuleHandles h;
    ScriptedUi ui;
    ui.admin_entries = ui_.admin_entries;
    RunRequest request{TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
                       TextFromPath(dir_ / "tablolar") + u"/"};
    RunResult result = RunMigration(h, ui, request);
    SetRestructureStepHook(nullptr);
    EXPECT_EQ(reached, c.occurrence);
    // Nothing of the target was left: the window is ready for another try.
    EXPECT_EQ(result.state, RunState::Idle);
    EXPECT_EQ(result.end, RunEnd::kEngineError);
    EXPECT_EQ(result.account.target_undo, TargetUndo::kUndone);
    EXPECT_TRUE(ui.button_visible && ui.button_enabled && !ui.label_visible);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_TRUE(ui.log.back().starts_with("error:")) << ui.log.back();
    EXPECT_NE(ui.log.back().find("PERSONEL_BILGI"), std::string::npos) << ui.log.back();
    EXPECT_EQ(Changed(before, Snapshot(dir_ / "v6")), std::vector<std::string>{});
  }
}

TEST_F(RunSite, TargetWithACompanyOrLegacyWithoutOneChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(sample::SampleSite&)> change;
    std::u16string message;
  } cases[] = {
      {"target has a company",
       [](sample::SampleSite& s) {
         FindTable(s.system_tables, "Kblg.DB")
             ->rows.push_back({Value::String("1"), Value::String("ESKI")});
       },
       std::u16string(messages::kTargetHasCompany)},
      {"legacy has no company", [](sample::SampleSite& s) { s.company_list.rows.clear(); },
       std::u16string(messages::kLegacyHasNoCompany)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    sample::SampleSite site = site_;
    c.change(site);
    sample::WriteSampleSite(dir_, site);
    auto before = Snapshot(dir_);
    ModuleHandles h;
    ScriptedUi ui;
    RunRequest request{TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
                       TextFromPath(dir_ / "tablolar") + u"/"};
    RunResult result = RunMigration(h, ui, request);
    EXPECT_EQ(result.state, RunState::Idle);
    EXPECT_EQ(result.end, RunEnd::kCondition);
    EXPECT_EQ(ui.log, (std::vector<std::string>{kConfirmBox, Warning(c.message)}));
    EXPECT_EQ(Changed(before, Snapshot(dir_)), std::vector<std::string>{});
    EXPECT_FALSE(h.kullx.Active() || h.kblg.Active() || h.tbl_users.Active());
  }
}

TEST_F(RunSite, AdministratorDialogCancelRejectAndRetryInOneProgram) {
  Write();
  // The legacy personnel tables are upgraded before the administrator is
  // asked for; the target must stay as it was.
  auto before = Snapshot(dir_ / "v7");
  ui_.admin_entries.clear();
  ui_.admin_entries.push_back({false, u"x", u"p", u"p"});                    // Vazgeç
  ui_.admin_entries.push_back({true, u" \t\r\n ", u"p", u"p"});              // blanks only
  ui_.admin_entries.push_back({true, u" Yönetici ", u"Parola", u"parola"});  // case differs
  ui_.admin_entries.push_back({true, u"Yönetici", u"p ", u"p"});             // trailing blank
  ui_.admin_entries.push_back({true, u"Yönetici", u"", u""});                // empty password

  RunResult cancelled = Run();
  EXPECT_EQ(cancelled.state, RunState::Idle);
  EXPECT_EQ(cancelled.end, RunEnd::kCancelled);
  // Vazgeç says what became of both installations and names the report.
  ASSERT_FALSE(cancelled.report_file.empty());
  ASSERT_FALSE(cancelled.account.upgraded.empty());
  EXPECT_EQ(ui_.log,
            (std::vector<std::string>{kConfirmBox, "admin dialog",
                                      "box Bilgi 64:" + Utf8(messages::kCancelledPutBack) +
                                          Utf8(messages::kCancelledColumnsStay) + "\r\nRapor: " +
                                          Utf8(TextFromPath(cancelled.report_file))}));
  EXPECT_TRUE(ui_.button_visible && ui_.button_enabled && !ui_.label_visible);

  const std::u16string rejections[] = {std::u16string(messages::kEmptyAdministratorName),
                                       std::u16string(messages::kPasswordMismatch),
                                       std::u16string(messages::kPasswordMismatch)};
  const std::u16string boxes[] = {u"", u"Yönetici", u"Yönetici"};
  for (int i = 0; i < 3; ++i) {
    ui_.log.clear();
    RunResult rejected = Run();
    EXPECT_EQ(rejected.end, RunEnd::kCondition);
    EXPECT_EQ(ui_.log,
              (std::vector<std::string>{kConfirmBox, "admin dialog", Warning(rejections[i])}));
    EXPECT_EQ(ui_.admin_name_box, boxes[i]);
  }
  // Each of the four runs leaves its report beside the installation; no other
  // file changes before the administrator exists.
  const std::vector<std::string> changed = Changed(before, Snapshot(dir_ / "v7"));
  EXPECT_EQ(changed.size(), 4u) << "one report a run";
  for (const std::string& file : changed) {
    EXPECT_TRUE(file.starts_with("LumoEX-aktarim-raporu-"))
        << file << ": nothing is written before the administrator exists";
  }

  ui_.log.clear();
  EXPECT_EQ(Run().end, RunEnd::kCompleted);
  EXPECT_EQ(Column(System(), "Users.DB", "UserPass"), std::vector<std::string>{Md5Hex("")});
}

TEST_F(RunSite, ExistingUsersAreLeftAloneAndNothingIsAsked) {
  FindTable(site_.system_tables, "Users.DB")
      ->rows.push_back({Value::Integer(4), Value::String("eski"), Value::String("X"), Value(),
                        Value::Logical(false), Value::Logical(true)});
  Write();
  std::string counter = Snapshot(System())["ref_Users.DB"];
  EXPECT_EQ(Run().end, RunEnd::kCompleted);
  EXPECT_EQ(ui_.log, (std::vector<std::string>{kConfirmBox, kCompletedBox}));
  EXPECT_EQ(Column(System(), "Users.DB", "UserName"), std::vector<std::string>{"eski"});
  EXPECT_EQ(CountRows(System(), "UserRights.DB"), 0);
  EXPECT_TRUE(Snapshot(System())["ref_Users.DB"] == counter) << "the user counter changed";
}

std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A Users.DB whose fields are narrower than the run declares them but hold
// what it writes: the 32 digits of the digest, and a name cut to its field
// (the report says so).
TEST_F(RunSite, ANarrowUsersTableIsTakenAsLongAsItHoldsWhatIsWritten) {
  for (FieldDesc& f : FindTable(site_.system_tables, "Users.DB")->layout.fields) {
    if (f.name == "UserPass") f.size = 32;
    if (f.name == "UserName") f.size = 5;
  }
  Write();
  const RunResult result = Run();
  ASSERT_EQ(result.end, RunEnd::kCompleted) << ui_.log.back();
  EXPECT_EQ(Column(System(), "Users.DB", "UserName"), std::vector<std::string>{"Y\xF6net"});
  EXPECT_EQ(Column(System(), "Users.DB", "UserPass"),
            std::vector<std::string>{Md5Hex(Utf16ToAnsi(u"gizli Ş"))});
  EXPECT_TRUE(result.account.administrator_name_cut);
  EXPECT_EQ(result.account.administrator_name, "Yönet");
  EXPECT_NE(FileBytes(result.report_file).find("UserName alanından uzundu"), std::string::npos);

  // Narrower than the digest is refused before anything is written.
  fs::remove_all(dir_);
  for (FieldDesc& f : FindTable(site_.system_tables, "Users.DB")->layout.fields) {
    if (f.name == "UserPass") f.size = 31;
  }
  Write();
  ScriptedUi ui;
  EXPECT_EQ(RunAnew(ui).end, RunEnd::kRefused);
  EXPECT_NE(ui.log.back().find("UserPass alanı 31 bayt"), std::string::npos) << ui.log.back();
}

// A company directory that the system refuses, or a template that cannot be
// copied into it, ends the run naming the path: passing the company over
// would leave its data behind while the run says it completed.
TEST_F(RunSite, ACompanyDirectoryOrTemplateThatCannotBeMadeEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* says;
  } cases[] = {
#ifdef LUMOEX_FILE_FAULTS
      {"the disk refuses the directory",
       [this] {
         // Where the run creates dbs/1, counted on a run of the same site.
         SetFileFaultPlan({0, std::errc::io_error, false, true});
         ScriptedUi counting;
         RunAnew(counting);
         const std::vector<FileOperation> operations = FileOperations();
         SetFileFaultPlan({});
         uint64_t at = 0;
         for (size_t i = 0; i < operations.size() && at == 0; ++i) {
           if (operations[i].op == FileOp::kCreateDirectory &&
               operations[i].path == System() / "1") {
             at = i + 1;
           }
         }
         ASSERT_NE(at, 0u);
         fs::remove_all(dir_);
         Write();
         SetFileFaultPlan({at, std::errc::no_space_on_device, false, false});
       },
       "dbs/1: dizin oluşturulamadı: No space left on device"},
#endif
      {"template copy fails",
       [this] {
         // The pre-flight saw the template; it goes while the legacy
         // personnel tables are upgraded, before the first company's copy.
         SetRestructureStepHook([this](const std::string& step) {
           if (step == "move new file") fs::remove(dir_ / "tablolar" / "Lumom.DB");
         });
       },
       "Lumom.DB: şablon dosyası buraya kopyalanamadı: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Write();
    c.arrange();
    ScriptedUi ui;
    RunResult result = RunAnew(ui);
    SetRestructureStepHook(nullptr);
#ifdef LUMOEX_FILE_FAULTS
    SetFileFaultPlan({});
#endif
    EXPECT_EQ(result.end, RunEnd::kEngineError);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_NE(ui.log.back().find(c.says), std::string::npos) << ui.log.back();
    // The target is put back: no company registered, no directory left.
    EXPECT_EQ(CountRows(System(), "Kblg.DB"), 0);
    EXPECT_FALSE(fs::exists(System() / "1"));
  }
}

// Inputs that once ended a run after its first write. A number whose name
// the target's dbs already holds stays a gap and the company takes the next
// free one; a template entry in a folder lands in the same folder of every
// company; a cheque whose MODUL_ID no Integer field can hold ends the run
// with a message that names the table, the cheque and the field.
TEST_F(RunSite, TakenNumbersTemplateFoldersAndUnwritableValues) {
  // The last company cheque of the first company, MODUL_ID -2^31: the blank
  // pattern of a Paradox long.
  sample::SampleTable* cheques = FindTable(site_.companies.at(0).tables, "firma_cek.DB");
  ASSERT_NE(cheques, nullptr);
  size_t oto_sn = 0, module_id = 0;
  for (size_t i = 0; i < cheques->layout.fields.size(); ++i) {
    if (cheques->layout.fields[i].name == "OTO_SN") oto_sn = i;
    if (cheques->layout.fields[i].name == "MODUL_ID") module_id = i;
  }
  ASSERT_NE(module_id, 0u);
  const std::string cheque_key = std::to_string(cheques->rows.back().at(oto_sn).integer());
  ASSERT_EQ(Qualifying().size(), 2u);

  struct Case {
    const char* what;
    std::vector<std::string> taken_dirs, taken_files;  // in dbs before the run
    std::vector<std::string> template_entries;         // lines added to liste.txt
    bool unwritable_module_id = false;
    RunEnd end;
    std::vector<std::string> kods;  // Kblg, in order
    std::vector<std::string> says;  // in the report file, or in the error shown
  } cases[] = {
      {"dbs/1 is a directory",
       {"1"},
       {},
       {},
       false,
       RunEnd::kCompleted,
       {"2", "3"},
       {"Şirket numarası 1 atlandı: dbs içinde 1 adında bir dizin ya da dosya zaten var"}},
      {"dbs/2 is a file and dbs/3 a directory",
       {"3"},
       {"2"},
       {},
       false,
       RunEnd::kCompleted,
       {"1", "4"},
       {"Şirket numarası 2 atlandı", "Şirket numarası 3 atlandı"}},
      {"template entries in folders",
       {},
       {},
       {"ek\\not.txt", "ek/alt/iki.txt", "EK\\uc.txt"},
       false,
       RunEnd::kCompleted,
       {"1", "2"},
       {}},
      {"a cheque whose MODUL_ID no Integer field holds",
       {},
       {},
       {},
       true,
       RunEnd::kEngineError,
       {},  // the target is put back
       {"1/firma_cek.DB: OTO_SN = " + cheque_key +
        " olan kaydın MODUL_ID alanı: -2147483648 değeri bu alana yazılamaz (kaydın okunduğu "
        "v6x tablosu: " +
        (sample::CompanyDirectory(dir_ / "v6", site_.companies.at(0).name) / "firma_cek.DB")
            .string() +
        ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    sample::SampleSite site = site_;
    if (c.unwritable_module_id) {
      FindTable(site.companies.at(0).tables, "firma_cek.DB")->rows.back().at(module_id) =
          Value::Number(-2147483648.0);
    }
    sample::WriteSampleSite(dir_, site);
    for (const std::string& d : c.taken_dirs) {
      fs::create_directory(System() / d);
      std::ofstream(System() / d / "eski.txt") << "eski";
    }
    for (const std::string& f : c.taken_files) std::ofstream(System() / f) << "eski";
    for (const std::string& entry : c.template_entries) {
      // One folder "ek" however the list spells it, as on Windows.
      fs::path file = dir_ / "tablolar";
      for (const std::u16string& part : InsideComponents(Utf8ToUtf16(entry))) {
        file = ResolvePath(file, part);
      }
      fs::create_directories(file.parent_path());
      std::ofstream(file) << entry;
      std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::app | std::ios::binary)
          << entry << "\r\n";
    }

    ScriptedUi ui;
    const RunResult result = RunAnew(ui);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_EQ(result.end, c.end) << ui.log.back();
    const std::string text =
        c.end == RunEnd::kCompleted ? FileBytes(result.report_file) : ui.log.back();
    for (const std::string& s : c.says)
      EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_EQ(Column(System(), "Kblg.DB", "KOD"), c.kods);
    if (c.end == RunEnd::kCompleted) {
      for (const std::string& kod : c.kods) EXPECT_TRUE(IsDirectory(System() / kod)) << kod;
    }

    // What was there before is as it was: nothing added, nothing changed.
    for (const std::string& d : c.taken_dirs) {
      EXPECT_EQ(Snapshot(System() / d), (Files{{"eski.txt", "eski"}})) << d;
    }
    for (const std::string& f : c.taken_files) EXPECT_EQ(FileBytes(System() / f), "eski") << f;
    // Every company has each entry in its folder, folders made as the list
    // spells them and found again without regard to case.
    for (const std::string& kod : c.kods) {
      const fs::path company = System() / kod;
      EXPECT_EQ(FileBytes(company / "ek" / "not.txt"),
                c.template_entries.empty() ? "" : "ek\\not.txt");
      if (c.template_entries.empty()) continue;
      EXPECT_EQ(FileBytes(company / "ek" / "alt" / "iki.txt"), "ek/alt/iki.txt");
      EXPECT_EQ(FileBytes(company / "ek" / "uc.txt"), "EK\\uc.txt");
      EXPECT_FALSE(fs::exists(company / "EK"));
    }
  }
}

// After the last company the run reads back every table it wrote through the
// checker; a table our writer left broken ends it, named, and the target is
// put back (Idle: another try may follow).
TEST_F(RunSite, EveryWrittenTableIsCheckedBeforeTheCompletionMessage) {
  Write();
  ScriptedUi clean;
  RunResult done = RunAnew(clean);
  ASSERT_EQ(done.end, RunEnd::kCompleted);
  const RunAccount& a = done.account;
  // Per company ten module tables and four counters; the company list, the
  // three user tables and the widened legacy personnel tables.
  EXPECT_EQ(a.verified_tables, int(a.companies.size()) * 14 + 1 + 3 + int(a.upgraded.size()));

  fs::remove_all(dir_);
  Write();
  SetBeforeVerifyingHook([this] {
    std::fstream f(System() / "1" / "Lumom.PX", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x06);  // the tree's entry count
    f.put('\x55');
  });
  ScriptedUi ui;
  RunResult broken = RunAnew(ui);
  SetBeforeVerifyingHook(nullptr);
  EXPECT_EQ(broken.end, RunEnd::kEngineError);
  EXPECT_EQ(broken.state, RunState::Idle);
  EXPECT_EQ(broken.account.target_undo, TargetUndo::kUndone);
  ASSERT_FALSE(ui.log.empty());
  EXPECT_TRUE(ui.log.back().starts_with("error:")) << ui.log.back();
  EXPECT_NE(ui.log.back().find("Lumom.DB: yazılan tablo denetimden geçmedi"), std::string::npos)
      << ui.log.back();
}

TEST_F(RunSite, AnEmptyTemplateListProvisionsNothingButCompletes) {
  for (const char* list : {"", "\r\n", "\n"}) {  // empty, or nothing but its last line break
    SCOPED_TRACE(::testing::PrintToString(list));
    fs::remove_all(dir_);
    Write();
    std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::trunc | std::ios::binary) << list;
    ScriptedUi ui;
    RunResult result = RunAnew(ui);
    EXPECT_EQ(result.state, RunState::Completed);
    EXPECT_EQ(ui.log, (std::vector<std::string>{kConfirmBox, "admin dialog", kNothingMovedBox}));
    EXPECT_EQ(CountRows(System(), "Kblg.DB"), 0);
    EXPECT_FALSE(fs::exists(System() / "1"));
    EXPECT_EQ(ui.pumps, static_cast<int>(site_.company_list.rows.size()));
  }
}

TEST_F(RunSite, AListOfBlankLinesIsRefusedBeforeAnythingIsWritten) {
  Write();
  std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::trunc | std::ios::binary)
      << "\r\n\r\n\r\n";
  const Files before = Snapshot(dir_);
  RunResult result = Run();
  EXPECT_EQ(result.state, RunState::Idle);
  EXPECT_EQ(result.end, RunEnd::kRefused);
  ASSERT_EQ(ui_.log.size(), 2u);
  EXPECT_TRUE(ui_.log[1].starts_with("error:")) << ui_.log[1];
  EXPECT_NE(ui_.log[1].find("liste.txt"), std::string::npos) << ui_.log[1];
  EXPECT_NE(ui_.log[1].find("Lumom.DB listede yok"), std::string::npos) << ui_.log[1];
  EXPECT_TRUE(ui_.button_visible && ui_.button_enabled && !ui_.label_visible);
  EXPECT_EQ(Changed(before, Snapshot(dir_)), std::vector<std::string>{});
  EXPECT_EQ(ui_.pumps, 0);
}

// Takes the line `name` out of the site's template list.
std::function<void(const fs::path&, const fs::path&)> Unlisted(std::string name) {
  return [name](const fs::path& root, const fs::path&) {
    const fs::path list = root / "tablolar" / "liste.txt";
    std::ifstream in(list, std::ios::binary);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line != name) kept += line + "\r\n";
    }
    in.close();
    std::ofstream(list, std::ios::binary | std::ios::trunc) << kept;
  };
}

void ReplaceWithEncryptedTable(const fs::path& table) {
  fs::copy_file(fs::path(LUMOEX_CORPUS_DIR) / "encrypt" / "encrypted.db", table,
                fs::copy_options::overwrite_existing);
}

// Everything the run will need, broken in turn: the run refuses before its
// first write with an error naming the file, goes back to Idle, and every
// tree is byte-identical.
TEST_F(RunSite, ChecksBeforeTheFirstWriteRefuseAndChangeNothing) {
  using Shape = std::function<void(sample::SampleSite&)>;
  using Spoil = std::function<void(const fs::path& root, const fs::path& company)>;
  struct Case {
    const char* what;
    Shape shape;  // the site before it is written
    Spoil spoil;  // the files after
    const char* file;
    const char* reason;
  } cases[] = {
      {"a template table missing",
       {},
       [](const fs::path& root, const fs::path&) { fs::remove(root / "tablolar" / "banka.DB"); },
       "banka.DB",
       "bulunamadı"},
      {"a listed file missing",
       {},
       [](const fs::path& root, const fs::path&) {
         std::ofstream(root / "tablolar" / "liste.txt", std::ios::app | std::ios::binary)
             << "ek_tablo.DB\r\n";
       },
       "ek_tablo.DB",
       "bulunamadı"},
      {"a template table not listed",
       {},
       Unlisted("ref_banka.DB"),
       "liste.txt",
       "ref_banka.DB listede yok"},
      {"an index of a template table not listed",
       {},
       Unlisted("personel_alt.PX"),
       "liste.txt",
       "personel_alt.PX"},
      {"a template table with a sort order the writer does not know",
       [](sample::SampleSite& s) {
         sample::SampleTable* t = FindTable(s.template_tables, "Turler.DB");
         t->layout.key_fields = 1;
         t->layout.sort_order = "DBWINWE0";
       },
       {},
       "Turler.DB",
       "sıralama düzeni"},
      {"a password-protected template table",
       {},
       [](const fs::path& root, const fs::path&) {
         ReplaceWithEncryptedTable(root / "tablolar" / "musteri_bilgileri.DB");
       },
       "musteri_bilgileri.DB",
       "parolayla korunuyor"},
      {"a template table marked as needing a rebuild",
       {},
       [](const fs::path& root, const fs::path&) {
         std::fstream f(root / "tablolar" / "firma_cek.DB",
                        std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0x14);
         f.put('\x01');
       },
       "firma_cek.DB",
       "onarılmak üzere işaretli"},
      {"a field the transfer writes missing from a template table",
       [](sample::SampleSite& s) {
         std::vector<FieldDesc>& fields = FindTable(s.template_tables, "Lumom.DB")->layout.fields;
         fields.pop_back();  // CRHID
       },
       {},
       "Lumom.DB",
       "CRHID alanı yok"},
      {"a template text field narrower than what is written",
       [](sample::SampleSite& s) {
         FindTable(s.template_tables, "Turler.DB")->layout.fields.at(0).size = 35;
       },
       {},
       "Turler.DB",
       "TUR_ADI alanı 35 bayt"},
      {"a password-protected system table",
       {},
       [](const fs::path& root, const fs::path&) {
         ReplaceWithEncryptedTable(root / "v7" / "dbs" / "UserRights.DB");
       },
       "UserRights.DB",
       "parolayla korunuyor"},
      {"a system table whose index disagrees with its rows",
       {},
       [](const fs::path& root, const fs::path&) {
         std::fstream f(root / "v7" / "dbs" / "UserRights.PX",
                        std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0x06);  // the entry count of the tree
         f.put('\x07');
       },
       "UserRights",
       "bozuk"},
      {"a legacy table missing",
       {},
       [](const fs::path&, const fs::path& company) { fs::remove(company / "museri_cek.DB"); },
       "museri_cek.DB",
       "v6x tablosu okunamıyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    sample::SampleSite site = site_;
    if (c.shape) c.shape(site);
    sample::WriteSampleSite(dir_, site);
    if (c.spoil) c.spoil(dir_, sample::CompanyDirectory(dir_ / "v6", Qualifying().at(0)));
    const Files before = Snapshot(dir_);
    ScriptedUi ui;
    RunResult result = RunAnew(ui);
    EXPECT_EQ(result.end, RunEnd::kRefused);
    EXPECT_EQ(result.state, RunState::Idle);
    ASSERT_EQ(ui.log.size(), 2u) << ui.log.back();
    EXPECT_EQ(ui.log[0], "box Veri Aktarım İşlemi 52:" + Utf8(messages::kConfirm));
    EXPECT_TRUE(ui.log[1].starts_with("error:")) << ui.log[1];
    EXPECT_NE(ui.log[1].find(c.file), std::string::npos) << ui.log[1];
    EXPECT_NE(ui.log[1].find(c.reason), std::string::npos) << ui.log[1];
    // Nothing written, no report: the error names none.
    EXPECT_TRUE(result.report_file.empty());
    EXPECT_EQ(ui.log[1].find("Rapor: "), std::string::npos) << ui.log[1];
    EXPECT_TRUE(ui.button_visible && ui.button_enabled && !ui.label_visible);
    EXPECT_EQ(Changed(before, Snapshot(dir_)), std::vector<std::string>{});
  }
}

// A lock file that a program holds open stops the run before it writes and
// names the directory or the table; one that nobody holds (left by a crash)
// does not. Here the holder is this process itself.
// Names as a case-sensitive disk can hold them: every table of the legacy
// companies in lower case. The run finds them all, widens the personnel
// tables, passes its read-back check, and every file keeps its spelling (the
// rebuilt "personel_bilgi.px" stays ".px", no "personel_bilgi.PX" beside it).
TEST_F(RunSite, LegacyTablesInLowerCaseMigrateAndKeepTheirSpelling) {
  Write();
  std::map<fs::path, std::set<std::string>> names;  // legacy company directory -> file names
  for (const auto& c : site_.companies) {
    if (!c.has_directory) continue;
    const fs::path dir = sample::CompanyDirectory(dir_ / "v6", c.name);
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string lower = e.path().filename().string();
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      fs::rename(e.path(), dir / lower);
      names[dir].insert(lower);
    }
  }
  ASSERT_FALSE(names.empty());
  const RunResult result = Run();
  ASSERT_EQ(result.end, RunEnd::kCompleted) << Utf8(result.message);
  ASSERT_FALSE(result.account.upgraded.empty());
  EXPECT_EQ(result.account.companies.size(), Qualifying().size());
  for (const UpgradedTable& u : result.account.upgraded) {
    EXPECT_EQ(u.table.filename(), fs::path("personel_bilgi.db"));
  }
  for (const auto& [dir, before] : names) {
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir)) after.insert(e.path().filename().string());
    EXPECT_EQ(after, before) << dir;
    EXPECT_TRUE(before.count("personel_bilgi.px")) << dir;
  }
}

// A legacy company directory whose name a copy left decomposed (NFD) or in
// the company list's own 8-bit bytes is found, and the company migrated.
TEST_F(RunSite, LegacyCompanyDirectoryInTheFormsACopyLeaves) {
  const std::string name = Utf16ToAnsi(u"ŞUBE İZMİR", SystemAnsiCodePage());
  ASSERT_NE(std::find_if(site_.companies.begin(), site_.companies.end(),
                         [&](const auto& c) { return c.name == name && c.has_directory; }),
            site_.companies.end());
  ASSERT_NE(AnsiToUtf16(name), DecomposedName(AnsiToUtf16(name)));
  struct Case {
    const char* form;
    fs::path directory;
  } cases[] = {
      {"composed", PathFromText(AnsiToUtf16(name))},
      {"decomposed", PathFromText(DecomposedName(AnsiToUtf16(name)))},
#ifndef _WIN32
      {"8-bit", fs::path(name)},
      {"8-bit, another letter case", fs::path("\xDEube \xDDzm\xDDr")},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    fs::remove_all(dir_);
    Write();
    const fs::path written = sample::CompanyDirectory(dir_ / "v6", name);
    if (written.filename() != c.directory) fs::rename(written, dir_ / "v6" / c.directory);
    ModuleHandles h;
    ScriptedUi ui;
    ui.admin_entries = ui_.admin_entries;
    const RunResult result = RunMigration(h, ui, Request());
    ASSERT_EQ(result.end, RunEnd::kCompleted) << Utf8(result.message);
    ASSERT_EQ(result.account.companies.size(), Qualifying().size());
    const fs::path moved = dir_ / "v6" / c.directory;
    EXPECT_EQ(std::count_if(result.account.companies.begin(), result.account.companies.end(),
                            [&](const CompanyAccount& a) { return a.legacy_dir == moved; }),
              1);
  }
}

TEST_F(RunSite, LockFilesHeldOpenStopTheRunStaleOnesDoNot) {
  struct Case {
    const char* what;
    bool legacy;  // in the first company's directory, else in the target's dbs
    const char* lock;
    bool held;
    const char* named;  // what the message names; nullptr: the run completes
  } cases[] = {
      {"directory lock held in a legacy company", true, "PDOXUSRS.LCK", true, "bu dizindeki"},
      {"table lock held in the target", false, "kblg.lck", true, "Kblg.DB"},
      {"net file held in the target", false, "PDOXUSRS.NET", true, "bu dizindeki"},
      {"stale directory lock", true, "PARADOX.LCK", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    Write();
    const fs::path dir =
        c.legacy ? sample::CompanyDirectory(dir_ / "v6", Qualifying().at(0)) : System();
    std::ofstream(dir / c.lock, std::ios::binary) << "lock";
    std::ifstream holder;
    if (c.held) holder.open(dir / c.lock, std::ios::binary);
    const Files before = Snapshot(dir_);
    ScriptedUi ui;
    RunResult result = RunAnew(ui);
    if (!c.named) {
      EXPECT_EQ(result.end, RunEnd::kCompleted);
      EXPECT_TRUE(fs::exists(dir / c.lock)) << "a stale lock file is left to its owner";
      continue;
    }
    EXPECT_EQ(result.end, RunEnd::kRefused);
    ASSERT_EQ(ui.log.size(), 2u);
    EXPECT_NE(ui.log[1].find(c.named), std::string::npos) << ui.log[1];
    EXPECT_NE(ui.log[1].find(dir.filename().string()), std::string::npos) << ui.log[1];
    EXPECT_NE(ui.log[1].find("başka bir program tarafından kullanılıyor"), std::string::npos);
    EXPECT_EQ(Changed(before, Snapshot(dir_)), std::vector<std::string>{});
  }
}

// Every row of every table under `dir`, decoded, by table path ("LastLogin",
// the day of the run, left out).
std::map<std::string, std::vector<std::vector<Value>>> TargetRows(const fs::path& dir) {
  std::map<std::string, std::vector<std::vector<Value>>> tables;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!e.is_regular_file() || ext != ".db") continue;
    TableReader in(e.path());
    auto& rows = tables[fs::relative(e.path(), dir).string()];
    while (in.Next()) {
      std::vector<Value> row;
      for (size_t i = 0; i < in.header().fields.size(); ++i) {
        if (in.header().fields[i].name != "LastLogin") row.push_back(in.field(i));
      }
      rows.push_back(std::move(row));
    }
  }
  return tables;
}

// Legacy company tables that DOS drivers wrote (code page 857 with "turk",
// 437 with "intl"), their text in OEM bytes: it reaches the 1254 target as
// ANSI text. From 857 the target is exactly what the same site in 1254 gives
// (857 holds every Turkish letter, so the carry-over type "DEVİR" is found
// and left behind); from 437, whose letters are fewer, what 437 holds arrives
// right.
TEST(RunSiteCodePages, OemLegacyTablesMigrateAsAnsiText) {
  const fs::path root = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "code_pages";
  fs::remove_all(root);
  sample::SiteOptions options;
  options.companies = 2;
  options.rows = 6;
  // Migrates the site; returns the rows the account counts as substituted.
  auto migrate = [&](const fs::path& site) {
    ModuleHandles h;
    ScriptedUi ui;
    ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
    RunRequest request{TextFromPath(site / "v6") + u"/", TextFromPath(site / "v7") + u"/",
                       TextFromPath(site / "tablolar") + u"/"};
    const RunResult result = RunMigration(h, ui, request);
    EXPECT_EQ(result.end, RunEnd::kCompleted) << (ui.log.empty() ? "" : ui.log.back());
    int64_t substituted = 0;
    for (const CompanyAccount& c : result.account.companies) {
      for (const ModuleAccount& m : c.modules)
        substituted += m.Changed(Change::kTextSubstituted).count;
    }
    return substituted;
  };
  sample::WriteSampleSite(root / "1254", options);
  EXPECT_EQ(migrate(root / "1254"), 0);
  const auto expected = TargetRows(root / "1254" / "v7");
  ASSERT_GT(expected.size(), 20u);
  // The bytes 1254 gives no character, in a cheque description (a memo that
  // is read as the user interface sees it): byte for byte in the target.
  const std::string unassigned =
      Utf8ToAnsi("Yalnız LF ile\nayrılmış ", 1254) + "\x81\x8D\x8E\x8F\x90\x9D\x9E";
  for (const char* cheques : {"firma_cek.DB", "musteri_cek.DB"}) {
    const std::vector<std::string> notes =
        Column(root / "1254" / "v7" / "dbs" / "1", cheques, "ACIKLAMA");
    EXPECT_NE(std::find(notes.begin(), notes.end(), unassigned), notes.end()) << cheques;
  }
  // What the 857 twin's company tables can hold: the 1254 text with each
  // character 857 lacks as '?' (the sample wrote them so, so the run has
  // nothing to substitute).
  auto expected_from_857 = expected;
  for (auto& [table, rows] : expected_from_857) {
    if (!table.starts_with("dbs/1/") && !table.starts_with("dbs/2/")) continue;
    for (std::vector<Value>& row : rows) {
      for (Value& v : row) {
        if (v.kind() != Value::Kind::kString) continue;
        v = Value::String(
            Utf16ToAnsi(AnsiToUtf16(Utf16ToAnsi(AnsiToUtf16(v.string(), 1254), 857), 857), 1254));
      }
    }
  }
  ASSERT_NE(expected_from_857, expected);

  struct Case {
    int code_page;
    std::string devir;  // "DEVİR" as the legacy table holds it
  } cases[] = {{857, "DEV\x98R"}, {437, "DEV?R"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const fs::path site = root / std::to_string(c.code_page);
    options.legacy_code_page = c.code_page;
    sample::WriteSampleSite(site, options);
    const fs::path types = sample::CompanyDirectory(site / "v6", "MERKEZ") / "Turler.DB";
    TableReader legacy(types);
    EXPECT_EQ(legacy.header().code_page, c.code_page);
    ASSERT_TRUE(legacy.Next());
    EXPECT_EQ(legacy.field(0).string(), c.devir);
    EXPECT_EQ(migrate(site), 0);
    if (c.code_page == 857) {
      EXPECT_EQ(TargetRows(site / "v7"), expected_from_857);
    }
    const std::vector<std::string> notes =
        Column(site / "v7" / "dbs" / "1", "Lumom.DB", "ACIKLAMA");
    EXPECT_NE(std::find(notes.begin(), notes.end(), "G\xFCnl\xFCk kasa hareketi"), notes.end());
  }
  if (!HasFailure()) fs::remove_all(root);
}

// A character of a DOS-era table that the ANSI code page lacks (a box-drawing
// byte of 857) reaches the target as '?', and the account names its row
// under the change of its own; the same site without such bytes has none.
TEST(RunSiteCodePages, TextWithoutAnAnsiCounterpartIsCountedAsAChange) {
  const fs::path root = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "substitutes";
  fs::remove_all(root);
  sample::SiteOptions options;
  options.companies = 2;
  options.rows = 4;
  options.legacy_code_page = 857;
  sample::SampleSite site = sample::GenerateSampleSite(options);
  // The run's account and report.
  auto migrate = [&](const fs::path& dir) {
    sample::WriteSampleSite(dir, site);
    ModuleHandles h;
    ScriptedUi ui;
    ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
    const RunRequest request{TextFromPath(dir / "v6") + u"/", TextFromPath(dir / "v7") + u"/",
                             TextFromPath(dir / "tablolar") + u"/"};
    RunResult result = RunMigration(h, ui, request);
    EXPECT_EQ(result.end, RunEnd::kCompleted) << (ui.log.empty() ? "" : ui.log.back());
    return std::pair{result.account, FormatRunReport(request, result)};
  };
  // Per company and module: the rows counted, with their examples.
  auto substituted = [](const RunAccount& account) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const CompanyAccount& c : account.companies) {
      for (const ModuleAccount& m : c.modules) {
        const Tally& t = m.Changed(Change::kTextSubstituted);
        EXPECT_EQ(t.count, static_cast<int64_t>(t.examples.size())) << m.legacy_table;
        if (t.count > 0) rows[std::to_string(c.number) + "/" + m.legacy_table] = t.examples;
      }
    }
    return rows;
  };

  const auto [plain, plain_report] = migrate(root / "plain");
  EXPECT_TRUE(substituted(plain).empty());
  const std::string kLine =
      "değişti: 1 satırda kod sayfasında karşılığı olmayan karakter ? olarak yazıldı";
  EXPECT_EQ(plain_report.find("karşılığı olmayan"), std::string::npos);
  auto expected = TargetRows(root / "plain" / "v7");
  ASSERT_FALSE(expected.empty());

  // Company 1: a cash-book text and a cheque memo each get a byte 857 has
  // and 1254 lacks (0xB0 a light shade, 0xDB a full block).
  sample::SampleCompany& first = site.companies.at(0);
  ASSERT_TRUE(first.has_directory && first.has_cash_book);
  struct Mark {
    const char* legacy;
    const char* target;
    const char* key;
    const char* text;   // in 857
    const char* lands;  // in 1254
    int32_t key_value = 0;
  } marks[] = {
      {"Lumom.DB", "Lumom.DB", "SN", "Kasa \xB0 devri", "Kasa ? devri"},
      {"firma_cek.DB", "firma_cek.DB", "OTO_SN",
       "\xDB \x80"
       "ek notu",  // Ç: 0x80 in 857, 0xC7 in 1254
       "? \xC7"
       "ek notu"},
  };
  for (Mark& m : marks) {
    sample::SampleTable* t = FindTable(first.tables, m.legacy);
    ASSERT_NE(t, nullptr);
    auto column = [&](const char* name) {
      for (size_t i = 0; i < t->layout.fields.size(); ++i)
        if (t->layout.fields[i].name == name) return i;
      ADD_FAILURE() << name;
      return size_t{0};
    };
    // The last row that is written: not a record of the carry-over type.
    auto written = std::find_if(t->rows.rbegin(), t->rows.rend(), [&](const std::vector<Value>& r) {
      return t->file != "Lumom.DB" || r[column("TUR")] != Value::String("DEV\x98R");
    });
    ASSERT_NE(written, t->rows.rend());
    std::vector<Value>& row = *written;
    row[column("ACIKLAMA")] = Value::String(m.text);
    m.key_value = static_cast<int32_t>(row[column(m.key)].integer());
  }
  const auto [marked, report] = migrate(root / "marked");
  EXPECT_EQ(substituted(marked), (std::map<std::string, std::vector<std::string>>{
                                     {"1/Lumom.DB", {std::to_string(marks[0].key_value)}},
                                     {"1/firma_cek.DB", {std::to_string(marks[1].key_value)}}}));
  for (const Mark& m : marks) {
    const std::string line = kLine + " (örnek " + m.key + ": " + std::to_string(m.key_value) + ")";
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }

  // The target: the two values with '?', every other value as before.
  for (const Mark& m : marks) {
    const fs::path table = fs::path("dbs") / "1" / m.target;
    TableReader target(root / "marked" / "v7" / table);
    size_t key = 0, text = 0;
    for (size_t i = 0; i < target.header().fields.size(); ++i) {
      if (target.header().fields[i].name == m.key) key = i;
      if (target.header().fields[i].name == "ACIKLAMA") text = i;
    }
    int found = 0;
    for (std::vector<Value>& row : expected[table.string()]) {
      if (row.at(key) == Value::Integer(m.key_value)) {
        row.at(text) = Value::String(m.lands);
        ++found;
      }
    }
    EXPECT_EQ(found, 1) << m.target;
  }
  EXPECT_EQ(TargetRows(root / "marked" / "v7"), expected);
  if (!HasFailure()) fs::remove_all(root);
}

TEST_F(RunSite, CompanyNamesThatLeaveTheLegacyRootDoNotQualify) {
  // Directories a hostile list could reach: the target, the legacy root's
  // parent, and an absolute path.
  std::vector<std::vector<Value>>& rows = site_.company_list.rows;
  std::vector<Value> model = rows.at(0);
  for (const char* name : {"..", ".", "", "../v6/", "..\\v6", "C:x", "CON", ".. ", "v7/dbs"}) {
    std::vector<Value> row = model;
    row[0] = name[0] ? Value::String(name) : Value();
    rows.insert(rows.begin(), row);
  }
  Write();
  // "v6/../v6" would find Lumom.DB of the first company if a name could climb.
  EXPECT_EQ(Run().end, RunEnd::kCompleted);
  EXPECT_EQ(Column(System(), "Kblg.DB", "AD"), Qualifying());
}

}  // namespace
}  // namespace lumo
