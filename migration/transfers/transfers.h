// The module transfers: what moves from a legacy company into its new target
// company, one table at a time.
//
// Each step walks its legacy handle from the row it stands on (Open leaves it
// on the first row) to its end and appends one target row per copied legacy
// row: Append, the field writes in a fixed order, Post. No step moves a legacy
// handle back to its first row or opens or closes a handle. An engine error
// ends the run where it stands, and the rows posted before it stay; so does a
// value a field refuses, with a message that names the row (below).
//
// Fields are copied with the field operation of their kind, so a blank legacy
// value arrives as 0, false, 30 December 1899 or the empty text, and text
// longer than its target field is cut to the field's size. The exceptions are
// named at each step.
//
//   cash book       TransferTransactionTypes, TransferCashBook
//                   (the carry-over type "DEVİR" and its records stay behind)
//   bank data       TransferBankDefinitions, TransferBankMovements,
//                   TransferCustomerBankDetails
//   cheques         TransferCompanyCheques, TransferCustomerCheques
//                   (memo -> text of 200 bytes, "YTL" -> "TL", MODUL_ID
//                   rounded half to even)
//   personnel       TransferPersonnel (records with their payment and
//                   archive rows, attached through the master-detail links)
//
// A legacy value that the target field cannot hold ends the run with an error
// that names the target table, the row's key, the field and the legacy table
// the row came from (WriteRowFields).
// What cannot be held: an Integer field takes neither -2147483648 (the blank
// pattern of a Paradox long; a rounded MODUL_ID can be it) nor anything
// beyond 32 bits, a Date field only days from 1 January 1 to 31 December
// 9999, a Float or Currency field only finite numbers. Text is never refused:
// it is cut to its field.
//
// Every step tells its ModuleRecorder (migration/report/run_account.h) each row it
// read, each row it posted, each row it left behind and why (with its
// amounts, in a module that has amount columns), and each change a rule made
// to a row it posted; a change is told after the row's Post. A
// row whose text held a character the other code page lacks (a legacy table
// in an OEM code page, see TextSubstitutions) counts as changed too.
#pragma once

#include <string_view>

#include "migration/report/run_account.h"
#include "tables/dataset/dataset.h"
#include "tables/storage/error.h"

namespace lumo {

// The name of the carry-over transaction type, "DEVİR" in code page 1254. It is
// compared byte for byte whatever the system code page is.
inline constexpr std::string_view kCarryOverTypeName = "DEV\xDDR";

// True when `type_name` is exactly the carry-over type name: same length, same
// bytes; no case folding, no trimming.
inline bool IsCarryOverType(std::string_view type_name) { return type_name == kCarryOverTypeName; }

// The currency code a cheque keeps in the target: "YTL" (exactly) becomes
// "TL"; every other code, lower-case "ytl" included, stays as it is.
inline std::string_view TargetCurrencyCode(std::string_view code) {
  return code == "YTL" ? std::string_view("TL") : code;
}

// Whether the text of one row met a character that the code page on the
// other side lacks (DataSet::SubstitutedTexts of the legacy and the target
// handle): made before the row's first read, asked after its Post. For
// tables in the ANSI code page it costs two counters a row.
class TextSubstitutions {
 public:
  TextSubstitutions(const DataSet& from, const DataSet& to)
      : from_(from), to_(to), before_(Count()) {}
  bool InRow() const { return Count() != before_; }

