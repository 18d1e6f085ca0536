// Cash transaction types and cash-book records.
#include <string>

#include "migration/transfers.h"
#include "tables/codepage.h"

namespace lumo {

void TransferTransactionTypes(Table& olumoturler, Table& nlumoturler) {
  while (!olumoturler.Eof()) {
    const std::string name = olumoturler.FieldByName("TUR_ADI").AsAnsiString();
    if (!IsCarryOverType(name)) {
      nlumoturler.Append();
      nlumoturler.FieldByName("TUR_ADI").SetAsAnsiString(name);
      nlumoturler.FieldByName("CINSI").SetAsAnsiString(
          olumoturler.FieldByName("CINSI").AsAnsiString());
      nlumoturler.Post();
    }
    olumoturler.Next();
  }
}

void TransferCashBook(Table& olumo, Table& nlumo) {
  while (!olumo.Eof()) {
    const std::string type_name = olumo.FieldByName("TUR").AsAnsiString();
    if (!IsCarryOverType(type_name)) {
      nlumo.Append();
      nlumo.FieldByName("SN").SetAsInteger(olumo.FieldByName("SN").AsInteger());
      nlumo.FieldByName("TARIH").SetAsDateTime(olumo.FieldByName("TARIH").AsDateTime());
      nlumo.FieldByName("TUR").SetAsAnsiString(type_name);
      for (const char* amount :
           {"GELIR_TL", "GELUR_DM", "GELIR_USD", "GIDER_TL", "GIDER_DM", "GIDER_USD"}) {
        nlumo.FieldByName(amount).SetAsFloat(olumo.FieldByName(amount).AsFloat());
      }
      nlumo.FieldByName("ACIKLAMA").SetAsAnsiString(olumo.FieldByName("ACIKLAMA").AsAnsiString());
      // The sequence number is a Float in the legacy table and text in the
      // target one: its text form, with the user's decimal separator. A blank
      // number leaves the target text as Append made it.
      const Field& sequence = olumo.FieldByName("SIRA_NO");
      if (!sequence.IsNull()) {
        nlumo.FieldByName("SIRA_NO").SetAsAnsiString(Utf16ToAnsi(sequence.AsString()));
      }
      nlumo.FieldByName("CRHID").SetAsInteger(0);
      nlumo.Post();
    }
    olumo.Next();
  }
}

}  // namespace lumo
