// The migration run, in the order it does things:
//
//   - the two boxes: an empty legacy root, an empty target root, the same
//     text in both;
//   - the confirmation; anything but Yes ends quietly;
//   - the template directory and its list, the two roots, Kullanici.DB,
//     dbs\kblg.DB and dbs\Users.DB must exist;
//   - both installations are locked against another run
//     (migration/run/run_lock.h); a run that was killed or lost power is undone
//     (migration/run/run_journal.h);
//   - the start button is hidden and the progress label shown;
//   - kullx, kblg and tbl_users are bound and opened; a target company list
//     with a row, or an empty legacy company list, abandons the run;
//   - the checks before the first write: no other program holds the tables,
//     and everything the run will read and write is there and usable; a
//     refusal abandons the run and is shown as an error naming the file;
//   - the run's record goes into the target;
//   - the legacy personnel tables get their missing columns;
//   - the administrator account, when the target has no user;
//   - every legacy company: provisioning (a company number whose name the
//     target's dbs already holds is passed over), then its transfer and the
//     check of its account against its tables (migration/transfers/company_transfer.h,
//     migration/transfers/reconciliation.h); one message pump per row;
//   - every handle closed, every written table read back through the
//     checker (migration/run/read_back.h), everything written flushed to the disk, the record
//     removed (the commit point), the start button shown and disabled, the report file, the
//     completion message.
//
// From the personnel upgrade on, every end writes the report file
// (migration/report/run_report.h) before its message is shown.
//
// Conditions the run tests end it with their message; until the button is
// hidden nothing has changed, and once the tables are open AbandonRun puts
// the window back first. Nothing is written before the checks have passed.
// Any exception ends the run where it stands: its handles are closed, the
// target is put back as the record found it, and the error is shown as the
// default error, naming the report when one was written; the window is then
// back to Idle for another try, and stays in the running look (Failed) only
// when putting the target back failed. Vazgeç at the administrator dialog,
// or an entry it rejects, puts the target back too; Vazgeç then says so.
//
// The run tells its progress over the whole run (migration/run/run_progress.h):
// the total is worked out from the table headers before the checks.
#include "migration/run/run.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <vector>

#include "migration/company/administrator.h"
#include "migration/company/legacy_companies.h"
#include "migration/company/module_handles.h"
#include "migration/company/personnel_upgrade.h"
#include "migration/company/provisioning.h"
#include "migration/company/template_list.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "migration/run/preflight.h"
#include "migration/run/read_back.h"
#include "migration/run/run_journal.h"
#include "migration/run/run_lock.h"
#include "migration/run/run_progress.h"
#include "migration/run/write_places.h"
#include "migration/transfers/company_transfer.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/durability.h"
#include "tables/storage/shared_file.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

std::function<void()>& BeforeVerifying() {
  static std::function<void()> hook;
  return hook;
}

std::function<void()>& BeforeCommitting() {
  static std::function<void()> hook;
  return hook;
}

namespace mb = message_box;

// The engine's own words behind an error, for the report.
std::string ErrorDetail(const std::exception& e) {
  if (const auto* explained = dynamic_cast<const ExplainedError*>(&e)) return explained->detail();
  if (const auto* table = dynamic_cast<const TableError*>(&e)) {
    if (table->kind() == ErrorKind::kExplained) return {};
  }
  return e.what();
}

class Run {
 public:
  Run(ModuleHandles& h, UserInterface& ui, const RunRequest& request, const DryRunCopier& dry_run)
      : h_(h), ui_(ui), meter_(ui), request_(request), dry_run_(dry_run) {
    result_.dry_run = static_cast<bool>(dry_run_);
  }

  RunResult Execute() {
    result_.started = std::chrono::system_clock::now();
    // What reaches the disk at the end is what this run wrote.
    ForgetNotedChanges();
    std::u16string error;
    try {
      Steps();
      return std::move(result_);
    } catch (const std::exception& e) {
      error = DefaultErrorText(messages::ErrorMessage(e));
      result_.error_detail = ErrorDetail(e);
    } catch (...) {
      error = DefaultErrorText(messages::kErrorOther);
    }
    if (journal_) {
      UndoTarget();
      if (result_.account.target_undo == TargetUndo::kFailed) {
        error += u"\r\n" + std::u16string(messages::kTargetNotPutBack);
      }
    } else {
      WriteHeldFiles();
      CloseEveryHandle();
    }
    // The target is as the run found it (or was never written): the window
    // is ready for another try. Only an undo that failed keeps it in the
    // running look; its record waits for the next start.
    const bool put_back = result_.account.target_undo != TargetUndo::kFailed;
    if (put_back && running_) AbandonRun();
    result_.state = put_back ? RunState::Idle : RunState::Failed;
    result_.end = RunEnd::kEngineError;
    result_.message = error;
    WriteReport();
    ui_.ShowDefaultError(ShownError(error));
    return std::move(result_);
  }