 private:
  int64_t Count() const { return from_.SubstitutedTexts() + to_.SubstitutedTexts(); }
  const DataSet& from_;
  const DataSet& to_;
  int64_t before_;
};

// Ends the run for a row whose field `error.field()` could not take its
// value: a TableError naming `target`'s file, the row by `key_field` = `key`
// (by its place in the legacy table when `key_field` is empty), the field,
// and `source`'s file, the legacy table the row was read from.
[[noreturn]] void ThrowUnwritableValue(const Table& source, const Table& target,
                                       std::string_view key_field, std::string_view key,
                                       const FieldError& error);

// Runs `write`, the reads and field writes of one target row between its
// Append and its Post, the row read from `source`; a field that refuses its
// value ends the run through ThrowUnwritableValue. `key` gives the row's key
// as example text, as the recorder takes it.
template <typename Key, typename Write>
void WriteRowFields(const Table& source, const Table& target, const ModuleRecorder& record,
                    Key&& key, Write&& write) {
  try {
    write();
  } catch (const FieldError& error) {
    ThrowUnwritableValue(source, target, record.account().key, key(), error);
  }
}

// Copies the text field `name` from the current row of `from` to the row
// being written in `to`, bytes as they are.
inline void CopyText(Table& from, Table& to, const char* name) {
  to.FieldByName(name).SetAsAnsiString(from.FieldByName(name).AsAnsiString());
}

// Cash transaction types, "Turler.DB" -> "Turler.DB": TUR_ADI, CINSI; the
// carry-over type is skipped.
void TransferTransactionTypes(Table& olumoturler, Table& nlumoturler, ModuleRecorder& record);

// Cash-book records, "Lumom.DB" -> "Lumom.DB". The legacy SN is kept (the
// target key is a plain Integer), records booked under the carry-over type
// are skipped, SIRA_NO becomes the text form of the number (written only when
// the legacy value is not blank) and CRHID is 0.
void TransferCashBook(Table& olumo, Table& nlumo, ModuleRecorder& record);

// Company bank definitions, "Firma_Banka_Bilgileri.db" on both sides; the
// target RID is assigned on Post; bank and branch names are cut to 30 bytes.
void TransferBankDefinitions(Table& obankaTanimlari, Table& nbankaTanimlari,
                             ModuleRecorder& record);

// Bank movements, "banka.DB" -> "banka.DB". REC_ID is kept; GIRIS with GTIP
// and CIKIS with CTIP are written only when the amount is not blank; MODUL is
// set empty and MODUL_ID left as Append made it.
void TransferBankMovements(Table& obankamd, Table& nbankamd, ModuleRecorder& record);

// Customer bank details, "museri_bilgileri.db" -> "musteri_bilgileri.DB".
void TransferCustomerBankDetails(Table& omus_bilgileri, Table& nmus_bilgileri,
                                 ModuleRecorder& record);

// Company cheques, "firma_cek.DB" -> "firma_cek.DB".
void TransferCompanyCheques(Table& ofircek, Table& nfircek, ModuleRecorder& record);

// Customer cheques, "museri_cek.DB" -> "musteri_cek.DB".
void TransferCustomerCheques(Table& omuscek, Table& nmuscek, ModuleRecorder& record);

// Personnel records, "PERSONEL_BILGI.DB" -> "personel_bilgi.db", each followed
// by its payment rows ("PERSONEL_ALT.DB" -> "personel_alt.db") and its
// payment-archive rows ("personel_arsiv.DB" on both sides).
//
// The four detail handles must be linked to their side's master (MasterSource,
// MasterFields "SN", IndexName "ALTNO"): the legacy links choose which detail
// rows belong to the current legacy record, and the target links give every
// appended detail row the new record's engine-assigned SN in ALT_NO. Legacy
// keys are never copied, so detail rows whose ALT_NO matches no record are
// not copied either. No link shows such rows: they are found once the
// company is transferred, one by one with their keys, by the walk of the
// legacy detail table's blocks that checks the account (CompanyCheck in
// migration/transfers/reconciliation.h), and counted as left behind there.
struct PersonnelRecorders {
  ModuleRecorder& people;
  ModuleRecorder& payments;
  ModuleRecorder& archive;
};
void TransferPersonnel(Table& oPERS_BLG, Table& oPERS_ALT, Table& oPERS_ARS, Table& nPERS_BLG,
                       Table& nPERS_ALT, Table& nPERS_ARS, PersonnelRecorders record);

}  // namespace lumo
