// The account of a run: what it read, wrote and left behind, and every change
// a rule made to a value on the way, as the run did it.
//
// The transfers keep it as they go through a ModuleRecorder: every row read,
// written or left behind is counted when the transfer passes it, never worked
// out afterwards as a difference. Then the account of each company is checked
// against its tables by readers of their own (migration/transfers/reconciliation.h):
// the rows and the money (see "Checked against the tables" below). The
// console prints it and the report file (migration/report/run_report.h) holds it.
//
// Text is UTF-8: names that come from tables are converted from the system
// ANSI code page when they are recorded.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/transfers/exact_sum.h"

namespace lumo {

// A change a rule made to a value between the legacy row and the target row.
enum class Change {
  kNameCut,          // a bank or branch name longer than 30 bytes, cut to 30
  kMemoCutAtNul,     // a cheque memo holding a NUL byte, cut before it
  kMemoCutAtLength,  // a cheque memo longer than 200 bytes, cut to 200
  kBlankDate,        // a blank date written as 30.12.1899
  kBlankAmount,      // a blank amount written as 0
  kModuleIdRounded,  // a MODUL_ID with a fraction, rounded half to even
  kCurrencyRenamed,  // the currency code "YTL" written as "TL"
  kTextSubstituted,  // text of an OEM table with a character the ANSI code page lacks (now '?')
  kCount_,
};

// Why a legacy row was not written.
enum class LeftBehind {
  kCarryOver,        // the carry-over type, or a record booked under it
  kPaymentOfNobody,  // a payment or archive row whose ALT_NO names no person
  kCount_,
};

inline constexpr size_t kChangeKinds = static_cast<size_t>(Change::kCount_);
inline constexpr size_t kLeftBehindKinds = static_cast<size_t>(LeftBehind::kCount_);

// How many rows one kind concerns, with the keys of the first few.
struct Tally {
  static constexpr size_t kExamples = 5;
  int64_t count = 0;
  std::vector<std::string> examples;
};

// ------------------------------------------------ checked against the tables
//
// Once a company's transfer is done, a reader of its own walks the blocks of
// every legacy module table (not the handles or indexes the transfer read
// through) and counts its rows: the rows written and the rows left behind
// must add up to them, and the header must count as many. Each amount column
// is summed exactly over the legacy rows, over the rows left behind and over
// the rows the target table gained; the first less the second must equal the
// third to the kuruş. A difference ends the run before its commit point.

// An amount column of a module (money, not a key, a link or a code).
struct AmountAccount {
  std::string column;    // "GELIR_TL"
  ExactSum legacy;       // every row of the legacy table
  ExactSum left_behind;  // the rows left behind, as the transfer passed them
  ExactSum target;       // the rows the target table gained
  ExactSum Expected() const { return legacy - left_behind; }
  bool Agrees() const { return Expected().AgreesToTheKurus(target); }
};

// What the readers of their own found (a difference ends the run, after it
// is noted here).
struct RowCheck {
  bool walked = false;         // the legacy table's blocks were walked
  bool target_walked = false;  // and then the target table's
  bool rows_agree = false;     // every legacy row accounted for, and gained by the target
  bool checked = false;        // the rows and every amount agreed
  int64_t header_rows = 0;     // as the legacy table's header counts them
  int64_t block_rows = 0;      // as its blocks hold them
  int64_t target_rows = 0;     // the rows the target table gained
};

// One legacy table moved into one target table.
struct ModuleAccount {
  std::string legacy_table;  // "Lumom.DB"
  std::string target_table;  // "Lumom.DB"
  std::string key;           // what the examples name: "SN", "TUR_ADI"; empty: the row's place
  int64_t read = 0;          // legacy rows
  int64_t written = 0;       // target rows posted
  std::array<Tally, kLeftBehindKinds> left_behind;
  std::array<Tally, kChangeKinds> changes;  // rows changed, each kind once a row
  std::vector<AmountAccount> amounts;       // in the order of the module's columns
  RowCheck check;

