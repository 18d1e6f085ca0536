// Personnel records with their payment and payment-archive rows.
#include "migration/transfers/transfers.h"

namespace lumo {
namespace {

// The payment and archive rows share these fields; each is copied with the
// operation of its kind.
void CopyPaymentRows(Table& from, Table& to, ModuleRecorder& record) {
  while (!from.Eof()) {
    record.Read();
    const TextSubstitutions substitutions(from, to);
    to.Append();  // the link fills ALT_NO with the new record's SN
    const Field& date = from.FieldByName("ODEME_TARIHI");
    const Field& amount = from.FieldByName("ODENEN");
    const bool blank_date = date.IsNull(), blank_amount = amount.IsNull();
    auto key = [&] { return KeyText(from.FieldByName("SN").AsInteger()); };
    WriteRowFields(from, to, record, key, [&] {
      to.FieldByName("ODEME_TARIHI").SetAsDateTime(date.AsDateTime());
      to.FieldByName("ODENEN").SetAsFloat(amount.AsFloat());
      to.FieldByName("ODEME_TURU").SetAsAnsiString(from.FieldByName("ODEME_TURU").AsAnsiString());
      to.FieldByName("ACIKLAMA").SetAsAnsiString(from.FieldByName("ACIKLAMA").AsAnsiString());
      to.FieldByName("DURUM").SetAsBoolean(from.FieldByName("DURUM").AsBoolean());
    });
    to.Post();
    record.Written();
    if (blank_date) record.Changed(Change::kBlankDate, key);
    if (blank_amount) record.Changed(Change::kBlankAmount, key);
    if (substitutions.InRow()) record.Changed(Change::kTextSubstituted, key);
    from.Next();
  }
}

// Returns whether the legacy amount was blank (written as 0).
bool CopyFloat(Table& from, Table& to, const char* name) {
  const Field& legacy = from.FieldByName(name);
  to.FieldByName(name).SetAsFloat(legacy.AsFloat());
  return legacy.IsNull();
}

}  // namespace

void TransferPersonnel(Table& oPERS_BLG, Table& oPERS_ALT, Table& oPERS_ARS, Table& nPERS_BLG,
                       Table& nPERS_ALT, Table& nPERS_ARS, PersonnelRecorders record) {
  while (!oPERS_BLG.Eof()) {
    record.people.Read();
    const TextSubstitutions substitutions(oPERS_BLG, nPERS_BLG);
    nPERS_BLG.Append();
    auto key = [&] { return KeyText(oPERS_BLG.FieldByName("SN").AsInteger()); };
    bool blank_amount = false;
    WriteRowFields(oPERS_BLG, nPERS_BLG, record.people, key, [&] {
      CopyText(oPERS_BLG, nPERS_BLG, "ADI_SOYADI");
      CopyText(oPERS_BLG, nPERS_BLG, "ADRESI");
      CopyText(oPERS_BLG, nPERS_BLG, "EV_TELEFONU");
      CopyText(oPERS_BLG, nPERS_BLG, "CEP_TELEFONU");
      blank_amount = CopyFloat(oPERS_BLG, nPERS_BLG, "ODENECEK_UCRET");
      // The two dates are text in both installations and stay text.
      CopyText(oPERS_BLG, nPERS_BLG, "BASLAMA_TARIHI");
      CopyText(oPERS_BLG, nPERS_BLG, "AYRILMA_TARIHI");
      CopyText(oPERS_BLG, nPERS_BLG, "ACIKLAMA");
      nPERS_BLG.FieldByName("DURUM").SetAsBoolean(oPERS_BLG.FieldByName("DURUM").AsBoolean());
      CopyText(oPERS_BLG, nPERS_BLG, "UNVANI");
      blank_amount = CopyFloat(oPERS_BLG, nPERS_BLG, "BORC") || blank_amount;
      blank_amount = CopyFloat(oPERS_BLG, nPERS_BLG, "ALACAK") || blank_amount;
      CopyText(oPERS_BLG, nPERS_BLG, "TCNO");
      CopyText(oPERS_BLG, nPERS_BLG, "SSK");
    });
    // Post assigns the new SN; the record stays current, so the target links
    // now attach appended detail rows to it.
    nPERS_BLG.Post();
    record.people.Written();
    if (blank_amount) record.people.Changed(Change::kBlankAmount, key);
    if (substitutions.InRow()) record.people.Changed(Change::kTextSubstituted, key);
    CopyPaymentRows(oPERS_ALT, nPERS_ALT, record.payments);
    CopyPaymentRows(oPERS_ARS, nPERS_ARS, record.archive);
    // Moving the legacy master puts its details on the next record's rows.
    oPERS_BLG.Next();
  }
}

}  // namespace lumo
