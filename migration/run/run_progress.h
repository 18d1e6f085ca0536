// The whole run's progress, as the run tells it (RunProgress,
// migration/run/user_interface.h).
//
// Before its checks the run works out, from the table headers alone, how
// many rows each phase will go through (EstimateRun); that fixes the
// total. Then each phase counts what it does: the checks and the personnel
// upgrade a table at a time, the companies by the rows their transfers read
// (ModuleRecorder's progress hook, so a row costs nothing more), the
// read-back a table at a time, the flush as one share. A phase never counts
// past its own share, and the next one starts where its share starts, so
// `done` never goes down, never passes `total`, and an estimate that was
// short or long only makes the bar wait or jump at a phase's end.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "migration/report/run_account.h"
#include "migration/run/user_interface.h"

namespace lumo {

struct ModuleHandles;

// The rows each phase goes through, in the order of RunPhase (kFinished's
// share is always 0).
using RunWork = std::array<int64_t, 6>;

// What the run will go through, worked out before its checks.
struct RunEstimate {
  RunWork work{};
  // The record count of every legacy table header read for it, by path (the
  // run tells them again, without reading them again, as it checks, widens
  // and moves each table).
  std::map<std::filesystem::path, int64_t> header_rows;
};

// The rows the run will go through, from the headers of the tables it will
// check, widen, move and read back. `h.kullx` must be open (it is left at its
// end). Reads no row of any table, and each header once. A header that is
// damaged or missing counts 0: the checks refuse its table later, in their
// words. A refusal of the system (FileError) ends the run there, said as the
// checks would say it: whoever does without what is damaged lets a refusal
// of the system through.
RunEstimate EstimateRun(ModuleHandles& h, const std::filesystem::path& legacy_root,
                        const std::filesystem::path& template_dir);

// The record count of a table's header; 0 when the header is damaged or the
// table missing. Throws FileError when the system refuses to read it.
int64_t HeaderRows(const std::filesystem::path& table);

class ProgressMeter {
 public:
  explicit ProgressMeter(UserInterface& ui) : ui_(ui) {}
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Fixes the total; before the first report.
  void Plan(const RunEstimate& estimate);

  // The rows of `table` as its header counts them: as the estimate read
  // them, or read now (HeaderRows).
  int64_t TableRows(const std::filesystem::path& table) const;

  // A phase begins: `done` moves up to the start of its share; reported.
  void BeginPhase(RunPhase phase);

  // kChecking, kUpgrading, kVerifying: a table begins, with its header's
  // rows (reported), and ends, its rows counted.
  void BeginTable(std::string_view table, int64_t table_rows);
  void EndTable();

  // kCompany: a row of the legacy company list begins (`index` from 1 of
  // `count`; its name UTF-8, not yet numbered); reported.
  void BeginCompany(int32_t index, int32_t count, std::string_view name);
  // The company got its number and its module accounts; reported.
  void CompanyNumbered(const CompanyAccount& company);
  // A module of that company stands at `module.read` rows of its legacy
  // table, whose header counts `table_rows`; reported.
  void Moving(const ModuleAccount& module, int64_t table_rows);

  // The end: done == total; reported.
  void Finish();

 private:
  void Report();
  // `done` to `to`, or the end of the current phase's share, whichever is
  // less; never down.
  void Advance(int64_t to);

  UserInterface& ui_;
  RunProgress p_;
  RunWork work_{};
  std::map<std::filesystem::path, int64_t> header_rows_;
  std::array<int64_t, 7> start_{};  // where each phase's share starts; [6] == total
  std::string table_;               // the table being checked, widened or read back
  int64_t table_start_ = 0;         // `done` when the current table began
  int64_t moved_ = 0;               // rows the companies finished so far read
  const CompanyAccount* company_ = nullptr;
  std::string company_name_;  // the report's name while the company has none of its own
};

}  // namespace lumo
