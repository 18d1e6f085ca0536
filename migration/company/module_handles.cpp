#include "migration/company/module_handles.h"

#include <span>

namespace lumo {

namespace {

using K = FieldKind;

// One field a handle declares, as its table's layout gives it.
struct DeclaredField {
  const char* name;
  FieldKind kind;
  int size = 0;  // String and Memo only
};

// ------------------------------------------------------------ field lists
//
// Every handle's fields, in the order it declares them: first the company
// lists and the user tables, then the modules.

constexpr DeclaredField kCompanyList[] = {
    {"KULLANICI_ADI", K::String, 30},
    {"KULLANICI_SIFRESI", K::String, 30},
    {"GIZLI_SORU", K::String, 50},
    {"DURUM", K::Boolean},
    {"GYT", K::Date},
    {"GYA", K::Smallint},
};
constexpr DeclaredField kTargetCompanyList[] = {{"KOD", K::String, 10}, {"AD", K::String, 30}};
constexpr DeclaredField kUsers[] = {
    {"UserID", K::Integer}, {"UserName", K::String, 50}, {"UserPass", K::String, 50},
    {"LastLogin", K::Date}, {"UserLock", K::Boolean},    {"Admin", K::Boolean},
};
constexpr DeclaredField kUserForms[] = {{"FormName", K::String, 25}, {"FNotes", K::String, 60}};
constexpr DeclaredField kUserRights[] = {
    {"DetailID", K::AutoInc}, {"User_ID", K::Integer}, {"FormName", K::String, 25},
    {"Enterx", K::Boolean},   {"Insx", K::Boolean},    {"Delx", K::Boolean},
    {"Updx", K::Boolean},     {"Repx", K::Boolean},
};

// The fields of each module, the two sides side by side: a kind given once
// is the same on both sides. Keys that the target assigns itself are plain
// integers there, a few texts are shorter or longer, and each side has fields
// the other lacks.

constexpr DeclaredAs kText(int size) { return {K::String, size}; }

// GELUR_DM is spelled with U in both installations.
constexpr ModuleField kCashBook[] = {
    {"SN", {K::AutoInc}, {K::Integer}},
    {"TARIH", {K::Date}},
    {"TUR", kText(60)},
    {"GELIR_TL", {K::Float}},
    {"GELUR_DM", {K::Float}},
    {"GELIR_USD", {K::Float}},
    {"GIDER_TL", {K::Float}},
    {"GIDER_DM", {K::Float}},
    {"GIDER_USD", {K::Float}},
    {"ACIKLAMA", kText(100)},
    {"SIRA_NO", {K::Float}, kText(20)},
    {"CRHID", kAbsent, {K::Integer}},
};

constexpr ModuleField kTransactionTypes[] = {
    {"TUR_ADI", kText(35), kText(60)},
    {"CINSI", kText(5)},
};

constexpr ModuleField kBankDefinitions[] = {
    {"RID", kAbsent, {K::AutoInc}},
    {"BANKA_ADI", kText(40), kText(30)},
    {"SUBE_ADI", kText(40), kText(30)},
    {"HESAP_NUMARASI", kText(30)},
};

constexpr ModuleField kBankMovements[] = {
    {"REC_ID", {K::AutoInc}, {K::Integer}},
    {"TARIH", {K::Date}},
    {"ISL_NO", kText(20)},
    {"FIS_NO", kText(20)},
    {"BANKA", kText(40)},
    {"GIRIS", {K::Float}},
    {"GTIP", {K::Float}},
    {"CIKIS", {K::Float}},
    {"CTIP", {K::Float}},
    {"ACIKLAMA", kText(100)},
    {"MODUL", kAbsent, kText(2)},
    {"MODUL_ID", kAbsent, {K::Integer}},
};

constexpr ModuleField kCustomerBankDetails[] = {
    {"ADI_SOYADI", kText(40)},
    {"BANKA_ADI", kText(30)},
    {"SUBESI", kText(30)},
    {"HESAP_NO", kText(30)},
};

// The cheque memo becomes a text of 200 bytes, MODUL_ID an integer.
constexpr ModuleField kCompanyCheques[] = {
    {"OTO_SN", {K::AutoInc}, {K::Integer}},
    {"VADE_TARIHI", {K::Date}},
    {"KAYIT_TARIHI", {K::Date}},
    {"CEK_TUTARI", {K::Currency}},
    {"BANKA_ADI", kText(40)},
    {"BANKA_SUBESI", kText(40)},
    {"HESAP_NUMARASI", kText(30)},
    {"CEK_NUMARASI", kText(30)},
    {"CEKI_ALAN", kText(40)},
    {"CEK_DURUMU", kText(15)},
    {"ACIKLAMA", {K::Memo, 200}, kText(200)},
    {"PARATURU", kText(4)},
    {"MODUL_ID", {K::Float}, {K::Integer}},
    {"DRM", {K::Boolean}},
};

constexpr ModuleField kCustomerCheques[] = {
    {"OTO_SN", {K::AutoInc}, {K::Integer}},
    {"CEK_CIROLU", {K::Boolean}},
    {"CIRO_EDEN", kText(40)},
    {"VADE_TARIHI", {K::Date}},
    {"KAYIT_TARIHI", {K::Date}},
    {"KESIDECI", kText(40)},
    {"CEK_TAKIP_NO", kText(15)},
    {"CEK_TUTARI", {K::Currency}},
    {"CEK_NUMARASI", kText(30)},
    {"HESAPSAHIBI", kText(40)},
    {"BANKASI", kText(30)},
    {"SUBESI", kText(30)},
    {"HESAPNO", kText(30)},
    {"CEK_DURUM", kText(20)},
    {"TAHSIL_BANKA", kText(30)},
    {"TAHSIL_SUBE", kText(30)},
    {"KIME_CIRO", kText(40)},
    {"ACIKLAMA", {K::Memo, 200}, kText(200)},
    {"PARATURU", kText(4)},
    {"MODUL_ID", {K::Float}, {K::Integer}},
    {"DRM", {K::Boolean}},
};

constexpr ModuleField kPersonnel[] = {
    {"SN", {K::AutoInc}},          {"ADI_SOYADI", kText(100)},    {"ADRESI", kText(100)},
    {"EV_TELEFONU", kText(20)},    {"CEP_TELEFONU", kText(20)},   {"ODENECEK_UCRET", {K::Float}},
    {"BASLAMA_TARIHI", kText(30)}, {"AYRILMA_TARIHI", kText(30)}, {"ACIKLAMA", kText(100)},
    {"DURUM", {K::Boolean}},       {"UNVANI", kText(40)},         {"BORC", {K::Float}},
    {"ALACAK", {K::Float}},        {"TCNO", kText(15)},           {"SSK", kText(15)},
};

// Payment rows and archive rows hold the same fields; the archive declares
// the kind of payment before the amount.
constexpr ModuleField kPayments[] = {
    {"SN", {K::AutoInc}},    {"ALT_NO", {K::Float}},    {"ODEME_TARIHI", {K::Date}},
    {"ODENEN", {K::Float}},  {"ODEME_TURU", kText(25)}, {"ACIKLAMA", kText(100)},
    {"DURUM", {K::Boolean}},
};
constexpr ModuleField kPaymentArchive[] = {
    {"SN", {K::AutoInc}},      {"ALT_NO", {K::Float}}, {"ODEME_TARIHI", {K::Date}},
    {"ODEME_TURU", kText(25)}, {"ODENEN", {K::Float}}, {"ACIKLAMA", kText(100)},
    {"DURUM", {K::Boolean}},
};

// The amounts of each module. The cash book's six are income and expense in
// three currencies; a bank movement's GTIP and CTIP are type codes, a
// cheque's MODUL_ID a link, the cash book's SIRA_NO a sequence number.
constexpr const char* kCashBookAmounts[] = {"GELIR_TL", "GELUR_DM", "GELIR_USD",
                                            "GIDER_TL", "GIDER_DM", "GIDER_USD"};
constexpr const char* kBankMovementAmounts[] = {"GIRIS", "CIKIS"};
constexpr const char* kChequeAmounts[] = {"CEK_TUTARI"};
constexpr const char* kPersonnelAmounts[] = {"ODENECEK_UCRET", "BORC", "ALACAK"};
constexpr const char* kPaymentAmounts[] = {"ODENEN"};

// ------------------------------------------------------------ handles

// A table handle: its file and its fields.
struct HandleLayout {
  Table ModuleHandles::*handle;
  const char* file;
  std::span<const DeclaredField> fields;
};

constexpr HandleLayout kHandles[] = {
    {&ModuleHandles::kullx, "Kullanici.DB", kCompanyList},
    {&ModuleHandles::kblg, "Kblg.DB", kTargetCompanyList},
    {&ModuleHandles::tbl_users, "Users.DB", kUsers},
    {&ModuleHandles::UserForms, "UserForms.db", kUserForms},
    {&ModuleHandles::UserRights, "UserRights.DB", kUserRights},
};

// A personnel detail handle, linked to its master's records by SN.
void LinkToMaster(Table& detail, DataSource& master) {
  detail.SetMasterSource(&master);
  detail.SetMasterFields("SN");
  detail.SetIndexName("ALTNO");
  detail.SetDetailFields("ALT_NO");
}

}  // namespace

using H = ModuleHandles;
const ModuleTables ModuleHandles::kModules[] = {
    {&H::olumoturler, "Turler.DB", &H::nlumoturler, "Turler.DB", kTransactionTypes, "TUR_ADI", {}},
    {&H::olumo, "Lumom.DB", &H::nlumo, "Lumom.DB", kCashBook, "SN", kCashBookAmounts},
    {&H::obankaTanimlari,
     "Firma_Banka_Bilgileri.db",
     &H::nbankaTanimlari,
     "Firma_Banka_Bilgileri.db",
     kBankDefinitions,
     "",
     {}},
    {&H::obankamd, "banka.DB", &H::nbankamd, "banka.DB", kBankMovements, "REC_ID",
     kBankMovementAmounts},
    {&H::omus_bilgileri,
     "museri_bilgileri.db",
     &H::nmus_bilgileri,
     "musteri_bilgileri.DB",
     kCustomerBankDetails,
     "",
     {}},
    {&H::ofircek, "firma_cek.DB", &H::nfircek, "firma_cek.DB", kCompanyCheques, "OTO_SN",
     kChequeAmounts},
    {&H::omuscek, "museri_cek.DB", &H::nmuscek, "musteri_cek.DB", kCustomerCheques, "OTO_SN",
     kChequeAmounts},
    {&H::oPERS_BLG, "PERSONEL_BILGI.DB", &H::nPERS_BLG, "personel_bilgi.db", kPersonnel, "SN",
     kPersonnelAmounts},
    {&H::oPERS_ALT, "PERSONEL_ALT.DB", &H::nPERS_ALT, "personel_alt.db", kPayments, "SN",
     kPaymentAmounts},
    {&H::oPERS_ARS, "personel_arsiv.DB", &H::nPERS_ARS, "personel_arsiv.DB", kPaymentArchive, "SN",
     kPaymentAmounts},
};

ModuleHandles::ModuleHandles() : doPERS_BLG(&oPERS_BLG), dnPERS_BLG(&nPERS_BLG) {
  for (const HandleLayout& layout : kHandles) {
    Table& t = this->*layout.handle;
    t.SetTableName(layout.file);
    for (const DeclaredField& f : layout.fields) t.AddField(f.name, f.kind, f.size);
  }
  for (const ModuleTables& m : kModules) {
    Table& legacy = this->*m.legacy;
    Table& target = this->*m.target;
    legacy.SetTableName(m.legacy_file);
    target.SetTableName(m.target_file);
    for (const ModuleField& f : m.fields) {
      if (f.legacy.present) legacy.AddField(f.name, f.legacy.kind, f.legacy.size);
      if (f.target.present) target.AddField(f.name, f.target.kind, f.target.size);
    }
  }
  LinkToMaster(oPERS_ALT, doPERS_BLG);
  LinkToMaster(oPERS_ARS, doPERS_BLG);
  LinkToMaster(nPERS_ALT, dnPERS_BLG);
  LinkToMaster(nPERS_ARS, dnPERS_BLG);

  ref_table.AddField("REC_ID", K::Integer);
  qmax.AddField("MXX", K::Integer);
  qTest.SetSQL(kPersonnelColumnsStatement);
}

std::vector<Table*> ModuleHandles::LegacyModuleTables() {
  std::vector<Table*> out;
  for (const ModuleTables& m : kModules) out.push_back(&(this->*m.legacy));
  return out;
}

std::vector<Table*> ModuleHandles::TargetModuleTables() {
  std::vector<Table*> out;
  for (const ModuleTables& m : kModules) out.push_back(&(this->*m.target));
  return out;
}

std::vector<Table*> ModuleHandles::ModuleTablesInOpenOrder() {
  return {&obankaTanimlari, &obankamd,        &olumo,     &olumoturler,    &nlumo,
          &nlumoturler,     &nbankaTanimlari, &nbankamd,  &omus_bilgileri, &nmus_bilgileri,
          &nfircek,         &nmuscek,         &ofircek,   &omuscek,        &nPERS_BLG,
          &nPERS_ALT,       &nPERS_ARS,       &oPERS_BLG, &oPERS_ALT,      &oPERS_ARS};
}

}  // namespace lumo
