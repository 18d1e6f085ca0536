// Company cheques and customer cheques.
#include <string>

#include "migration/transfers.h"
#include "tables/codepage.h"

namespace lumo {
namespace {

void CopyText(Table& from, Table& to, const char* name) {
  to.FieldByName(name).SetAsAnsiString(from.FieldByName(name).AsAnsiString());
}

void CopyDate(Table& from, Table& to, const char* name) {
  to.FieldByName(name).SetAsDateTime(from.FieldByName(name).AsDateTime());
}

// The description is a memo in the legacy table and a String(200) in the
// target one. The memo is read as the user interface sees it and turned back
// into the code page's bytes, which gives its bytes unchanged; the target
// field keeps what comes before a NUL byte, at most 200 bytes of it, line
// breaks included.
void CopyDescription(Table& from, Table& to) {
  to.FieldByName("ACIKLAMA").SetAsAnsiString(Utf16ToAnsi(from.FieldByName("ACIKLAMA").AsString()));
}

void CopyCurrency(Table& from, Table& to) {
  const std::string code = from.FieldByName("PARATURU").AsAnsiString();
  to.FieldByName("PARATURU").SetAsAnsiString(TargetCurrencyCode(code));
}

// MODUL_ID is a Float in the legacy table and an Integer in the target one:
// rounded half to even when read. A blank number is not written.
void CopyModuleId(Table& from, Table& to) {
  const Field& legacy = from.FieldByName("MODUL_ID");
  if (!legacy.IsNull()) to.FieldByName("MODUL_ID").SetAsInteger(legacy.AsInteger());
}

}  // namespace

void TransferCompanyCheques(Table& ofircek, Table& nfircek) {
  while (!ofircek.Eof()) {
    nfircek.Append();
    nfircek.FieldByName("OTO_SN").SetAsInteger(ofircek.FieldByName("OTO_SN").AsInteger());
    CopyDate(ofircek, nfircek, "VADE_TARIHI");
    CopyDate(ofircek, nfircek, "KAYIT_TARIHI");
    nfircek.FieldByName("CEK_TUTARI").SetAsFloat(ofircek.FieldByName("CEK_TUTARI").AsFloat());
    for (const char* name : {"BANKA_ADI", "BANKA_SUBESI", "HESAP_NUMARASI", "CEK_NUMARASI",
                             "CEKI_ALAN", "CEK_DURUMU"}) {
      CopyText(ofircek, nfircek, name);
    }
    CopyDescription(ofircek, nfircek);
    CopyCurrency(ofircek, nfircek);
    CopyModuleId(ofircek, nfircek);
    nfircek.FieldByName("DRM").SetAsBoolean(ofircek.FieldByName("DRM").AsBoolean());
    nfircek.Post();
    ofircek.Next();
  }
}

void TransferCustomerCheques(Table& omuscek, Table& nmuscek) {
  while (!omuscek.Eof()) {
    nmuscek.Append();
    nmuscek.FieldByName("CEK_CIROLU").SetAsBoolean(omuscek.FieldByName("CEK_CIROLU").AsBoolean());
    CopyText(omuscek, nmuscek, "CIRO_EDEN");
    CopyDate(omuscek, nmuscek, "VADE_TARIHI");
    CopyDate(omuscek, nmuscek, "KAYIT_TARIHI");
    CopyText(omuscek, nmuscek, "KESIDECI");
    CopyText(omuscek, nmuscek, "CEK_TAKIP_NO");
    nmuscek.FieldByName("CEK_TUTARI").SetAsFloat(omuscek.FieldByName("CEK_TUTARI").AsFloat());
    for (const char* name : {"CEK_NUMARASI", "HESAPSAHIBI", "BANKASI", "SUBESI", "HESAPNO",
                             "CEK_DURUM", "TAHSIL_BANKA", "TAHSIL_SUBE", "KIME_CIRO"}) {
      CopyText(omuscek, nmuscek, name);
    }
    CopyDescription(omuscek, nmuscek);
    CopyCurrency(omuscek, nmuscek);
    CopyModuleId(omuscek, nmuscek);
    nmuscek.FieldByName("DRM").SetAsBoolean(omuscek.FieldByName("DRM").AsBoolean());
    // The record number goes last here, just before Post.
    nmuscek.FieldByName("OTO_SN").SetAsInteger(omuscek.FieldByName("OTO_SN").AsInteger());
    nmuscek.Post();
    omuscek.Next();
  }
}

}  // namespace lumo
