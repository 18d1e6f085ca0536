// Personnel records with their payment and payment-archive rows.
#include "migration/transfers.h"

namespace lumo {
namespace {

// The payment and archive rows share these fields; each is copied with the
// operation of its kind.
void CopyPaymentRows(Table& from, Table& to) {
  while (!from.Eof()) {
    to.Append();  // the link fills ALT_NO with the new record's SN
    to.FieldByName("ODEME_TARIHI").SetAsDateTime(from.FieldByName("ODEME_TARIHI").AsDateTime());
    to.FieldByName("ODENEN").SetAsFloat(from.FieldByName("ODENEN").AsFloat());
    to.FieldByName("ODEME_TURU").SetAsAnsiString(from.FieldByName("ODEME_TURU").AsAnsiString());
    to.FieldByName("ACIKLAMA").SetAsAnsiString(from.FieldByName("ACIKLAMA").AsAnsiString());
    to.FieldByName("DURUM").SetAsBoolean(from.FieldByName("DURUM").AsBoolean());
    to.Post();
    from.Next();
  }
}

void CopyText(Table& from, Table& to, const char* name) {
  to.FieldByName(name).SetAsAnsiString(from.FieldByName(name).AsAnsiString());
}

void CopyFloat(Table& from, Table& to, const char* name) {
  to.FieldByName(name).SetAsFloat(from.FieldByName(name).AsFloat());
}

}  // namespace

void TransferPersonnel(Table& oPERS_BLG, Table& oPERS_ALT, Table& oPERS_ARS, Table& nPERS_BLG,
                       Table& nPERS_ALT, Table& nPERS_ARS) {
  while (!oPERS_BLG.Eof()) {
    nPERS_BLG.Append();
    CopyText(oPERS_BLG, nPERS_BLG, "ADI_SOYADI");
    CopyText(oPERS_BLG, nPERS_BLG, "ADRESI");
    CopyText(oPERS_BLG, nPERS_BLG, "EV_TELEFONU");
    CopyText(oPERS_BLG, nPERS_BLG, "CEP_TELEFONU");
    CopyFloat(oPERS_BLG, nPERS_BLG, "ODENECEK_UCRET");
    // The two dates are text in both installations and stay text.
    CopyText(oPERS_BLG, nPERS_BLG, "BASLAMA_TARIHI");
    CopyText(oPERS_BLG, nPERS_BLG, "AYRILMA_TARIHI");
    CopyText(oPERS_BLG, nPERS_BLG, "ACIKLAMA");
    nPERS_BLG.FieldByName("DURUM").SetAsBoolean(oPERS_BLG.FieldByName("DURUM").AsBoolean());
    CopyText(oPERS_BLG, nPERS_BLG, "UNVANI");
    CopyFloat(oPERS_BLG, nPERS_BLG, "BORC");
    CopyFloat(oPERS_BLG, nPERS_BLG, "ALACAK");
    CopyText(oPERS_BLG, nPERS_BLG, "TCNO");
    CopyText(oPERS_BLG, nPERS_BLG, "SSK");
    // Post assigns the new SN; the record stays current, so the target links
    // now attach appended detail rows to it.
    nPERS_BLG.Post();
    CopyPaymentRows(oPERS_ALT, nPERS_ALT);
    CopyPaymentRows(oPERS_ARS, nPERS_ARS);
    // Moving the legacy master puts its details on the next record's rows.
    oPERS_BLG.Next();
  }
}

}  // namespace lumo
