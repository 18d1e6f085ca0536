// Company bank definitions, bank movements and customer bank details.
#include <string>

#include "migration/transfers.h"

namespace lumo {
namespace {

void CopyText(Table& from, Table& to, const char* name) {
  to.FieldByName(name).SetAsAnsiString(from.FieldByName(name).AsAnsiString());
}

// The first `n` bytes of `text`: the target bank definition keeps 30 of the
// legacy 40 bytes of a name.
std::string FirstBytes(std::string text, size_t n) {
  if (text.size() > n) text.resize(n);
  return text;
}

}  // namespace

void TransferBankDefinitions(Table& obankaTanimlari, Table& nbankaTanimlari) {
  while (!obankaTanimlari.Eof()) {
    nbankaTanimlari.Append();
    nbankaTanimlari.FieldByName("BANKA_ADI")
        .SetAsAnsiString(FirstBytes(obankaTanimlari.FieldByName("BANKA_ADI").AsAnsiString(), 30));
    nbankaTanimlari.FieldByName("SUBE_ADI")
        .SetAsAnsiString(FirstBytes(obankaTanimlari.FieldByName("SUBE_ADI").AsAnsiString(), 30));
    CopyText(obankaTanimlari, nbankaTanimlari, "HESAP_NUMARASI");
    nbankaTanimlari.Post();
    obankaTanimlari.Next();
  }
}

void TransferBankMovements(Table& obankamd, Table& nbankamd) {
  while (!obankamd.Eof()) {
    nbankamd.Append();
    nbankamd.FieldByName("REC_ID").SetAsInteger(obankamd.FieldByName("REC_ID").AsInteger());
    nbankamd.FieldByName("TARIH").SetAsDateTime(obankamd.FieldByName("TARIH").AsDateTime());
    CopyText(obankamd, nbankamd, "ISL_NO");
    CopyText(obankamd, nbankamd, "FIS_NO");
    CopyText(obankamd, nbankamd, "BANKA");
    // An amount and its type code travel together, and only when the amount
    // is there; the type code itself is not tested.
    for (const auto& [amount, type_code] :
         {std::pair{"GIRIS", "GTIP"}, std::pair{"CIKIS", "CTIP"}}) {
      if (!obankamd.FieldByName(amount).IsNull()) {
        nbankamd.FieldByName(amount).SetAsFloat(obankamd.FieldByName(amount).AsFloat());
        nbankamd.FieldByName(type_code).SetAsFloat(obankamd.FieldByName(type_code).AsFloat());
      }
    }
    CopyText(obankamd, nbankamd, "ACIKLAMA");
    nbankamd.FieldByName("MODUL").SetAsAnsiString("");
    nbankamd.Post();
    obankamd.Next();
  }
}

void TransferCustomerBankDetails(Table& omus_bilgileri, Table& nmus_bilgileri) {
  while (!omus_bilgileri.Eof()) {
    nmus_bilgileri.Append();
    for (const char* name : {"ADI_SOYADI", "BANKA_ADI", "SUBESI", "HESAP_NO"}) {
      CopyText(omus_bilgileri, nmus_bilgileri, name);
    }
    nmus_bilgileri.Post();
    omus_bilgileri.Next();
  }
}

}  // namespace lumo
