/*
 * Sets up the table handles of a run: which file each one names, which fields it expects, and how
 * personnel details follow their master. The constructor walks one constant table of handles, then
 * links the four detail tables and prepares the helper handles; it opens nothing. Directories are
 * not set here either, which matters because the legacy and target handles of a module often name
 * the same file. The pairing of modules and the order of opening are kept separately and handed
 * out as lists of pointers into this object.
 */
#include "migration/module_handles.h"

#include <span>

namespace lumo {

namespace {

using K = FieldKind;

// One field a handle declares, as its table's layout gives it.
struct DeclaredField {
  // The name is looked up in the real table by preflight, which refuses a table that lacks it.
  const char* name;
  FieldKind kind;
  // Stays 0 for the other kinds. For a String in a table the run writes, preflight takes it as the
  // least width the file may have.
  int size = 0;  // String and Memo only
};

// ------------------------------------------------------------ field lists
//
// Every handle's fields, in the order it declares them. The two sides of a
// module differ where the installations differ: keys that the target assigns
// itself are plain integers there, a few texts are shorter or longer, and the
// target has fields the legacy tables lack.

constexpr DeclaredField kCompanyList[] = {
    {"KULLANICI_ADI", K::String, 30},
    {"KULLANICI_SIFRESI", K::String, 30},
    {"GIZLI_SORU", K::String, 50},
    {"DURUM", K::Boolean},
    {"GYT", K::Date},
    {"GYA", K::Smallint},
};
// Neither field is an AutoInc, so whoever appends a company has to supply KOD.
constexpr DeclaredField kTargetCompanyList[] = {{"KOD", K::String, 10}, {"AD", K::String, 30}};
// UserID is a plain integer, so the engine does not number users. Preflight replaces two of these
// widths before checking: it asks for 32 bytes of UserPass and 1 of UserName instead of 50.
constexpr DeclaredField kUsers[] = {
    {"UserID", K::Integer}, {"UserName", K::String, 50}, {"UserPass", K::String, 50},
    {"LastLogin", K::Date}, {"UserLock", K::Boolean},    {"Admin", K::Boolean},
};
// The run only reads this table, so preflight checks the kinds of these fields but not their
// widths.
constexpr DeclaredField kUserForms[] = {{"FormName", K::String, 25}, {"FNotes", K::String, 60}};
// DetailID is numbered by the engine, while User_ID has to be filled in. FormName is as wide as in
// kUserForms, so a form's name fits here uncut.
constexpr DeclaredField kUserRights[] = {
    {"DetailID", K::AutoInc}, {"User_ID", K::Integer}, {"FormName", K::String, 25},
    {"Enterx", K::Boolean},   {"Insx", K::Boolean},    {"Delx", K::Boolean},
    {"Updx", K::Boolean},     {"Repx", K::Boolean},
};

// GELUR_DM is spelled with U in both installations.
constexpr DeclaredField kLegacyCashBook[] = {
    {"SN", K::AutoInc},           {"TARIH", K::Date},     {"TUR", K::String, 60},
    {"GELIR_TL", K::Float},       {"GELUR_DM", K::Float}, {"GELIR_USD", K::Float},
    {"GIDER_TL", K::Float},       {"GIDER_DM", K::Float}, {"GIDER_USD", K::Float},
    {"ACIKLAMA", K::String, 100}, {"SIRA_NO", K::Float},
};
// SIRA_NO is a number in the legacy book and a text of 20 here, so it needs converting rather than
// a plain copy. CRHID has no legacy counterpart.
constexpr DeclaredField kTargetCashBook[] = {
    {"SN", K::Integer},           {"TARIH", K::Date},         {"TUR", K::String, 60},
    {"GELIR_TL", K::Float},       {"GELUR_DM", K::Float},     {"GELIR_USD", K::Float},
    {"GIDER_TL", K::Float},       {"GIDER_DM", K::Float},     {"GIDER_USD", K::Float},
    {"ACIKLAMA", K::String, 100}, {"SIRA_NO", K::String, 20}, {"CRHID", K::Integer},
};

constexpr DeclaredField kLegacyTransactionTypes[] = {{"TUR_ADI", K::String, 35},
                                                     {"CINSI", K::String, 5}};
// TUR_ADI grows from 35 to 60 bytes, the width of TUR in the cash book, so every legacy type name
// fits.
constexpr DeclaredField kTargetTransactionTypes[] = {{"TUR_ADI", K::String, 60},
                                                     {"CINSI", K::String, 5}};

constexpr DeclaredField kLegacyBankDefinitions[] = {
    {"BANKA_ADI", K::String, 40}, {"SUBE_ADI", K::String, 40}, {"HESAP_NUMARASI", K::String, 30}};
// Bank and branch names shrink from 40 to 30 bytes: a legacy name of 35 bytes does not fit whole.
// RID exists only on this side and is numbered by the engine.
constexpr DeclaredField kTargetBankDefinitions[] = {{"RID", K::AutoInc},
                                                    {"BANKA_ADI", K::String, 30},
                                                    {"SUBE_ADI", K::String, 30},
                                                    {"HESAP_NUMARASI", K::String, 30}};

constexpr DeclaredField kLegacyBankMovements[] = {
    {"REC_ID", K::AutoInc},       {"TARIH", K::Date},       {"ISL_NO", K::String, 20},
    {"FIS_NO", K::String, 20},    {"BANKA", K::String, 40}, {"GIRIS", K::Float},
    {"GTIP", K::Float},           {"CIKIS", K::Float},      {"CTIP", K::Float},
    {"ACIKLAMA", K::String, 100},
};
// BANKA keeps its 40 bytes although the bank definitions of the target hold only 30, so a long
// bank name can be whole here and shortened there. MODUL and MODUL_ID are new.
constexpr DeclaredField kTargetBankMovements[] = {
    {"REC_ID", K::Integer},       {"TARIH", K::Date},       {"ISL_NO", K::String, 20},
    {"FIS_NO", K::String, 20},    {"BANKA", K::String, 40}, {"GIRIS", K::Float},
    {"GTIP", K::Float},           {"CIKIS", K::Float},      {"CTIP", K::Float},
    {"ACIKLAMA", K::String, 100}, {"MODUL", K::String, 2},  {"MODUL_ID", K::Integer},
};

// Used for both installations, whose tables differ in file name but not in fields.
constexpr DeclaredField kCustomerBankDetails[] = {{"ADI_SOYADI", K::String, 40},
                                                  {"BANKA_ADI", K::String, 30},
                                                  {"SUBESI", K::String, 30},
                                                  {"HESAP_NO", K::String, 30}};

// The cheque memo becomes a text of 200 bytes, MODUL_ID an integer.
constexpr DeclaredField kLegacyCompanyCheques[] = {
    {"OTO_SN", K::AutoInc},
    {"VADE_TARIHI", K::Date},
    {"KAYIT_TARIHI", K::Date},
    {"CEK_TUTARI", K::Currency},
    {"BANKA_ADI", K::String, 40},
    {"BANKA_SUBESI", K::String, 40},
    {"HESAP_NUMARASI", K::String, 30},
    {"CEK_NUMARASI", K::String, 30},
    {"CEKI_ALAN", K::String, 40},
    {"CEK_DURUMU", K::String, 15},
    {"ACIKLAMA", K::Memo, 200},
    {"PARATURU", K::String, 4},
    {"MODUL_ID", K::Float},
    {"DRM", K::Boolean},
};
// OTO_SN is a plain integer here, so its value must be supplied by the writer. A memo can hold
// more than the 200 bytes that ACIKLAMA has room for.
constexpr DeclaredField kTargetCompanyCheques[] = {
    {"OTO_SN", K::Integer},
    {"VADE_TARIHI", K::Date},
    {"KAYIT_TARIHI", K::Date},
    {"CEK_TUTARI", K::Currency},
    {"BANKA_ADI", K::String, 40},
    {"BANKA_SUBESI", K::String, 40},
    {"HESAP_NUMARASI", K::String, 30},
    {"CEK_NUMARASI", K::String, 30},
    {"CEKI_ALAN", K::String, 40},
    {"CEK_DURUMU", K::String, 15},
    {"ACIKLAMA", K::String, 200},
    {"PARATURU", K::String, 4},
    {"MODUL_ID", K::Integer},
    {"DRM", K::Boolean},
};

constexpr DeclaredField kLegacyCustomerCheques[] = {
    {"OTO_SN", K::AutoInc},          {"CEK_CIROLU", K::Boolean},   {"CIRO_EDEN", K::String, 40},
    {"VADE_TARIHI", K::Date},        {"KAYIT_TARIHI", K::Date},    {"KESIDECI", K::String, 40},
    {"CEK_TAKIP_NO", K::String, 15}, {"CEK_TUTARI", K::Currency},  {"CEK_NUMARASI", K::String, 30},
    {"HESAPSAHIBI", K::String, 40},  {"BANKASI", K::String, 30},   {"SUBESI", K::String, 30},
    {"HESAPNO", K::String, 30},      {"CEK_DURUM", K::String, 20}, {"TAHSIL_BANKA", K::String, 30},
    {"TAHSIL_SUBE", K::String, 30},  {"KIME_CIRO", K::String, 40}, {"ACIKLAMA", K::Memo, 200},
    {"PARATURU", K::String, 4},      {"MODUL_ID", K::Float},       {"DRM", K::Boolean},
};
// Differs from the legacy list in three fields only: OTO_SN, ACIKLAMA and MODUL_ID, the same three
// as for company cheques.
constexpr DeclaredField kTargetCustomerCheques[] = {
    {"OTO_SN", K::Integer},          {"CEK_CIROLU", K::Boolean},   {"CIRO_EDEN", K::String, 40},
    {"VADE_TARIHI", K::Date},        {"KAYIT_TARIHI", K::Date},    {"KESIDECI", K::String, 40},
    {"CEK_TAKIP_NO", K::String, 15}, {"CEK_TUTARI", K::Currency},  {"CEK_NUMARASI", K::String, 30},
    {"HESAPSAHIBI", K::String, 40},  {"BANKASI", K::String, 30},   {"SUBESI", K::String, 30},
    {"HESAPNO", K::String, 30},      {"CEK_DURUM", K::String, 20}, {"TAHSIL_BANKA", K::String, 30},
    {"TAHSIL_SUBE", K::String, 30},  {"KIME_CIRO", K::String, 40}, {"ACIKLAMA", K::String, 200},
    {"PARATURU", K::String, 4},      {"MODUL_ID", K::Integer},     {"DRM", K::Boolean},
};

// Shared by both sides, so SN is an AutoInc in the target as well: a transferred person gets a new
// number, and the detail rows must follow it instead of keeping their old ALT_NO. In a legacy
// table preflight lets the columns of kPersonnelUpgradeColumns be missing, as the upgrade adds
// them.
constexpr DeclaredField kPersonnel[] = {
    {"SN", K::AutoInc},
    {"ADI_SOYADI", K::String, 100},
    {"ADRESI", K::String, 100},
    {"EV_TELEFONU", K::String, 20},
    {"CEP_TELEFONU", K::String, 20},
    {"ODENECEK_UCRET", K::Float},
    {"BASLAMA_TARIHI", K::String, 30},
    {"AYRILMA_TARIHI", K::String, 30},
    {"ACIKLAMA", K::String, 100},
    {"DURUM", K::Boolean},
    {"UNVANI", K::String, 40},
    {"BORC", K::Float},
    {"ALACAK", K::Float},
    {"TCNO", K::String, 15},
    {"SSK", K::String, 15},
};
// Payment rows and archive rows hold the same fields; the archive declares
// the kind of payment before the amount.
constexpr DeclaredField kPayments[] = {
    {"SN", K::AutoInc},    {"ALT_NO", K::Float},          {"ODEME_TARIHI", K::Date},
    {"ODENEN", K::Float},  {"ODEME_TURU", K::String, 25}, {"ACIKLAMA", K::String, 100},
    {"DURUM", K::Boolean},
};
// ALT_NO is a Float although the SN it refers to is an AutoInc; the link compares the two by
// value.
constexpr DeclaredField kPaymentArchive[] = {
    {"SN", K::AutoInc},        {"ALT_NO", K::Float},
    {"ODEME_TARIHI", K::Date}, {"ODEME_TURU", K::String, 25},
    {"ODENEN", K::Float},      {"ACIKLAMA", K::String, 100},
    {"DURUM", K::Boolean},
};

// ------------------------------------------------------------ handles

// A table handle: its file and its fields.
struct HandleLayout {
  // A pointer to member, so the table below can be constant and exist before any ModuleHandles
  // does; the constructor applies it to its own object.
  Table ModuleHandles::*handle;
  const char* file;
  // Only a view of one of the arrays above, which live as long as the program.
  std::span<const DeclaredField> fields;
};

// A module's two handles may carry one file name, as olumo and nlumo do with "Lumom.DB"; only the
// database directory given to them later tells them apart. Some names really differ between the
// sides, such as "museri_cek.DB" and "musteri_cek.DB", so neither may be derived from the other.
constexpr HandleLayout kHandles[] = {
    {&ModuleHandles::kullx, "Kullanici.DB", kCompanyList},
    {&ModuleHandles::kblg, "Kblg.DB", kTargetCompanyList},
    {&ModuleHandles::tbl_users, "Users.DB", kUsers},
    {&ModuleHandles::UserForms, "UserForms.db", kUserForms},
    {&ModuleHandles::UserRights, "UserRights.DB", kUserRights},
    {&ModuleHandles::olumo, "Lumom.DB", kLegacyCashBook},
    {&ModuleHandles::nlumo, "Lumom.DB", kTargetCashBook},
    {&ModuleHandles::olumoturler, "Turler.DB", kLegacyTransactionTypes},
    {&ModuleHandles::nlumoturler, "Turler.DB", kTargetTransactionTypes},
    {&ModuleHandles::obankaTanimlari, "Firma_Banka_Bilgileri.db", kLegacyBankDefinitions},
    {&ModuleHandles::nbankaTanimlari, "Firma_Banka_Bilgileri.db", kTargetBankDefinitions},
    {&ModuleHandles::obankamd, "banka.DB", kLegacyBankMovements},
    {&ModuleHandles::nbankamd, "banka.DB", kTargetBankMovements},
    {&ModuleHandles::omus_bilgileri, "museri_bilgileri.db", kCustomerBankDetails},
    {&ModuleHandles::nmus_bilgileri, "musteri_bilgileri.DB", kCustomerBankDetails},
    {&ModuleHandles::ofircek, "firma_cek.DB", kLegacyCompanyCheques},
    {&ModuleHandles::nfircek, "firma_cek.DB", kTargetCompanyCheques},
    {&ModuleHandles::omuscek, "museri_cek.DB", kLegacyCustomerCheques},
    {&ModuleHandles::nmuscek, "musteri_cek.DB", kTargetCustomerCheques},
    {&ModuleHandles::oPERS_BLG, "PERSONEL_BILGI.DB", kPersonnel},
    {&ModuleHandles::oPERS_ALT, "PERSONEL_ALT.DB", kPayments},
    {&ModuleHandles::oPERS_ARS, "personel_arsiv.DB", kPaymentArchive},
    {&ModuleHandles::nPERS_BLG, "personel_bilgi.db", kPersonnel},
    {&ModuleHandles::nPERS_ALT, "personel_alt.db", kPayments},
    {&ModuleHandles::nPERS_ARS, "personel_arsiv.DB", kPaymentArchive},
};

// A personnel detail handle, linked to its master's records by SN.
void LinkToMaster(Table& detail, DataSource& master) {
  // With the master on the record whose SN is 7, the detail shows just the rows whose ALT_NO is 7,
  // and a row appended to it gets that 7 by itself. The transfer relies on both: it never sets
  // ALT_NO and never filters the rows.
  detail.SetMasterSource(&master);
  detail.SetMasterFields("SN");
  // The link needs the detail ordered by its linking field, which this secondary index provides;
  // the table's own key is SN.
  detail.SetIndexName("ALTNO");
  detail.SetDetailFields("ALT_NO");
}

}  // namespace

// Each row pairs the legacy and target handle of one module. The text is a field that both sides
// declare, and is empty for the two modules that have no such number or key in the legacy table.
// Personnel records stand before their payment and archive rows, whose links depend on them.
const ModuleTables ModuleHandles::kModules[] = {
    {&ModuleHandles::olumoturler, &ModuleHandles::nlumoturler, "TUR_ADI"},
    {&ModuleHandles::olumo, &ModuleHandles::nlumo, "SN"},
    {&ModuleHandles::obankaTanimlari, &ModuleHandles::nbankaTanimlari, ""},
    {&ModuleHandles::obankamd, &ModuleHandles::nbankamd, "REC_ID"},
    {&ModuleHandles::omus_bilgileri, &ModuleHandles::nmus_bilgileri, ""},
    {&ModuleHandles::ofircek, &ModuleHandles::nfircek, "OTO_SN"},
    {&ModuleHandles::omuscek, &ModuleHandles::nmuscek, "OTO_SN"},
    {&ModuleHandles::oPERS_BLG, &ModuleHandles::nPERS_BLG, "SN"},
    {&ModuleHandles::oPERS_ALT, &ModuleHandles::nPERS_ALT, "SN"},
    {&ModuleHandles::oPERS_ARS, &ModuleHandles::nPERS_ARS, "SN"},
};

// The two data sources take only the addresses of their masters here; the masters get their file
// and fields in the body.
ModuleHandles::ModuleHandles() : doPERS_BLG(&oPERS_BLG), dnPERS_BLG(&nPERS_BLG) {
  for (const HandleLayout& layout : kHandles) {
    Table& t = this->*layout.handle;
    t.SetTableName(layout.file);
    // Fields are added in list order, and these declarations are what DeclaredFields later gives
    // preflight to compare with the file.
    for (const DeclaredField& f : layout.fields) t.AddField(f.name, f.kind, f.size);
  }
  // Each detail hangs on the master of its own installation. Moving the legacy master therefore
  // changes the rows being read, while posting a new target master changes where appended rows go.
  LinkToMaster(oPERS_ALT, doPERS_BLG);
  LinkToMaster(oPERS_ARS, doPERS_BLG);
  LinkToMaster(nPERS_ALT, dnPERS_BLG);
  LinkToMaster(nPERS_ARS, dnPERS_BLG);

  // No file name is set, because this one handle serves several counter tables with the same
  // single field; preflight checks that field against each of them and against "ref_Users.DB".
  ref_table.AddField("REC_ID", K::Integer);
  // The statement is not given here; its result has to call its one declared column MXX.
  qmax.AddField("MXX", K::Integer);
  qTest.SetSQL(kPersonnelColumnsStatement);
}

// The pointers lead into this object and must not outlive it. Position n here and in
// TargetModuleTables belongs to the same module, since both follow kModules.
std::vector<Table*> ModuleHandles::LegacyModuleTables() {
  std::vector<Table*> out;
  for (const ModuleTables& m : kModules) out.push_back(&(this->*m.legacy));
  return out;
}

// Preflight uses this list as a set, to pick the target tables out of the open order.
std::vector<Table*> ModuleHandles::TargetModuleTables() {
  std::vector<Table*> out;
  for (const ModuleTables& m : kModules) out.push_back(&(this->*m.target));
  return out;
}

// Written out by hand rather than derived from kModules, so a module added there needs its two
// handles here too. The order counts: preflight checks the target tables in this sequence so that
// it refuses the one whose open would fail first. On each side the personnel master comes before
// its two details.
std::vector<Table*> ModuleHandles::ModuleTablesInOpenOrder() {
  return {&obankaTanimlari, &obankamd,        &olumo,     &olumoturler,    &nlumo,
          &nlumoturler,     &nbankaTanimlari, &nbankamd,  &omus_bilgileri, &nmus_bilgileri,
          &nfircek,         &nmuscek,         &ofircek,   &omuscek,        &nPERS_BLG,
          &nPERS_ALT,       &nPERS_ARS,       &oPERS_BLG, &oPERS_ALT,      &oPERS_ARS};
}

}  // namespace lumo
