// Cash transaction types and cash-book records.
#include <string>
#include <vector>

#include "migration/transfers/transfers.h"
#include "tables/format/codepage.h"

namespace lumo {

void TransferTransactionTypes(Table& olumoturler, Table& nlumoturler, ModuleRecorder& record) {
  while (!olumoturler.Eof()) {
    record.Read();
    const TextSubstitutions substitutions(olumoturler, nlumoturler);
    const std::string name = olumoturler.FieldByName("TUR_ADI").AsAnsiString();
    if (IsCarryOverType(name)) {
      record.Left(LeftBehind::kCarryOver, [&] { return KeyText(name); });
    } else {
      nlumoturler.Append();
      WriteRowFields(
          olumoturler, nlumoturler, record, [&] { return KeyText(name); },
          [&] {
            nlumoturler.FieldByName("TUR_ADI").SetAsAnsiString(name);
            nlumoturler.FieldByName("CINSI").SetAsAnsiString(
                olumoturler.FieldByName("CINSI").AsAnsiString());
          });
      nlumoturler.Post();
      record.Written();
      if (substitutions.InRow())
        record.Changed(Change::kTextSubstituted, [&] { return KeyText(name); });
    }
    olumoturler.Next();
  }
}

void TransferCashBook(Table& olumo, Table& nlumo, ModuleRecorder& record) {
  // The cash book is the largest table of a site: its fields are looked up
  // once, not on every row.
  struct Pair {
    Field& from;
    Field& to;
  };
  auto pair = [&](const char* name) {
    return Pair{olumo.FieldByName(name), nlumo.FieldByName(name)};
  };
  const Pair number = pair("SN"), date = pair("TARIH"), type = pair("TUR"),
             description = pair("ACIKLAMA"), sequence = pair("SIRA_NO");
  std::vector<Pair> amounts;
  for (const char* amount :
       {"GELIR_TL", "GELUR_DM", "GELIR_USD", "GIDER_TL", "GIDER_DM", "GIDER_USD"})
    amounts.push_back(pair(amount));
  Field& cheque_id = nlumo.FieldByName("CRHID");

  while (!olumo.Eof()) {
    record.Read();
    const TextSubstitutions substitutions(olumo, nlumo);
    const std::string type_name = type.from.AsAnsiString();
    auto key = [&] { return KeyText(number.from.AsInteger()); };
    if (IsCarryOverType(type_name)) {
      record.Left(LeftBehind::kCarryOver, key,
                  [&](const std::string& column) { return olumo.FieldByName(column).AsFloat(); });
    } else {
      nlumo.Append();
      const bool blank_date = date.from.IsNull();
      bool blank_amount = false;
      WriteRowFields(olumo, nlumo, record, key, [&] {
        number.to.SetAsInteger(number.from.AsInteger());
        date.to.SetAsDateTime(date.from.AsDateTime());
        type.to.SetAsAnsiString(type_name);
        for (const Pair& amount : amounts) {
          blank_amount = blank_amount || amount.from.IsNull();
          amount.to.SetAsFloat(amount.from.AsFloat());
        }
        description.to.SetAsAnsiString(description.from.AsAnsiString());
        // The sequence number is a Float in the legacy table and text in the
        // target one: its text form, with the user's decimal separator. A
        // blank number leaves the target text as Append made it.
        if (!sequence.from.IsNull())
          sequence.to.SetAsAnsiString(Utf16ToAnsi(sequence.from.AsString()));
        cheque_id.SetAsInteger(0);
      });
      nlumo.Post();
      record.Written();
      if (blank_date) record.Changed(Change::kBlankDate, key);
      if (blank_amount) record.Changed(Change::kBlankAmount, key);
      if (substitutions.InRow()) record.Changed(Change::kTextSubstituted, key);
    }
    olumo.Next();
  }
}

}  // namespace lumo
