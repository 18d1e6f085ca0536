#include "migration/module_handles.h"

namespace lumo {

namespace {

using K = FieldKind;

void DeclareCashBook(Table& t, bool legacy) {
  t.AddField("SN", legacy ? K::AutoInc : K::Integer);
  t.AddField("TARIH", K::Date);
  t.AddField("TUR", K::String, 60);
  t.AddField("GELIR_TL", K::Float);
  t.AddField("GELUR_DM", K::Float);  // spelled with U in both installations
  t.AddField("GELIR_USD", K::Float);
  t.AddField("GIDER_TL", K::Float);
  t.AddField("GIDER_DM", K::Float);
  t.AddField("GIDER_USD", K::Float);
  t.AddField("ACIKLAMA", K::String, 100);
  if (legacy) {
    t.AddField("SIRA_NO", K::Float);
  } else {
    t.AddField("SIRA_NO", K::String, 20);
    t.AddField("CRHID", K::Integer);
  }
}

void DeclareTransactionTypes(Table& t, bool legacy) {
  t.AddField("TUR_ADI", K::String, legacy ? 35 : 60);
  t.AddField("CINSI", K::String, 5);
}

void DeclareBankDefinitions(Table& t, bool legacy) {
  if (!legacy) t.AddField("RID", K::AutoInc);
  t.AddField("BANKA_ADI", K::String, legacy ? 40 : 30);
  t.AddField("SUBE_ADI", K::String, legacy ? 40 : 30);
  t.AddField("HESAP_NUMARASI", K::String, 30);
}

void DeclareBankMovements(Table& t, bool legacy) {
  t.AddField("REC_ID", legacy ? K::AutoInc : K::Integer);
  t.AddField("TARIH", K::Date);
  t.AddField("ISL_NO", K::String, 20);
  t.AddField("FIS_NO", K::String, 20);
  t.AddField("BANKA", K::String, 40);
  t.AddField("GIRIS", K::Float);
  t.AddField("GTIP", K::Float);
  t.AddField("CIKIS", K::Float);
  t.AddField("CTIP", K::Float);
  t.AddField("ACIKLAMA", K::String, 100);
  if (!legacy) {
    t.AddField("MODUL", K::String, 2);
    t.AddField("MODUL_ID", K::Integer);
  }
}

void DeclareCustomerBankDetails(Table& t) {
  t.AddField("ADI_SOYADI", K::String, 40);
  t.AddField("BANKA_ADI", K::String, 30);
  t.AddField("SUBESI", K::String, 30);
  t.AddField("HESAP_NO", K::String, 30);
}

// The three fields that change form between the installations.
void DeclareChequeTail(Table& t, bool legacy) {
  t.AddField("ACIKLAMA", legacy ? K::Memo : K::String, 200);
  t.AddField("PARATURU", K::String, 4);
  t.AddField("MODUL_ID", legacy ? K::Float : K::Integer);
  t.AddField("DRM", K::Boolean);
}

void DeclareCompanyCheques(Table& t, bool legacy) {
  t.AddField("OTO_SN", legacy ? K::AutoInc : K::Integer);
  t.AddField("VADE_TARIHI", K::Date);
  t.AddField("KAYIT_TARIHI", K::Date);
  t.AddField("CEK_TUTARI", K::Currency);
  t.AddField("BANKA_ADI", K::String, 40);
  t.AddField("BANKA_SUBESI", K::String, 40);
  t.AddField("HESAP_NUMARASI", K::String, 30);
  t.AddField("CEK_NUMARASI", K::String, 30);
  t.AddField("CEKI_ALAN", K::String, 40);
  t.AddField("CEK_DURUMU", K::String, 15);
  DeclareChequeTail(t, legacy);
}

void DeclareCustomerCheques(Table& t, bool legacy) {
  t.AddField("OTO_SN", legacy ? K::AutoInc : K::Integer);
  t.AddField("CEK_CIROLU", K::Boolean);
  t.AddField("CIRO_EDEN", K::String, 40);
  t.AddField("VADE_TARIHI", K::Date);
  t.AddField("KAYIT_TARIHI", K::Date);
  t.AddField("KESIDECI", K::String, 40);
  t.AddField("CEK_TAKIP_NO", K::String, 15);
  t.AddField("CEK_TUTARI", K::Currency);
  t.AddField("CEK_NUMARASI", K::String, 30);
  t.AddField("HESAPSAHIBI", K::String, 40);
  t.AddField("BANKASI", K::String, 30);
  t.AddField("SUBESI", K::String, 30);
  t.AddField("HESAPNO", K::String, 30);
  t.AddField("CEK_DURUM", K::String, 20);
  t.AddField("TAHSIL_BANKA", K::String, 30);
  t.AddField("TAHSIL_SUBE", K::String, 30);
  t.AddField("KIME_CIRO", K::String, 40);
  DeclareChequeTail(t, legacy);
}

void DeclarePersonnel(Table& t) {
  t.AddField("SN", K::AutoInc);
  t.AddField("ADI_SOYADI", K::String, 100);
  t.AddField("ADRESI", K::String, 100);
  t.AddField("EV_TELEFONU", K::String, 20);
  t.AddField("CEP_TELEFONU", K::String, 20);
  t.AddField("ODENECEK_UCRET", K::Float);
  t.AddField("BASLAMA_TARIHI", K::String, 30);
  t.AddField("AYRILMA_TARIHI", K::String, 30);
  t.AddField("ACIKLAMA", K::String, 100);
  t.AddField("DURUM", K::Boolean);
  t.AddField("UNVANI", K::String, 40);
  t.AddField("BORC", K::Float);
  t.AddField("ALACAK", K::Float);
  t.AddField("TCNO", K::String, 15);
  t.AddField("SSK", K::String, 15);
}

// Payment rows and archive rows: the same fields, the archive declaring the
// kind of payment before the amount.
void DeclarePayments(Table& t, bool archive, DataSource& master) {
  t.AddField("SN", K::AutoInc);
  t.AddField("ALT_NO", K::Float);
  t.AddField("ODEME_TARIHI", K::Date);
  if (archive) {
    t.AddField("ODEME_TURU", K::String, 25);
    t.AddField("ODENEN", K::Float);
  } else {
    t.AddField("ODENEN", K::Float);
    t.AddField("ODEME_TURU", K::String, 25);
  }
  t.AddField("ACIKLAMA", K::String, 100);
  t.AddField("DURUM", K::Boolean);
  t.SetMasterSource(&master);
  t.SetMasterFields("SN");
  t.SetIndexName("ALTNO");
  t.SetDetailFields("ALT_NO");
}

}  // namespace

ModuleHandles::ModuleHandles() : doPERS_BLG(&oPERS_BLG), dnPERS_BLG(&nPERS_BLG) {
  kullx.SetTableName("Kullanici.DB");
  kullx.AddField("KULLANICI_ADI", K::String, 30);
  kullx.AddField("KULLANICI_SIFRESI", K::String, 30);
  kullx.AddField("GIZLI_SORU", K::String, 50);
  kullx.AddField("DURUM", K::Boolean);
  kullx.AddField("GYT", K::Date);
  kullx.AddField("GYA", K::Smallint);

  kblg.SetTableName("Kblg.DB");
  kblg.AddField("KOD", K::String, 10);
  kblg.AddField("AD", K::String, 30);

  tbl_users.SetTableName("Users.DB");
  tbl_users.AddField("UserID", K::Integer);
  tbl_users.AddField("UserName", K::String, 50);
  tbl_users.AddField("UserPass", K::String, 50);
  tbl_users.AddField("LastLogin", K::Date);
  tbl_users.AddField("UserLock", K::Boolean);
  tbl_users.AddField("Admin", K::Boolean);

  UserForms.SetTableName("UserForms.db");
  UserForms.AddField("FormName", K::String, 25);
  UserForms.AddField("FNotes", K::String, 60);

  UserRights.SetTableName("UserRights.DB");
  UserRights.AddField("DetailID", K::AutoInc);
  UserRights.AddField("User_ID", K::Integer);
  UserRights.AddField("FormName", K::String, 25);
  for (const char* right : {"Enterx", "Insx", "Delx", "Updx", "Repx"}) {
    UserRights.AddField(right, K::Boolean);
  }

  ref_table.AddField("REC_ID", K::Integer);
  qmax.AddField("MXX", K::Integer);
  qTest.SetSQL(kPersonnelColumnsStatement);

  olumo.SetTableName("Lumom.DB");
  nlumo.SetTableName("Lumom.DB");
  DeclareCashBook(olumo, true);
  DeclareCashBook(nlumo, false);
  olumoturler.SetTableName("Turler.DB");
  nlumoturler.SetTableName("Turler.DB");
  DeclareTransactionTypes(olumoturler, true);
  DeclareTransactionTypes(nlumoturler, false);

  obankaTanimlari.SetTableName("Firma_Banka_Bilgileri.db");
  nbankaTanimlari.SetTableName("Firma_Banka_Bilgileri.db");
  DeclareBankDefinitions(obankaTanimlari, true);
  DeclareBankDefinitions(nbankaTanimlari, false);
  obankamd.SetTableName("banka.DB");
  nbankamd.SetTableName("banka.DB");
  DeclareBankMovements(obankamd, true);
  DeclareBankMovements(nbankamd, false);
  omus_bilgileri.SetTableName("museri_bilgileri.db");
  nmus_bilgileri.SetTableName("musteri_bilgileri.DB");
  DeclareCustomerBankDetails(omus_bilgileri);
  DeclareCustomerBankDetails(nmus_bilgileri);

  ofircek.SetTableName("firma_cek.DB");
  nfircek.SetTableName("firma_cek.DB");
  DeclareCompanyCheques(ofircek, true);
  DeclareCompanyCheques(nfircek, false);
  omuscek.SetTableName("museri_cek.DB");
  nmuscek.SetTableName("musteri_cek.DB");
  DeclareCustomerCheques(omuscek, true);
  DeclareCustomerCheques(nmuscek, false);

  oPERS_BLG.SetTableName("PERSONEL_BILGI.DB");
  oPERS_ALT.SetTableName("PERSONEL_ALT.DB");
  oPERS_ARS.SetTableName("personel_arsiv.DB");
  nPERS_BLG.SetTableName("personel_bilgi.db");
  nPERS_ALT.SetTableName("personel_alt.db");
  nPERS_ARS.SetTableName("personel_arsiv.DB");
  DeclarePersonnel(oPERS_BLG);
  DeclarePersonnel(nPERS_BLG);
  DeclarePayments(oPERS_ALT, false, doPERS_BLG);
  DeclarePayments(oPERS_ARS, true, doPERS_BLG);
  DeclarePayments(nPERS_ALT, false, dnPERS_BLG);
  DeclarePayments(nPERS_ARS, true, dnPERS_BLG);
}

std::vector<Table*> ModuleHandles::LegacyModuleTables() {
  return {&olumo,   &olumoturler, &obankaTanimlari, &obankamd,  &omus_bilgileri,
          &ofircek, &omuscek,     &oPERS_BLG,       &oPERS_ALT, &oPERS_ARS};
}

std::vector<Table*> ModuleHandles::TargetModuleTables() {
  return {&nlumo,   &nlumoturler, &nbankaTanimlari, &nbankamd,  &nmus_bilgileri,
          &nfircek, &nmuscek,     &nPERS_BLG,       &nPERS_ALT, &nPERS_ARS};
}

std::vector<Table*> ModuleHandles::ModuleTablesInOpenOrder() {
  return {&obankaTanimlari, &obankamd,        &olumo,     &olumoturler,    &nlumo,
          &nlumoturler,     &nbankaTanimlari, &nbankamd,  &omus_bilgileri, &nmus_bilgileri,
          &nfircek,         &nmuscek,         &ofircek,   &omuscek,        &nPERS_BLG,
          &nPERS_ALT,       &nPERS_ARS,       &oPERS_BLG, &oPERS_ALT,      &oPERS_ARS};
}

}  // namespace lumo