  const Tally& Left(LeftBehind why) const { return left_behind[static_cast<size_t>(why)]; }
  const Tally& Changed(Change kind) const { return changes[static_cast<size_t>(kind)]; }
};

// A counter table the run set, with the value it now holds.
struct CounterAccount {
  std::string table;  // "ref_Lumom.DB"
  int32_t value = 0;
};

// A legacy index the run read its table without (Table::IndexPassedOver):
// its headers or its contents disagree with the table's rows, so the rows
// were read from the table in the order of the link field instead.
struct PassedOverIndex {
  std::filesystem::path index;  // ...\PERSONEL_ALT.XG0
  std::string order;            // the field the rows were read in the order of: "ALT_NO"
  std::string reason;           // the engine's finding (English, naming the file)
};

struct CompanyAccount {
  int32_t number = 0;
  std::string name;                    // KULLANICI_ADI
  std::filesystem::path legacy_dir;    // where its data came from
  std::filesystem::path target_dir;    // dbs/<number>
  std::vector<ModuleAccount> modules;  // in transfer order
  std::vector<CounterAccount> counters;
  // The numbers passed over just before this company's because the system
  // directory already held an entry of that name (a directory or a file).
  std::vector<int32_t> skipped_numbers;
  // The legacy indexes its transfer read the rows without.
  std::vector<PassedOverIndex> passed_over_indexes;
};

// Why a row of the legacy company list did not become a company.
enum class PassOverReason {
  kNotADirectoryName,  // KULLANICI_ADI is no plain directory name
  kNoDirectory,        // its directory is missing
  kNoTemplates,        // the template list names no file
  kNoCashBook,         // its directory has no Lumom.DB
};

struct PassedOverCompany {
  std::string name;  // KULLANICI_ADI
  PassOverReason reason = PassOverReason::kNoDirectory;
};

// A legacy personnel table that got its missing columns.
struct UpgradedTable {
  std::filesystem::path table;
  std::vector<std::string> columns;  // "TCNO", "SSK"
};

enum class AdministratorAccount {
  kNotNeeded,  // the target had a user
  kCreated,
  kNotCreated,  // the dialog was cancelled or its entry rejected
};

// What the run's record did for the target (migration/run/run_journal.h).
enum class TargetUndo {
  kNone,     // no record: the run wrote nothing there, or it completed
  kPending,  // the record is in place (only while the run works)
  kUndone,   // the run ended early and the target is as it found it
  kFailed,   // ended early, and putting the target back failed: the record
             // stays for the next run (see undo_error)
};

// An earlier run that was killed or lost power, undone by this one first.
struct RecoveredRun {
  std::string started;  // as that run recorded it
  std::string computer;
  int restored_files = 0;     // system table files put back or removed
  int removed_companies = 0;  // company directories removed
};

// Why an entry of the template list is never copied.
enum class TemplateEntrySkip {
  kBlank,     // an empty line
  kAbsolute,  // a path from a root or a drive ("\\x.DB", "C:x.DB")
  kOutside,   // ".." climbs out of the template directory
  kBadName,   // a name Windows does not allow (a device name, "*", "?", ...)
};

// An entry of the template list passed over: its line (from 1) as written.
struct SkippedTemplateEntry {
  int line = 0;
  std::string entry;  // UTF-8
  TemplateEntrySkip why = TemplateEntrySkip::kBlank;
};

struct RunAccount {
  bool wrote = false;  // the run reached its first write
  std::optional<RecoveredRun> recovered;
  TargetUndo target_undo = TargetUndo::kNone;
  int undo_restored_files = 0;
  int undo_removed_companies = 0;
  std::string undo_error;
  // Flushing to stable storage before the commit point.
  int synced_files = 0;
  int synced_directories = 0;
  double sync_seconds = 0;
  std::vector<UpgradedTable> upgraded;
  AdministratorAccount administrator = AdministratorAccount::kNotNeeded;
  std::string administrator_name;       // when created, as stored
  bool administrator_name_cut = false;  // longer than UserName, cut to its width
  int32_t administrator_id = 0;         // UserID, from ref_Users.DB
  std::vector<PassedOverCompany> passed_over;
  std::vector<SkippedTemplateEntry> skipped_template_entries;
  std::vector<CompanyAccount> companies;
  // Tables read back through the checker after the last company, all sound
  // (a finding ends the run instead).
  int verified_tables = 0;
  // After the commit point: what removing the record failed at, as the run
  // says it (the folder stays for the next run to remove); empty when nothing
  // did.
  std::string left_after_commit;
};

// What a transfer tells its ModuleAccount. Counting is cheap; a key is only
// formed while a kind still wants examples.
class ModuleRecorder {
 public:
  explicit ModuleRecorder(ModuleAccount& account) : account_(account) {}

  // Called with the account after the first row read and every `every` rows
  // after it, for a display of progress.
  void OnProgress(std::function<void(const ModuleAccount&)> progress, int64_t every) {
    progress_ = std::move(progress);
    every_ = every;
  }

  // Called at every row read, while the transfer stands on it (the run keeps
  // the row's key for the check against the legacy table).
  void OnRow(std::function<void()> row) { row_ = std::move(row); }

  void Read() {
    ++account_.read;
    if (row_) row_();
    if (progress_ && (account_.read == 1 || account_.read % every_ == 0)) progress_(account_);
  }
  void Written() { ++account_.written; }

  // `key` is called only while examples are wanted; it returns the row's key
  // as text (UTF-8).
  template <typename Key>
  void Changed(Change kind, Key&& key) {
    Count(account_.changes[static_cast<size_t>(kind)], key);
  }
  template <typename Key>
  void Left(LeftBehind why, Key&& key) {
    Count(account_.left_behind[static_cast<size_t>(why)], key);
  }
  // A row left behind in a module with amount columns: `amount(column)` gives
  // the row's value of each (0 for a blank), which the rows left behind sum.
  template <typename Key, typename Amount>
  void Left(LeftBehind why, Key&& key, Amount&& amount) {
    Left(why, key);
    for (AmountAccount& a : account_.amounts) a.left_behind.Add(amount(a.column));
  }

  const ModuleAccount& account() const { return account_; }

 private:
  template <typename Key>
  static void Count(Tally& tally, Key& key) {
    ++tally.count;
    if (tally.examples.size() < Tally::kExamples) tally.examples.push_back(key());
  }
  ModuleAccount& account_;
  std::function<void(const ModuleAccount&)> progress_;
  int64_t every_ = 1;
  std::function<void()> row_;
};

// A row's key as example text: a number, or 8-bit text of the system ANSI
// code page.
std::string KeyText(int64_t number);
std::string KeyText(std::string_view ansi);

// A sum as the technician reads it: to the kuruş, with a dot between the
// thousands and a decimal comma ("-1.234.567,89"); values that are not
// numbers, when there were any, are said after it.
std::string AmountText(const ExactSum& sum);

}  // namespace lumo