 private:
  // An error's text points to the report for its details and names it; a
  // run that ended without one (refused before its first write, or its
  // report not written) says no more than it can.
  std::u16string ShownError(std::u16string error) {
    if (!result_.report_file.empty()) return error + ReportLine();
    const std::u16string_view pointer = messages::kSeeReport;
    bool cut = false;
    for (size_t at; (at = error.find(pointer)) != std::u16string::npos; cut = true) {
      error.erase(at, pointer.size());
    }
    if (cut) error = DefaultErrorText(error);
    result_.message = error;
    return error;
  }

  // The line naming the report file, added to what ends the run.
  std::u16string ReportLine() const {
    if (result_.report_file.empty()) return {};
    return messages::Fill(messages::kReportAt, {TextFromPath(result_.report_file)});
  }

  void End(RunState state, RunEnd end, std::u16string_view message = {}) {
    result_.state = state;
    result_.end = end;
    result_.message = message;
    WriteReport();
  }
  // Both end the run with their message; they return false for the step
  // that calls them.
  bool Condition(std::u16string_view text) {
    End(RunState::Idle, RunEnd::kCondition, text);
    ui_.ShowMessageBox(text, messages::kCaptionWarning, mb::kWarningOk);
    return false;
  }
  bool Warning(std::u16string_view text) {
    End(RunState::Idle, RunEnd::kCondition, text);
    ui_.WarningDialog(text);
    return false;
  }

  // The report of a run that has written; its failure is only noted.
  void WriteReport() {
    result_.ended = std::chrono::system_clock::now();
    if (!result_.account.wrote || dry_run_) return;
    try {
      result_.report_file = WriteRunReport(request_, result_);
    } catch (const std::exception& e) {
      result_.report_error =
          Utf16ToUtf8(messages::Fill(messages::kReportNotWritten, {messages::ErrorMessage(e)}));
    }
  }

  // An error before the record leaves handles open, as they stood; what they
  // wrote still goes to the files, so that every table on disk is whole.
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

  // The run from the click to its last message. Each step that can end the
  // run returns false when it has.
  void Steps() {
    if (!RequestIsComplete() || !Confirmed() || !InstallationsArePresent()) return;
    if (!LockInstallations()) return;
    RemoveStrayReports(target_root_, !dry_run_);
    if (!MoveToDryRunCopy()) return;
    UndoInterruptedRun();
    ShowRunning();
    if (!CompanyListsAllowARun()) return;
    if (!CheckBeforeTheFirstWrite()) return;
    BeginJournal();
    UpgradeLegacyPersonnelTables();
    if (!ProvideAdministrator()) return;
    MigrateCompanies();
    Finish();
  }

  bool RequestIsComplete() {
    const std::u16string& legacy_text = request_.legacy_root;
    const std::u16string& target_text = request_.target_root;
    if (legacy_text.empty()) return Condition(messages::kNoLegacyRoot);
    if (target_text.empty()) return Condition(messages::kNoTargetRoot);
    if (legacy_text == target_text) return Condition(messages::kSameRoots);
    legacy_root_ = PathFromText(legacy_text);
    target_root_ = PathFromText(target_text);
    system_dir_ = ResolvePath(target_root_, u"dbs");
    template_dir_ = PathFromText(request_.template_dir);
    return true;
  }

  bool Confirmed() {
    if (ui_.ShowMessageBox(messages::kConfirm, messages::kCaptionConfirm, mb::kWarningYesNo) ==
        mb::kIdYes) {
      return true;
    }
    End(RunState::Idle, RunEnd::kDeclined);
    return false;
  }

  bool InstallationsArePresent() {
    if (!IsDirectory(template_dir_)) return Warning(messages::kNoTemplateDir);
    if (!IsFile(ResolvePath(template_dir_, kTemplateListName))) {
      return Warning(messages::kNoTemplateList);
    }
    if (!IsDirectory(legacy_root_)) return Warning(messages::kBadLegacyRoot);
    if (!IsDirectory(target_root_)) return Warning(messages::kBadTargetRoot);
    if (!IsFile(ResolvePath(legacy_root_, u"Kullanici.DB"))) {
      return Warning(messages::kNoLegacyCompanyList);
    }
    if (!IsFile(ResolvePath(target_root_, u"dbs\\kblg.DB"))) {
      return Warning(messages::kNoTargetCompanyList);
    }
    if (!IsFile(ResolvePath(target_root_, u"dbs\\Users.DB"))) {
      return Warning(messages::kNoTargetUsers);
    }
    return true;
  }

