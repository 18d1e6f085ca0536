// The migration run, in the order it does things:
//
//   - the two boxes: an empty legacy root, an empty target root, the same
//     text in both;
//   - the confirmation; anything but Yes ends quietly;
//   - the template directory and its list, the two roots, Kullanici.DB,
//     dbs\kblg.DB and dbs\Users.DB must exist;
//   - the start button is hidden and the progress label shown;
//   - kullx, kblg and tbl_users are bound and opened; a target company list
//     with a row, or an empty legacy company list, abandons the run;
//   - the checks before the first write: no other program holds the tables,
//     and everything the run will read and write is there and usable; a
//     refusal abandons the run and is shown as an error naming the file;
//   - the legacy personnel tables get their missing columns;
//   - the administrator account, when the target has no user;
//   - every legacy company: provisioning, the module transfers and the
//     counters; one message pump per row;
//   - every handle closed, the start button shown and disabled, the report
//     file, the completion message.
//
// From the personnel upgrade on, every end writes the report file
// (migration/run_report.h) before its message is shown.
//
// Conditions the run tests end it with their message; until the button is
// hidden nothing has changed, and once the tables are open AbandonRun puts
// the window back first. Nothing is written before the checks have passed.
// Any exception after that ends the run where it stands and is shown as the
// default error; the window then stays in the running look (Failed).
#include "migration/run.h"

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "migration/administrator.h"
#include "migration/counters.h"
#include "migration/file_system.h"
#include "migration/messages.h"
#include "migration/module_handles.h"
#include "migration/preflight.h"
#include "migration/provisioning.h"
#include "migration/run_report.h"
#include "migration/template_list.h"
#include "migration/transfers.h"
#include "tables/checker.h"
#include "tables/codepage.h"
#include "tables/shared_file.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

std::function<void()>& BeforeVerifying() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

namespace {

namespace mb = message_box;

// Error texts come as UTF-8 (our own messages, paths on POSIX) or as ANSI
// bytes (paths on Windows); take UTF-8 when the bytes are valid UTF-8.
std::u16string ErrorTextToUtf16(std::string_view text) {
  std::u16string utf16 = Utf8ToUtf16(text);
  if (utf16.find(u'\uFFFD') == std::u16string::npos) return utf16;
  try {
    return AnsiToUtf16(text);
  } catch (const std::exception&) {
    return utf16;
  }
}

class Run {
 public:
  Run(ModuleHandles& h, UserInterface& ui, const RunRequest& request)
      : h_(h), ui_(ui), request_(request) {}

  RunResult Execute() {
    result_.started = std::chrono::system_clock::now();
    std::u16string error;
    try {
      Steps();
      return std::move(result_);
    } catch (const std::exception& e) {
      error = DefaultErrorText(ErrorTextToUtf16(e.what()));
    } catch (...) {
      error = DefaultErrorText(u"Unknown error");
    }
    WriteHeldFiles();
    result_.state = running_ ? RunState::Failed : RunState::Idle;
    result_.end = RunEnd::kEngineError;
    result_.message = error;
    WriteReport();
    ui_.ShowDefaultError(error);
    return std::move(result_);
  }

 private:
  void End(RunState state, RunEnd end, std::u16string_view message = {}) {
    result_.state = state;
    result_.end = end;
    result_.message = message;
    WriteReport();
  }
  void Condition(std::u16string_view text) {
    End(RunState::Idle, RunEnd::kCondition, text);
    ui_.ShowMessageBox(text, messages::kCaptionWarning, mb::kWarningOk);
  }
  void Warning(std::u16string_view text) {
    End(RunState::Idle, RunEnd::kCondition, text);
    ui_.WarningDialog(text);
  }

  // The report of a run that has written; its failure is only noted.
  void WriteReport() {
    result_.ended = std::chrono::system_clock::now();
    if (!result_.account.wrote) return;
    try {
      result_.report_file = WriteRunReport(request_, result_);
    } catch (const std::exception& e) {
      result_.report_error = e.what();
    }
  }

  // An error leaves handles open, as they stood; what they wrote still goes
  // to the files, so that every table on disk is whole after any end.
  void WriteHeldFiles() {
    try {
      FlushAllFiles();
    } catch (...) {
      // The error already being shown is the one to tell.
    }
  }

  void AbandonRun() {
    h_.kblg.Close();
    h_.kullx.Close();
    h_.tbl_users.Close();
    ui_.SetStartButton(true, true);
    ui_.SetProgressLabelVisible(false);
    running_ = false;
  }

