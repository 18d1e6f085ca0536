// The transfer of one provisioned company.
//
// ProvisionCompany leaves every module handle bound to the company's legacy
// and target directories and open; CompanyTransfer then runs the modules on
// them in their fixed order, sets each counter once the table it counts is
// written, and fills the company's account as it goes:
//
//   transaction types and the cash book, then the cash-book counter;
//   bank definitions, bank movements, customer bank details, company and
//   customer cheques, then the bank and cheque counters;
//   personnel records with their payments and archive;
//
// then closes the company's handles and checks its account against its
// tables (migration/transfers/reconciliation.h): every legacy row written or left
// behind, and the money the same on both sides. A difference is an error.
//
// The handles stay the main window's (ModuleHandles): an error ends the run
// with them open where they stand, as the run's other handles.
#pragma once

#include <array>
#include <memory>

#include "migration/company/module_handles.h"
#include "migration/report/run_account.h"
#include "migration/run/run_progress.h"
#include "migration/transfers/reconciliation.h"

namespace lumo {

class CompanyTransfer {
 public:
  // `company` has its number, name and directories; its module accounts are
  // made here, all before the first row moves, so that an error leaves each
  // one where the report looks for it. `meter` is told of the company, of
  // each table as its transfer begins, after its first row and every
  // UserInterface::kProgressRows rows.
  CompanyTransfer(ModuleHandles& handles, CompanyAccount& company, ProgressMeter& meter);
  CompanyTransfer(const CompanyTransfer&) = delete;
  CompanyTransfer& operator=(const CompanyTransfer&) = delete;

  // Transfers the company's modules and sets its counters, on the handles
  // provisioning opened, closes them and checks the company's account; the
  // account gets the legacy indexes its links read their rows without.
  void Run();

 private:
  void NotePassedOverIndexes();
  // The recorder of the module that reads `legacy`, its transfer begun.
  ModuleRecorder& Record(Table ModuleHandles::*legacy);
  void SetCounter(const CounterStep& counter);

  ModuleHandles& h_;
  CompanyAccount& company_;
  ProgressMeter& meter_;
  std::vector<ModuleRecorder> recorders_;  // one per module, as ModuleHandles::kModules
  std::vector<int64_t> header_rows_;       // of each module's legacy table
  std::unique_ptr<CompanyCheck> check_;
};

}  // namespace lumo
