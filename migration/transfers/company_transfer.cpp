/*
 * Builds one account and one recorder per module, runs the transfers in their fixed order and ends
 * with the check of the result. Three lists share the index of ModuleHandles::kModules: the
 * company's module accounts, recorders_ and header_rows_. The constructor needs the legacy handles
 * open, because it looks up their key fields; Run closes those handles and drops the callbacks, so
 * an object serves one run. While rows move, each recorder feeds the progress meter and, for a
 * keyed module, the set of keys the check compares with the tables.
 */
#include "migration/transfers/company_transfer.h"

#include <iterator>
#include <optional>
#include <stdexcept>

#include "migration/company/counters.h"
#include "migration/run/file_system.h"
#include "migration/transfers/transfers.h"
#include "tables/format/codepage.h"

namespace lumo {

CompanyTransfer::CompanyTransfer(ModuleHandles& handles, CompanyAccount& company,
                                 ProgressMeter& meter)
    : h_(handles), company_(company), meter_(meter) {
  company_.modules.clear();
  for (const ModuleTables& m : ModuleHandles::kModules) {
    ModuleAccount module;
    module.legacy_table = m.legacy_file;
    module.target_table = m.target_file;
    module.key = m.key;
    for (const char* amount : m.amounts) module.amounts.emplace_back().column = amount;
    company_.modules.push_back(std::move(module));
    header_rows_.push_back(
        meter_.TableRows(ResolvePath(company_.legacy_dir, Utf8ToUtf16(m.legacy_file))));
  }
  recorders_.reserve(company_.modules.size());
  // A second loop, begun once company_.modules has stopped growing: the recorders write into these
  // accounts, and a later push_back could move them in memory.
  for (size_t i = 0; i < company_.modules.size(); ++i) {
    recorders_.emplace_back(company_.modules[i])
        .OnProgress(
            [this, i](const ModuleAccount& account) { meter_.Moving(account, header_rows_[i]); },
            UserInterface::kProgressRows);
  }
  meter_.CompanyNumbered(company_);

  // The target tables as provisioning left them, and the key of every row
  // each keyed module reads, for the check after the transfer.
  check_ = std::make_unique<CompanyCheck>(company_);
  for (size_t i = 0; i < std::size(ModuleHandles::kModules); ++i) {
    const ModuleTables& m = ModuleHandles::kModules[i];
    // A module with an empty key name gets no key set; its rows are checked by their counts and
    // amounts alone.
    if (!*m.key) continue;
    Field& key = (h_.*m.legacy).FieldByName(m.key);
    KeySet& keys = check_->ReadKeys(i);
    if (key.Kind() == FieldKind::String) {
      recorders_[i].OnRow([&key, &keys] { keys.Insert(key.AsAnsiString()); });
    } else {
      // A blank key goes in as kBlank, so it cannot pass for a row whose key really is a number
      // such as 0.
      recorders_[i].OnRow(
          [&key, &keys] { keys.Insert(key.IsNull() ? KeySet::kBlank : int64_t(key.AsInteger())); });
    }
  }
}

// Finds the module by its handle rather than by a position, so the calls in Run do not depend on
// the order of kModules. It tells the meter that the table begins, so it belongs directly at the
// start of that table's transfer.
ModuleRecorder& CompanyTransfer::Record(Table ModuleHandles::*legacy) {
  for (size_t i = 0; i < std::size(ModuleHandles::kModules); ++i) {
    if (ModuleHandles::kModules[i].legacy != legacy) continue;
    meter_.Moving(company_.modules[i], header_rows_[i]);
    return recorders_[i];
  }
  throw std::logic_error("no module reads this handle");
}

void CompanyTransfer::SetCounter(const CounterStep& counter) {
  company_.counters.push_back(
      {counter.table, SetRecIdFromMax(h_.ref_table, h_.qmax, counter.table, counter.statement)});
}

void CompanyTransfer::NotePassedOverIndexes() {
  for (Table* legacy : h_.LegacyModuleTables()) {
    if (std::optional<Table::PassedOverIndex> p = legacy->IndexPassedOver()) {
      company_.passed_over_indexes.push_back({p->file, legacy->DetailFields(), p->reason});
    }
  }
}

void CompanyTransfer::Run() {
  using H = ModuleHandles;
  TransferTransactionTypes(h_.olumoturler, h_.nlumoturler, Record(&H::olumoturler));
  TransferCashBook(h_.olumo, h_.nlumo, Record(&H::olumo));
  SetCounter(kCounterSteps[0]);

  TransferBankDefinitions(h_.obankaTanimlari, h_.nbankaTanimlari, Record(&H::obankaTanimlari));
  TransferBankMovements(h_.obankamd, h_.nbankamd, Record(&H::obankamd));
  TransferCustomerBankDetails(h_.omus_bilgileri, h_.nmus_bilgileri, Record(&H::omus_bilgileri));
  TransferCompanyCheques(h_.ofircek, h_.nfircek, Record(&H::ofircek));
  TransferCustomerCheques(h_.omuscek, h_.nmuscek, Record(&H::omuscek));
  for (size_t i = 1; i < std::size(kCounterSteps); ++i) SetCounter(kCounterSteps[i]);

  // Braced initialisers are evaluated left to right, so the meter hears of the people, the
  // payments and the archive before the first person moves.
  TransferPersonnel(h_.oPERS_BLG, h_.oPERS_ALT, h_.oPERS_ARS, h_.nPERS_BLG, h_.nPERS_ALT,
                    h_.nPERS_ARS,
                    {Record(&H::oPERS_BLG), Record(&H::oPERS_ALT), Record(&H::oPERS_ARS)});
  NotePassedOverIndexes();

  // The company is done: its handles close, so its tables are whole on disk
  // before the next company starts (the next binding finds them closed).
  for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
  h_.ref_table.Close();
  h_.qmax.Close();

  // The fields the recorders read keys from went with the handles.
  for (ModuleRecorder& r : recorders_) r.OnRow(nullptr);
  // Comes after the handles are closed, since the check opens the table files itself; when it
  // throws, the account already holds what was found.
  check_->Verify(company_);
}

}  // namespace lumo