  void Steps() {
    const std::u16string& legacy_text = request_.legacy_root;
    const std::u16string& target_text = request_.target_root;
    if (legacy_text.empty()) return Condition(messages::kNoLegacyRoot);
    if (target_text.empty()) return Condition(messages::kNoTargetRoot);
    if (legacy_text == target_text) return Condition(messages::kSameRoots);
    if (ui_.ShowMessageBox(messages::kConfirm, messages::kCaptionConfirm, mb::kWarningYesNo) !=
        mb::kIdYes) {
      return End(RunState::Idle, RunEnd::kDeclined);
    }

    const fs::path legacy_root = PathFromText(legacy_text);
    const fs::path target_root = PathFromText(target_text);
    const fs::path system_dir = ResolvePath(target_root, u"dbs");
    const fs::path template_dir = PathFromText(request_.template_dir);
    int32_t company_number = 0;

    if (!IsDirectory(template_dir)) return Warning(messages::kNoTemplateDir);
    if (!IsFile(ResolvePath(template_dir, kTemplateListName))) {
      return Warning(messages::kNoTemplateList);
    }
    if (!IsDirectory(legacy_root)) return Warning(messages::kBadLegacyRoot);
    if (!IsDirectory(target_root)) return Warning(messages::kBadTargetRoot);
    if (!IsFile(ResolvePath(legacy_root, u"Kullanici.DB"))) {
      return Warning(messages::kNoLegacyCompanyList);
    }
    if (!IsFile(ResolvePath(target_root, u"dbs\\kblg.DB"))) {
      return Warning(messages::kNoTargetCompanyList);
    }
    if (!IsFile(ResolvePath(target_root, u"dbs\\Users.DB"))) {
      return Warning(messages::kNoTargetUsers);
    }

    ui_.SetStartButton(false, true);
    ui_.SetProgressLabelVisible(true);
    running_ = true;

    h_.kullx.SetDatabaseName(legacy_root);
    for (DataSet* d : std::initializer_list<DataSet*>{&h_.ref_table, &h_.tbl_users, &h_.UserForms,
                                                      &h_.UserRights, &h_.kblg}) {
      d->SetDatabaseName(system_dir);
    }
    h_.kullx.Open();
    h_.kblg.Open();
    h_.tbl_users.Open();

    if (h_.kblg.RecordCount() > 0) {
      AbandonRun();
      return Warning(messages::kTargetHasCompany);
    }
    if (h_.kullx.RecordCount() == 0) {
      AbandonRun();
      return Warning(messages::kLegacyHasNoCompany);
    }

    std::vector<std::u16string> template_list;
    try {
      CheckTablesNotInUse(h_, legacy_root, system_dir);
      template_list = CheckBeforeWriting(h_, legacy_root, system_dir, template_dir,
                                         h_.tbl_users.RecordCount() == 0);
    } catch (const std::exception& e) {
      // Nothing is written yet: the window goes back to Idle, so the
      // technician can put things right and start again.
      AbandonRun();
      const std::u16string error = DefaultErrorText(ErrorTextToUtf16(e.what()));
      End(RunState::Idle, RunEnd::kRefused, error);
      ui_.ShowDefaultError(error);
      return;
    }

    RunAccount& account = result_.account;
    account.wrote = true;
    h_.kullx.First();
    AddMissingPersonnelColumns(h_, legacy_root, account.upgraded);
    h_.kullx.First();

    if (h_.tbl_users.RecordCount() == 0) {
      account.administrator = AdministratorAccount::kNotCreated;
      AdministratorResult admin = ProvisionAdministrator(h_, ui_, CurrentDate());
      if (admin.outcome == AdministratorOutcome::kCancelled) {
        AbandonRun();
        return End(RunState::Idle, RunEnd::kCancelled);
      }
      if (admin.outcome == AdministratorOutcome::kRejected) {
        AbandonRun();
        return Warning(admin.warning);
      }
      account.administrator = AdministratorAccount::kCreated;
      account.administrator_name = Utf16ToUtf8(admin.name);
      account.administrator_id = admin.user_id;
    }
    h_.tbl_users.Close();

    while (!h_.kullx.Eof()) {
      const std::string name = h_.kullx.FieldByName("KULLANICI_ADI").AsAnsiString();
      fs::path legacy_dir, target_dir;
      std::optional<PassOverReason> passed_over =
          ProvisionCompany(h_, legacy_root, system_dir, company_number, template_dir, template_list,
                           legacy_dir, target_dir);
      if (passed_over) {
        account.passed_over.push_back({KeyText(name), *passed_over});
      } else {
        account.companies.push_back(
            {company_number, KeyText(name), legacy_dir, target_dir, {}, {}});
        TransferCompany(account.companies.back());
      }
      h_.kullx.Next();
      ui_.PumpMessages();
    }

    h_.kullx.Close();
    h_.kblg.Close();
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    VerifyWrittenTables(account, system_dir);
    ui_.SetStartButton(true, false);
    ui_.SetProgressLabelVisible(false);
    running_ = false;
    End(RunState::Completed, RunEnd::kCompleted);
    ui_.ShowMessageBox(messages::kCompleted, messages::kCaptionInformation, mb::kInformationOk);
  }