  // Another Lumo EX run on either installation ends this one before it has
  // changed anything; the lock is held to the end of the run.
  bool LockInstallations() {
    InstallationLock::Held held;
    lock_ = InstallationLock::Acquire({legacy_root_, target_root_}, held);
    if (lock_) return true;
    std::u16string text = std::u16string(messages::kInstallationInUse) + TextFromPath(held.root);
    const std::string who = LockHolderText(held);
    if (!who.empty()) text += u"\r\n(" + Utf8ToUtf16(who) + u")";
    return Warning(text);
  }

  // Who holds the installation, as far as can be told: the record a run
  // keeps in the root it writes names its start, computer and process, but a
  // killed run leaves its record behind, so it is named only when it is the
  // holder the system names, or, where the system names none, when its
  // process is still running on this computer.
  static std::string LockHolderText(const InstallationLock::Held& held) {
    const std::optional<RunJournal::Origin> origin = RunJournal::ReadOrigin(held.root);
    if (origin) {
      const bool here = origin->computer == platform::ComputerName();
      bool live = false;
      if (!held.holder.empty()) {
        live = here && origin->process == held.holder;
      } else if (here) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(origin->process.c_str(), &end, 10);
        live = end != origin->process.c_str() && *end == '\0' && platform::ProcessIsRunning(id);
      } else {
        live = true;  // another computer's run: nothing here can tell
      }
      if (live) return origin->started + ", " + origin->computer + ", süreç " + origin->process;
    }
    if (!held.holder.empty()) return "süreç " + held.holder;
    return {};
  }

  // A dry run goes on in copies of the two installations, still holding the
  // lock of the real ones, whose lock files the check for tables in use reads.
  bool MoveToDryRunCopy() {
    in_use_legacy_root_ = legacy_root_;
    in_use_target_root_ = target_root_;
    in_use_system_dir_ = system_dir_;
    if (!dry_run_) return true;
    const DryRunCopy copy = dry_run_(legacy_root_, target_root_);
    if (!copy.condition.empty()) return Warning(copy.condition);
    legacy_root_ = copy.legacy_root;
    target_root_ = copy.target_root;
    system_dir_ = ResolvePath(target_root_, u"dbs");
    return true;
  }

  // A run that was killed or lost power before its end left its record in
  // the target: what it did there is undone first, under the lock.
  void UndoInterruptedRun() {
    std::optional<RunJournal::Recovered> recovered = RunJournal::RecoverInterrupted(target_root_);
    if (!recovered) return;
    result_.account.wrote = true;  // the report tells what was undone, however the run ends
    RecoveredRun& r = result_.account.recovered.emplace();
    r.started = recovered->origin.started;
    r.computer = recovered->origin.computer;
    r.restored_files = recovered->undone.restored_files + recovered->undone.removed_files;
    r.removed_companies = recovered->undone.removed_companies;
  }

  // An end after the first write that the run chose (Vazgeç, a rejected
  // entry): the target put back and, unless that failed, the window back to
  // Idle. False when the target could not be put back.
  bool PutTargetBack() {
    UndoTarget();
    if (result_.account.target_undo == TargetUndo::kFailed) return false;
    AbandonRun();
    return true;
  }

  // The record of this run, before its first write to either installation.
  void BeginJournal() {
    RunJournal::Origin origin;
    origin.started = LocalTimeText(result_.started);
    origin.computer = platform::ComputerName();
    origin.process = std::to_string(platform::CurrentProcessId());
    origin.legacy_root = PathToUtf8(legacy_root_);
    journal_ = RunJournal::Begin(target_root_, system_dir_, origin);
    result_.account.target_undo = TargetUndo::kPending;
  }

  // An end after the first write: every handle closed and nothing of them
  // left to reach the files, then the target put back as it was. A failure
  // of the undo leaves the record for the next run to finish it.
  void UndoTarget() {
    if (!journal_) return;
    CloseEveryHandle();
    DiscardAllHeldWrites();
    RunAccount& account = result_.account;
    try {
      const RunJournal::Undone undone = journal_->Undo();
      account.target_undo = TargetUndo::kUndone;
      account.undo_restored_files = undone.restored_files + undone.removed_files;
      account.undo_removed_companies = undone.removed_companies;
    } catch (const std::exception& e) {
      account.target_undo = TargetUndo::kFailed;
      account.undo_error = Utf16ToUtf8(messages::ErrorMessage(e));
    }
    journal_.reset();
    // What stays (a legacy personnel table that got its columns) goes to
    // stable storage all the same.
    try {
      SyncNotedChanges();
    } catch (const std::exception&) {
      ForgetNotedChanges();
    }
  }

  void CloseEveryHandle() {
    for (DataSet* d : std::initializer_list<DataSet*>{&h_.kullx, &h_.kblg, &h_.tbl_users,
                                                      &h_.UserForms, &h_.UserRights, &h_.ref_table,
                                                      &h_.qmax, &h_.qTest, &h_.exQQ}) {
      try {
        d->Close();
      } catch (...) {
        // Closed all the same; what it could not write is undone.
      }
    }
    for (Table* t : h_.ModuleTablesInOpenOrder()) {
      try {
        t->Close();
      } catch (...) {
      }
    }
  }

  void ShowRunning() {
    ui_.SetStartButton(false, true);
    ui_.SetProgressLabelVisible(true);
    running_ = true;
  }

  // The two company lists and the target's users, open from here on: a target
  // that has a company already, or a legacy installation without one, ends
  // the run.
  bool CompanyListsAllowARun() {
    h_.kullx.SetDatabaseName(legacy_root_);
    for (DataSet* d : std::initializer_list<DataSet*>{&h_.ref_table, &h_.tbl_users, &h_.UserForms,
                                                      &h_.UserRights, &h_.kblg}) {
      d->SetDatabaseName(system_dir_);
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
    return true;
  }

  // No other program holds the tables, and everything the run will read and
  // write is there and usable. Nothing is written yet: a refusal puts the
  // window back to Idle, so the technician can put things right and start
  // again.
  bool CheckBeforeTheFirstWrite() {
    try {
      meter_.Plan(EstimateRun(h_, legacy_root_, template_dir_));
      meter_.BeginPhase(RunPhase::kChecking);
      CheckTablesNotInUse(h_, in_use_legacy_root_, in_use_system_dir_);
      template_list_ = CheckBeforeWriting(h_, legacy_root_, system_dir_, template_dir_,
                                          h_.tbl_users.RecordCount() == 0, meter_);
      CheckWritePlaces(h_, {legacy_root_, target_root_, in_use_legacy_root_, in_use_target_root_},
                       template_list_);
      for (size_t i = 0; i < template_list_.size(); ++i) {
        if (std::optional<TemplateEntrySkip> why = WhyPassedOver(template_list_[i])) {
          result_.account.skipped_template_entries.push_back(
              {int(i + 1), Utf16ToUtf8(template_list_[i]), *why});
        }
      }
    } catch (const std::exception& e) {
      AbandonRun();
      const std::u16string error = DefaultErrorText(messages::ErrorMessage(e));
      result_.error_detail = ErrorDetail(e);
      End(RunState::Idle, RunEnd::kRefused, error);
      ui_.ShowDefaultError(ShownError(error));
      return false;
    }
    result_.account.wrote = true;
    return true;
  }

  // The one change to the legacy installation.
  void UpgradeLegacyPersonnelTables() {
    meter_.BeginPhase(RunPhase::kUpgrading);
    AddMissingPersonnelColumns(h_, legacy_root_, result_.account.upgraded, meter_);
  }

  // When the target has no user, the dialog asks for the administrator;
  // cancelling it or an entry it rejects ends the run.
  bool ProvideAdministrator() {
    RunAccount& account = result_.account;
    if (h_.tbl_users.RecordCount() == 0) {
      account.administrator = AdministratorAccount::kNotCreated;
      AdministratorResult admin = ProvisionAdministrator(h_, ui_, CurrentDate());
      if (admin.outcome == AdministratorOutcome::kCancelled) {
        const bool put_back = PutTargetBack();
        End(put_back ? RunState::Idle : RunState::Failed, RunEnd::kCancelled);
        ShowCancelled(put_back);
        return false;
      }
      if (admin.outcome == AdministratorOutcome::kRejected) {
        if (PutTargetBack()) return Warning(admin.warning);
        const std::u16string text = admin.warning + std::u16string(messages::kTargetNotPutBack);
        End(RunState::Failed, RunEnd::kCondition, text);
        ui_.WarningDialog(text);
        return false;
      }
      account.administrator = AdministratorAccount::kCreated;
      account.administrator_name = Utf16ToUtf8(admin.name);
      account.administrator_name_cut = admin.name_cut;
      account.administrator_id = admin.user_id;
    }
    h_.tbl_users.Close();
    return true;
  }

  // Vazgeç at the administrator dialog: what became of the target, the
  // columns that stay, and the report.
  void ShowCancelled(bool put_back) {
    std::u16string text(put_back ? messages::kCancelledPutBack : messages::kCancelled);
    if (!put_back) text += messages::kTargetNotPutBack;
    if (!result_.account.upgraded.empty()) text += messages::kCancelledColumnsStay;
    text += ReportLine();
    ui_.ShowMessageBox(text, messages::kCaptionInformation,
                       put_back ? mb::kInformationOk : mb::kWarningOk);
  }

  // Every row of the legacy company list: provisioned and transferred, or
  // passed over; one message pump per row.
  void MigrateCompanies() {
    RunAccount& account = result_.account;
    int32_t company_number = 0;
    meter_.BeginPhase(RunPhase::kCompany);
    const int32_t count = h_.kullx.RecordCount();
    int32_t index = 0;
    WalkLegacyCompanies(
        h_.kullx, legacy_root_, !template_list_.empty(), [&](const LegacyCompanyRow& row) {
          const std::string& name = row.name;
          meter_.BeginCompany(++index, count, KeyText(name));
          fs::path legacy_dir, target_dir;
          std::vector<int32_t> skipped_numbers;
          std::optional<PassOverReason> passed_over =
              ProvisionCompany(h_, row, system_dir_, company_number, template_dir_, template_list_,
                               legacy_dir, target_dir, skipped_numbers,
                               [this](const fs::path& dir) { journal_->WillCreate(dir); });
          if (passed_over) {
            account.passed_over.push_back({KeyText(name), *passed_over});
          } else {
            account.companies.push_back({company_number,
                                         KeyText(name),
                                         legacy_dir,
                                         target_dir,
                                         {},
                                         {},
                                         std::move(skipped_numbers),
                                         {}});
            CompanyTransfer(h_, account.companies.back(), meter_).Run();
          }
          ui_.PumpMessages();
        });
  }

  // Every handle closed, everything written read back, the start button
  // shown and disabled, the report and the completion message.
  void Finish() {
    h_.kullx.Close();
    h_.kblg.Close();
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    VerifyWrittenTables(result_.account, system_dir_, meter_, BeforeVerifying());
    CommitRun();
    meter_.Finish();
    ui_.SetStartButton(true, false);
    ui_.SetProgressLabelVisible(false);
    running_ = false;
    End(RunState::Completed, RunEnd::kCompleted);
    std::u16string completed(messages::kCompleted);
    if (!result_.account.left_after_commit.empty()) {
      completed += messages::Fill(messages::kLeftAfterCommit,
                                  {Utf8ToUtf16(result_.account.left_after_commit)});
    }
    // A run that moved no company completed, but the technician should look.
    ui_.ShowMessageBox(completed, messages::kCaptionInformation,
                       result_.account.companies.empty() ? mb::kWarningOk : mb::kInformationOk);
  }

  // Everything the run wrote goes to stable storage, then its record goes:
  // from here on the run is complete, whatever happens to the machine.
  void CommitRun() {
    meter_.BeginPhase(RunPhase::kFlushing);
    const SyncSummary synced = SyncNotedChanges();
    RunAccount& account = result_.account;
    account.synced_files = int(synced.files);
    account.synced_directories = int(synced.directories);
    account.sync_seconds = synced.seconds;
    if (BeforeCommitting()) BeforeCommitting()();
    std::optional<RunJournal::LeftOver> left = journal_->Commit();
    journal_.reset();
    account.target_undo = TargetUndo::kNone;
    if (left) {
      try {
        std::rethrow_exception(left->error);
      } catch (const std::exception& e) {
        account.left_after_commit = Utf16ToUtf8(messages::ErrorMessage(e));
      }
    }
  }

  ModuleHandles& h_;
  UserInterface& ui_;
  ProgressMeter meter_;
  const RunRequest& request_;
  const DryRunCopier& dry_run_;
  bool running_ = false;
  RunResult result_;
  std::filesystem::path legacy_root_, target_root_, system_dir_, template_dir_;
  // The installations themselves, also when the run works in copies.
  std::filesystem::path in_use_legacy_root_, in_use_target_root_, in_use_system_dir_;
  std::vector<std::u16string> template_list_;
  std::optional<InstallationLock> lock_;
  std::optional<RunJournal> journal_;
};

}  // namespace

void SetBeforeVerifyingHook(std::function<void()> hook) { BeforeVerifying() = std::move(hook); }

void SetBeforeCommittingHook(std::function<void()> hook) { BeforeCommitting() = std::move(hook); }

RunResult RunMigration(ModuleHandles& h, UserInterface& ui, const RunRequest& request,
                       const DryRunCopier& dry_run) {
  return Run(h, ui, request, dry_run).Execute();
}

}  // namespace lumo
