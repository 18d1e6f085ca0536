// Company bank definitions, bank movements and customer bank details.
#include <string>

#include "migration/transfers/transfers.h"

namespace lumo {
namespace {

// The first `n` bytes of `text`: the target bank definition keeps 30 of the
// legacy 40 bytes of a name.
std::string FirstBytes(std::string text, size_t n) {
  if (text.size() > n) text.resize(n);
  return text;
}

}  // namespace

void TransferBankDefinitions(Table& obankaTanimlari, Table& nbankaTanimlari,
                             ModuleRecorder& record) {
  while (!obankaTanimlari.Eof()) {
    record.Read();
    // The legacy table has no key: a row is named by its place.
    const int64_t place = record.account().read;
    const TextSubstitutions substitutions(obankaTanimlari, nbankaTanimlari);
    auto key = [&] { return KeyText(place); };
    nbankaTanimlari.Append();
    bool cut = false;
    WriteRowFields(obankaTanimlari, nbankaTanimlari, record, key, [&] {
      for (const char* name : {"BANKA_ADI", "SUBE_ADI"}) {
        const std::string legacy = obankaTanimlari.FieldByName(name).AsAnsiString();
        cut = cut || legacy.size() > 30;
        nbankaTanimlari.FieldByName(name).SetAsAnsiString(FirstBytes(legacy, 30));
      }
      CopyText(obankaTanimlari, nbankaTanimlari, "HESAP_NUMARASI");
    });
    nbankaTanimlari.Post();
    record.Written();
    if (cut) record.Changed(Change::kNameCut, key);
    if (substitutions.InRow()) record.Changed(Change::kTextSubstituted, key);
    obankaTanimlari.Next();
  }
}

void TransferBankMovements(Table& obankamd, Table& nbankamd, ModuleRecorder& record) {
  while (!obankamd.Eof()) {
    record.Read();
    const TextSubstitutions substitutions(obankamd, nbankamd);
    nbankamd.Append();
    const int32_t rec_id = obankamd.FieldByName("REC_ID").AsInteger();
    auto key = [&] { return KeyText(rec_id); };
    const bool blank_date = obankamd.FieldByName("TARIH").IsNull();
    WriteRowFields(obankamd, nbankamd, record, key, [&] {
      nbankamd.FieldByName("REC_ID").SetAsInteger(rec_id);
      nbankamd.FieldByName("TARIH").SetAsDateTime(obankamd.FieldByName("TARIH").AsDateTime());
      CopyText(obankamd, nbankamd, "ISL_NO");
      CopyText(obankamd, nbankamd, "FIS_NO");
      CopyText(obankamd, nbankamd, "BANKA");
      // An amount and its type code travel together, and only when the
      // amount is there; the type code itself is not tested.
      for (const auto& [amount, type_code] :
           {std::pair{"GIRIS", "GTIP"}, std::pair{"CIKIS", "CTIP"}}) {
        if (!obankamd.FieldByName(amount).IsNull()) {
          nbankamd.FieldByName(amount).SetAsFloat(obankamd.FieldByName(amount).AsFloat());
          nbankamd.FieldByName(type_code).SetAsFloat(obankamd.FieldByName(type_code).AsFloat());
        }
      }
      CopyText(obankamd, nbankamd, "ACIKLAMA");
      nbankamd.FieldByName("MODUL").SetAsAnsiString("");
    });
    nbankamd.Post();
    record.Written();
    if (blank_date) record.Changed(Change::kBlankDate, key);
    if (substitutions.InRow()) record.Changed(Change::kTextSubstituted, key);
    obankamd.Next();
  }
}

void TransferCustomerBankDetails(Table& omus_bilgileri, Table& nmus_bilgileri,
                                 ModuleRecorder& record) {
  while (!omus_bilgileri.Eof()) {
    record.Read();
    const int64_t place = record.account().read;  // no key: the row's place
    const TextSubstitutions substitutions(omus_bilgileri, nmus_bilgileri);
    auto key = [&] { return KeyText(place); };
    nmus_bilgileri.Append();
    WriteRowFields(omus_bilgileri, nmus_bilgileri, record, key, [&] {
      for (const char* name : {"ADI_SOYADI", "BANKA_ADI", "SUBESI", "HESAP_NO"}) {
        CopyText(omus_bilgileri, nmus_bilgileri, name);
      }
    });
    nmus_bilgileri.Post();
    record.Written();
    if (substitutions.InRow()) record.Changed(Change::kTextSubstituted, key);
    omus_bilgileri.Next();
  }
}

}  // namespace lumo