  // Every table the run wrote or widened, read back through the engine's
  // checker once every handle is closed: header against blocks, key order,
  // every index against the rows, every blob. A finding means the writer is
  // broken; the run then fails naming the table and the finding.
  void VerifyWrittenTables(RunAccount& account, const fs::path& system_dir) {
    std::vector<fs::path> tables;
    for (const UpgradedTable& u : account.upgraded) tables.push_back(u.table);
    if (!account.companies.empty()) tables.push_back(ResolvePath(system_dir, u"Kblg.DB"));
    if (account.administrator == AdministratorAccount::kCreated) {
      for (const char16_t* name : {u"Users.DB", u"UserRights.DB", u"ref_Users.DB"})
        tables.push_back(ResolvePath(system_dir, name));
    }
    for (const CompanyAccount& c : account.companies) {
      for (const ModuleAccount& m : c.modules)
        tables.push_back(ResolvePath(c.target_dir, Utf8ToUtf16(m.target_table)));
      for (const CounterAccount& k : c.counters)
        tables.push_back(ResolvePath(c.target_dir, Utf8ToUtf16(k.table)));
    }
    if (BeforeVerifying()) BeforeVerifying()();
    for (const fs::path& table : tables) {
      const std::vector<std::string> findings = CheckTable(table);
      if (!findings.empty()) {
        // A finding starts with the file's name, which the error gives already.
        std::string finding = findings.front();
        const std::string name = table.string() + ": ";
        if (finding.starts_with(name)) finding.erase(0, name.size());
        throw TableError(Utf16ToUtf8(TextFromPath(table)),
                         "yazılan tablo denetimden geçmedi: " + finding);
      }
      ++account.verified_tables;
    }
  }

  // The modules of one provisioned company, in their fixed order.
  void TransferCompany(CompanyAccount& company) {
    // Every module's account is in place before the first step, so that an
    // error leaves them all where the report looks for them.
    struct Module {
      const char* legacy;
      const char* target;
      const char* key;
    };
    static constexpr Module kModules[] = {
        {"Turler.DB", "Turler.DB", "TUR_ADI"},
        {"Lumom.DB", "Lumom.DB", "SN"},
        {"Firma_Banka_Bilgileri.db", "Firma_Banka_Bilgileri.db", ""},
        {"banka.DB", "banka.DB", "REC_ID"},
        {"museri_bilgileri.db", "musteri_bilgileri.DB", ""},
        {"firma_cek.DB", "firma_cek.DB", "OTO_SN"},
        {"museri_cek.DB", "musteri_cek.DB", "OTO_SN"},
        {"PERSONEL_BILGI.DB", "personel_bilgi.db", "SN"},
        {"PERSONEL_ALT.DB", "personel_alt.db", "SN"},
        {"personel_arsiv.DB", "personel_arsiv.DB", "SN"},
    };
    for (const Module& m : kModules) {
      ModuleAccount module;
      module.legacy_table = m.legacy;
      module.target_table = m.target;
      module.key = m.key;
      company.modules.push_back(std::move(module));
    }
    ui_.ShowProgress({company.number, company.name, {}, 0});
    std::vector<ModuleRecorder> r;
    for (ModuleAccount& m : company.modules) {
      r.emplace_back(m).OnProgress(
          [&](const ModuleAccount& account) {
            ui_.ShowProgress({company.number, company.name, account.legacy_table, account.read});
          },
          UserInterface::kProgressRows);
    }
    auto counter = [&](const char* table, const char* statement) {
      company.counters.push_back({table, SetRecIdFromMax(h_.ref_table, h_.qmax, table, statement)});
    };

    TransferTransactionTypes(h_.olumoturler, h_.nlumoturler, r[0]);
    TransferCashBook(h_.olumo, h_.nlumo, r[1]);
    counter("ref_Lumom.DB", "Select max(SN) AS MXX FROM Lumom");
    TransferBankDefinitions(h_.obankaTanimlari, h_.nbankaTanimlari, r[2]);
    TransferBankMovements(h_.obankamd, h_.nbankamd, r[3]);
    TransferCustomerBankDetails(h_.omus_bilgileri, h_.nmus_bilgileri, r[4]);
    TransferCompanyCheques(h_.ofircek, h_.nfircek, r[5]);
    TransferCustomerCheques(h_.omuscek, h_.nmuscek, r[6]);
    counter("ref_banka.DB", "Select max(REC_ID) AS MXX FROM banka");
    counter("ref_firma_cek.DB", "Select max(OTO_SN) AS MXX FROM firma_cek");
    counter("ref_musteri_cek.DB", "Select max(OTO_SN) AS MXX FROM musteri_cek");
    TransferPersonnel(h_.oPERS_BLG, h_.oPERS_ALT, h_.oPERS_ARS, h_.nPERS_BLG, h_.nPERS_ALT,
                      h_.nPERS_ARS, {r[7], r[8], r[9]});
  }

  ModuleHandles& h_;
  UserInterface& ui_;
  const RunRequest& request_;
  bool running_ = false;
  RunResult result_;
};

}  // namespace

void SetBeforeVerifyingHook(std::function<void()> hook) { BeforeVerifying() = std::move(hook); }

RunResult RunMigration(ModuleHandles& h, UserInterface& ui, const RunRequest& request) {
  return Run(h, ui, request).Execute();
}

}  // namespace lumo
