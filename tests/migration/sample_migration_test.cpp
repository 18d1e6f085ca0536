// End to end: a sample site written by `lumoex sample`'s generator is migrated
// by the whole run, and every target table of every company is compared with
// the rows the transfer rules give for the legacy rows. The expected rows are
// worked out here, from the generator's legacy rows, without the transfer
// code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/run/run.h"
#include "sample/sample_site.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/field_value.h"
#include "tables/format/codepage.h"
#include "tests/migration/legacy_row.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using sample::SampleCompany;
using sample::SampleSite;
using sample::SampleTable;
using Row = std::vector<std::string>;

// A run that says yes to everything and names an administrator.
class ScriptedUser : public UserInterface {
 public:
  std::vector<std::u16string> shown;
  // A style with kYesNo in it is a question and gets Yes; any other box gets OK. The run therefore
  // goes through without waiting for anybody.
  int ShowMessageBox(std::u16string_view text, std::u16string_view, unsigned style) override {
    shown.emplace_back(text);
    return (style & message_box::kYesNo) ? message_box::kIdYes : message_box::kIdOk;
  }
  void WarningDialog(std::u16string_view text) override { shown.emplace_back(text); }
  // Fails the test on the spot with the error's text, which says more than the later check that
  // the run didn't end as kCompleted.
  void ShowDefaultError(std::u16string_view text) override {
    shown.emplace_back(text);
    ADD_FAILURE() << "run ended by an error: " << Utf16ToUtf8(text);
  }
  AdministratorEntry ShowAdministratorDialog() override {
    return {true, u"yönetici", u"parola", u"parola"};
  }
  void SetAdministratorName(std::u16string_view) override {}
  void PumpMessages() override {}
  void SetStartButton(bool, bool) override {}
  void SetProgressLabelVisible(bool) override {}
};

// Empties the directory before use, not after, so the files of the last run stay there to be
// looked at and leftovers can't enter the next one.
fs::path FreshDirectory(const std::string& name) {
  fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "test-sites" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Joining with "" adds the trailing separator. The bytes are copied into a std::string because a
// u8string doesn't convert to one by itself.
std::u16string DirText(const fs::path& p) {
  const std::u8string s = (p / "").u8string();
  return Utf8ToUtf16(std::string(s.begin(), s.end()));
}

// --- Cells, as both sides render them -----------------------------------------

std::string Number(double v) {
  char buf[40];
  // Seventeen significant digits tell any two different doubles apart, so comparing the texts
  // compares the values exactly: 0.1 becomes 0.10000000000000001, while a whole 5 is just 5.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
// Stands without quotes, so a null can't be mistaken for a text cell that holds a hyphen, which
// shows as '-' in quotes.
const std::string kNull = "-";

// Text as a cell shows it, in single quotes. Appended piece by piece: GCC 12
// at -O3 takes "'" + std::string(...) for an overlapping copy (-Wrestrict).
std::string Quoted(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s += '\'';
  s += text;
  s += '\'';
  return s;
}

// A target cell as read back through a handle that declares nothing.
std::string ReadCell(Field& f) {
  // The target field's own kind chooses the form, and the expected side must choose the same one.
  // Null and zero differ for numbers, dates and booleans, while null text and empty text both give
  // ''.
  switch (f.Kind()) {
    case FieldKind::String:
    case FieldKind::Memo:
      return Quoted(f.AsAnsiString());  // blank and empty text are one
    case FieldKind::Boolean:
      return f.IsNull() ? kNull : f.AsBoolean() ? "T" : "F";
    case FieldKind::Date:
      return f.IsNull() ? kNull : Number(f.AsDateTime());
    case FieldKind::Float:
    case FieldKind::Currency:
      return f.IsNull() ? kNull : Number(f.AsFloat());
    default:
      return f.IsNull() ? kNull : std::to_string(f.AsInteger());
  }
}

// Gives the rows in the order the table yields them, with cells in the order of fields. Columns
// not named there aren't compared at all.
std::vector<Row> ReadTable(const fs::path& dir, const std::string& file,
                           const std::vector<std::string>& fields) {
  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(file);
  t.Open();
  std::vector<Row> rows;
  for (; !t.Eof(); t.Next()) {
    Row row;
    for (const std::string& name : fields) row.push_back(ReadCell(t.FieldByName(name)));
    rows.push_back(std::move(row));
  }
  t.Close();
  return rows;
}

// Legacy values, taken by column name (any letter case).
using Legacy = testing::LegacyRow;

// What a copied field holds in the target, by the copy operation used.
std::string AsText(const Value& v, size_t size) {
  // Text ends at its first NUL and is then cut to the target field's size, counted in bytes:
  // "ABCDEF" with size 5 gives 'ABCDE'. A blank becomes empty text.
  if (v.is_blank()) return "''";
  std::string s = v.string();
  s = s.substr(0, s.find('\0'));
  if (s.size() > size) s.resize(size);
  return Quoted(s);
}
// A blank is expected as 0, not as null; where the target should stay null, the caller wraps this
// in Guarded.
std::string AsFloat(const Value& v) { return Number(v.is_blank() ? 0.0 : v.number()); }
// For example, 1 January 2000 is day 730120 in the legacy table, and 730120 - 693594 gives 36526
// in the target.
std::string AsDate(const Value& v) {
  // Day numbers count from 1 January of year 1; the target reads days from
  // 30 December 1899. A blank date is written as day 0 of the latter.
  return Number(v.is_blank() ? 0.0 : static_cast<double>(v.integer() - 693594));
}
std::string AsBool(const Value& v) { return !v.is_blank() && v.logical() ? "T" : "F"; }
std::string AsInt(const Value& v) { return std::to_string(v.is_blank() ? 0 : v.integer()); }
// For fields that are written just when another field, the guard, has a value; otherwise the
// target field stays null whatever its own legacy value is.
std::string Guarded(const Value& guard, const std::string& written) {
  return guard.is_blank() ? kNull : written;
}

// A Float rounded to an integer, half to even (the default rounding mode).
std::string Rounded(const Value& v) {
  if (v.is_blank()) return kNull;
  // nearbyint follows the current rounding mode, so the expected value holds only in this one: 2.5
  // gives 2 and 3.5 gives 4.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  return std::to_string(static_cast<long long>(std::nearbyint(v.number())));
}

// The text form of a legacy SIRA_NO, for the values the generator uses.
std::string SequenceText(const Value& v) {
  if (v.is_blank()) return "''";
  const double d = v.number();
  const std::string sep(1, static_cast<char>(UserDecimalSeparator()));
  // Numbers whose text isn't plain digits, with the text expected for each: at most 15 significant
  // digits, and an exponent for the very large and very small. The lookup is by exact double, so a
  // key must be the very value the generator gives.
  static const std::map<double, std::string> special = {
      {12.25, "12.25"},
      {0.0001, "0.0001"},
      {1e15, "1E15"},
      {1.5e-7, "1.5E-7"},
      {-7.5, "-7.5"},
      {123456789.123456789, "123456789.123457"},
      {1234567890123456789.0, "1.23456789012346E18"}};
  if (auto it = special.find(d); it != special.end()) {
    std::string s = it->second;
    // The decimal point follows the user's settings: with a comma as separator, 12.25 is expected
    // as '12,25'.
    std::replace(s.begin(), s.end(), '.', sep[0]);
    return Quoted(s);
  }
  // Every value outside the table must be whole, as the cast below would silently drop a fraction.
  EXPECT_EQ(d, std::floor(d)) << "the generator gave an unexpected SIRA_NO";
  return Quoted(std::to_string(static_cast<long long>(d)));
}

// Matches the file name exactly, letter case included, and gives null when there is none. The
// callers use the result without a test, so a company they pass must have the table.
const SampleTable* Find(const SampleCompany& c, std::string_view file) {
  for (const SampleTable& t : c.tables)
    if (t.file == file) return &t;
  return nullptr;
}

// The byte 0xDD is İ in the Turkish single-byte code page, the form legacy text has here. The
// escape stops before R because R is no hex digit. Rows of this type are left out of the types and
// the cash book.
const std::string kDevir = "DEV\xDDR";

// --- Expected target tables ----------------------------------------------------

struct Expected {
  // These names are what ReadTable reads, and each row must hold its cells in the same order, as
  // rows are compared cell by cell.
  std::vector<std::string> fields;
  std::vector<Row> rows;
};

Expected Types(const SampleTable& t) {
  Expected e{{"TUR_ADI", "CINSI"}, {}};
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    // A blank type is no match and its row is kept, with '' as its name.
    if (!l["TUR_ADI"].is_blank() && l["TUR_ADI"].string() == kDevir) continue;
    e.rows.push_back({AsText(l["TUR_ADI"], 60), AsText(l["CINSI"], 5)});
  }
  return e;
}

// Gives the expected rows and, through max_sn, the highest SN among them, which the test compares
// with ref_Lumom.DB. Rows skipped as kDevir don't count towards it, and with no rows it is 0.
Expected CashBook(const SampleTable& t, int64_t* max_sn) {
  Expected e{{"SN", "TARIH", "TUR", "GELIR_TL", "GELUR_DM", "GELIR_USD", "GIDER_TL", "GIDER_DM",
              "GIDER_USD", "ACIKLAMA", "SIRA_NO", "CRHID"},
             {}};
  *max_sn = 0;
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    if (!l["TUR"].is_blank() && l["TUR"].string() == kDevir) continue;
    *max_sn = std::max(*max_sn, l["SN"].integer());
    // CRHID has no legacy column behind it and is expected as 0 in every row.
    e.rows.push_back({AsInt(l["SN"]), AsDate(l["TARIH"]), AsText(l["TUR"], 60),
                      AsFloat(l["GELIR_TL"]), AsFloat(l["GELUR_DM"]), AsFloat(l["GELIR_USD"]),
                      AsFloat(l["GIDER_TL"]), AsFloat(l["GIDER_DM"]), AsFloat(l["GIDER_USD"]),
                      AsText(l["ACIKLAMA"], 100), SequenceText(l["SIRA_NO"]), "0"});
  }
  return e;
}

// RID isn't taken from the legacy row: the definitions are numbered 1, 2, ... in legacy order.
Expected BankDefinitions(const SampleTable& t) {
  Expected e{{"RID", "BANKA_ADI", "SUBE_ADI", "HESAP_NUMARASI"}, {}};
  int rid = 0;
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    e.rows.push_back({std::to_string(++rid), AsText(l["BANKA_ADI"], 30), AsText(l["SUBE_ADI"], 30),
                      AsText(l["HESAP_NUMARASI"], 30)});
  }
  return e;
}

Expected BankMovements(const SampleTable& t, int64_t* max_id) {
  Expected e{{"REC_ID", "TARIH", "ISL_NO", "FIS_NO", "BANKA", "GIRIS", "GTIP", "CIKIS", "CTIP",
              "ACIKLAMA", "MODUL", "MODUL_ID"},
             {}};
  *max_id = 0;
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    *max_id = std::max(*max_id, l["REC_ID"].integer());
    // Each type follows its amount. With GIRIS blank, both GIRIS and GTIP stay null even if GTIP
    // has a value; with GIRIS filled and GTIP blank, GTIP is 0. CIKIS and CTIP work the same way.
    // MODUL and MODUL_ID have no legacy source and stay empty.
    e.rows.push_back(
        {AsInt(l["REC_ID"]), AsDate(l["TARIH"]), AsText(l["ISL_NO"], 20), AsText(l["FIS_NO"], 20),
         AsText(l["BANKA"], 40), Guarded(l["GIRIS"], AsFloat(l["GIRIS"])),
         Guarded(l["GIRIS"], AsFloat(l["GTIP"])), Guarded(l["CIKIS"], AsFloat(l["CIKIS"])),
         Guarded(l["CIKIS"], AsFloat(l["CTIP"])), AsText(l["ACIKLAMA"], 100), "''", kNull});
  }
  return e;
}

Expected CustomerBankDetails(const SampleTable& t) {
  Expected e{{"ADI_SOYADI", "BANKA_ADI", "SUBESI", "HESAP_NO"}, {}};
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    e.rows.push_back({AsText(l["ADI_SOYADI"], 40), AsText(l["BANKA_ADI"], 30),
                      AsText(l["SUBESI"], 30), AsText(l["HESAP_NO"], 30)});
  }
  return e;
}

// YTL is renamed to TL; any other code is copied as text of at most 4 bytes, and a blank stays
// empty.
std::string Currency(const Value& v) {
  if (!v.is_blank() && v.string() == "YTL") return "'TL'";
  return AsText(v, 4);
}

Expected CompanyCheques(const SampleTable& t, int64_t* max_id) {
  Expected e{{"OTO_SN", "VADE_TARIHI", "KAYIT_TARIHI", "CEK_TUTARI", "BANKA_ADI", "BANKA_SUBESI",
              "HESAP_NUMARASI", "CEK_NUMARASI", "CEKI_ALAN", "CEK_DURUMU", "ACIKLAMA", "PARATURU",
              "MODUL_ID", "DRM"},
             {}};
  *max_id = 0;
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    *max_id = std::max(*max_id, l["OTO_SN"].integer());
    // MODUL_ID goes from a fractional number to an integer, hence Rounded: a blank stays null
    // there, while a blank amount becomes 0 and a blank DRM false.
    e.rows.push_back({AsInt(l["OTO_SN"]), AsDate(l["VADE_TARIHI"]), AsDate(l["KAYIT_TARIHI"]),
                      AsFloat(l["CEK_TUTARI"]), AsText(l["BANKA_ADI"], 40),
                      AsText(l["BANKA_SUBESI"], 40), AsText(l["HESAP_NUMARASI"], 30),
                      AsText(l["CEK_NUMARASI"], 30), AsText(l["CEKI_ALAN"], 40),
                      AsText(l["CEK_DURUMU"], 15), AsText(l["ACIKLAMA"], 200),
                      Currency(l["PARATURU"]), Rounded(l["MODUL_ID"]), AsBool(l["DRM"])});
  }
  return e;
}

Expected CustomerCheques(const SampleTable& t, int64_t* max_id) {
  Expected e{
      {"OTO_SN",       "CEK_CIROLU", "CIRO_EDEN",    "VADE_TARIHI", "KAYIT_TARIHI", "KESIDECI",
       "CEK_TAKIP_NO", "CEK_TUTARI", "CEK_NUMARASI", "HESAPSAHIBI", "BANKASI",      "SUBESI",
       "HESAPNO",      "CEK_DURUM",  "TAHSIL_BANKA", "TAHSIL_SUBE", "KIME_CIRO",    "ACIKLAMA",
       "PARATURU",     "MODUL_ID",   "DRM"},
      {}};
  *max_id = 0;
  for (const auto& r : t.rows) {
    Legacy l(t, r);
    *max_id = std::max(*max_id, l["OTO_SN"].integer());
    // The sizes aren't those of the company cheques even for like columns: bank and branch are cut
    // at 30 here and at 40 there, the cheque's state at 20 and at 15.
    e.rows.push_back({AsInt(l["OTO_SN"]),
                      AsBool(l["CEK_CIROLU"]),
                      AsText(l["CIRO_EDEN"], 40),
                      AsDate(l["VADE_TARIHI"]),
                      AsDate(l["KAYIT_TARIHI"]),
                      AsText(l["KESIDECI"], 40),
                      AsText(l["CEK_TAKIP_NO"], 15),
                      AsFloat(l["CEK_TUTARI"]),
                      AsText(l["CEK_NUMARASI"], 30),
                      AsText(l["HESAPSAHIBI"], 40),
                      AsText(l["BANKASI"], 30),
                      AsText(l["SUBESI"], 30),
                      AsText(l["HESAPNO"], 30),
                      AsText(l["CEK_DURUM"], 20),
                      AsText(l["TAHSIL_BANKA"], 30),
                      AsText(l["TAHSIL_SUBE"], 30),
                      AsText(l["KIME_CIRO"], 40),
                      AsText(l["ACIKLAMA"], 200),
                      Currency(l["PARATURU"]),
                      Rounded(l["MODUL_ID"]),
                      AsBool(l["DRM"])});
  }
  return e;
}

// The three are worked out together because payments and archive refer to people by the new keys
// given in the first table.
struct PersonnelExpected {
  Expected people, payments, archive;
};

// Records get new keys 1, 2, ... in legacy order; each detail row follows its
// record (in legacy key order among the rows of one record), gets the next
// new key of its table and the record's new key in ALT_NO. Rows whose ALT_NO
// names no record stay behind.
Expected Details(const SampleTable& t, const std::map<int64_t, int64_t>& new_key,
                 const std::vector<int64_t>& legacy_order) {
  Expected e{{"SN", "ALT_NO", "ODEME_TARIHI", "ODENEN", "ODEME_TURU", "ACIKLAMA", "DURUM"}, {}};
  // Runs on from one person to the next but starts at 0 in each call, so payments and archive are
  // numbered apart.
  int64_t sn = 0;
  for (int64_t person : legacy_order) {
    // Pointers into t.rows, so that the rows can be sorted without being copied or moved in the
    // sample table, which must outlive them.
    std::vector<const std::vector<Value>*> mine;
    for (const auto& r : t.rows) {
      Legacy l(t, r);
      // ALT_NO is a fractional number in the legacy table, while the person's key is an integer;
      // they are compared as doubles.
      if (!l["ALT_NO"].is_blank() && l["ALT_NO"].number() == static_cast<double>(person))
        mine.push_back(&r);
    }
    std::sort(mine.begin(), mine.end(), [&](auto* a, auto* b) {
      return Legacy(t, *a)["SN"].integer() < Legacy(t, *b)["SN"].integer();
    });
    for (auto* r : mine) {
      Legacy l(t, *r);
      // Say people 40 and 7, in that order, have new keys 1 and 2, and the details are SN 3 of
      // person 7 and SN 9 and 5 of person 40. Then 5 and 9 become SN 1 and 2 with ALT_NO 1, and 3
      // becomes SN 3 with ALT_NO 2.
      e.rows.push_back({std::to_string(++sn), Number(static_cast<double>(new_key.at(person))),
                        AsDate(l["ODEME_TARIHI"]), AsFloat(l["ODENEN"]),
                        AsText(l["ODEME_TURU"], 25), AsText(l["ACIKLAMA"], 100),
                        AsBool(l["DURUM"])});
    }
  }
  return e;
}

PersonnelExpected Personnel(const SampleCompany& c) {
  const SampleTable& people = *Find(c, "PERSONEL_BILGI.DB");
  PersonnelExpected e;
  e.people.fields = {"SN",
                     "ADI_SOYADI",
                     "ADRESI",
                     "EV_TELEFONU",
                     "CEP_TELEFONU",
                     "ODENECEK_UCRET",
                     "BASLAMA_TARIHI",
                     "AYRILMA_TARIHI",
                     "ACIKLAMA",
                     "DURUM",
                     "UNVANI",
                     "BORC",
                     "ALACAK",
                     "TCNO",
                     "SSK"};
  std::map<int64_t, int64_t> new_key;
  std::vector<int64_t> order;
  for (const auto& r : people.rows) {
    Legacy l(people, r);
    // Taken before the record is added to order, so the first gets 1. Legacy SNs must be distinct:
    // for a repeated one the map would keep the later key alone, and its details would be listed
    // twice.
    const int64_t key = static_cast<int64_t>(order.size()) + 1;
    new_key[l["SN"].integer()] = key;
    order.push_back(l["SN"].integer());
    // The dates of starting and leaving are text in this table and are cut like text, not
    // converted as day numbers.
    e.people.rows.push_back(
        {std::to_string(key), AsText(l["ADI_SOYADI"], 100), AsText(l["ADRESI"], 100),
         AsText(l["EV_TELEFONU"], 20), AsText(l["CEP_TELEFONU"], 20), AsFloat(l["ODENECEK_UCRET"]),
         AsText(l["BASLAMA_TARIHI"], 30), AsText(l["AYRILMA_TARIHI"], 30),
         AsText(l["ACIKLAMA"], 100), AsBool(l["DURUM"]), AsText(l["UNVANI"], 40),
         AsFloat(l["BORC"]), AsFloat(l["ALACAK"]), AsText(l["TCNO"], 15), AsText(l["SSK"], 15)});
  }
  // Needs the finished map and order, so it comes after the loop over all people.
  e.payments = Details(*Find(c, "PERSONEL_ALT.DB"), new_key, order);
  e.archive = Details(*Find(c, "personel_arsiv.DB"), new_key, order);
  return e;
}

// Detail rows in the order of their new keys.
std::vector<Row> SortedByKey(std::vector<Row> rows) {
  // Expects the key in the first cell and compares it as a number; as text, 10 would come before
  // 9.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return std::stoll(a[0]) < std::stoll(b[0]); });
  return rows;
}

// Without by_key the stored order of the rows is part of what is checked; with it, just their
// content by key is.
void ExpectTable(const fs::path& dir, const std::string& file, const Expected& e,
                 bool by_key = false) {
  SCOPED_TRACE(file);
  std::vector<Row> got = ReadTable(dir, file, e.fields);
  if (by_key) got = SortedByKey(std::move(got));
  // Guards the index into e.rows below. It leaves this function alone, so the test goes on to the
  // company's other tables.
  ASSERT_EQ(got.size(), e.rows.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], e.rows[i]) << "row " << i;
}

// Reads the counter from the first row of a ref_ table. An empty table gives -1, which equals no
// expected maximum, since those start at 0.
int64_t Counter(const fs::path& dir, const std::string& file) {
  const std::vector<Row> rows = ReadTable(dir, file, {"REC_ID"});
  EXPECT_FALSE(rows.empty()) << file;
  return rows.empty() ? -1 : std::stoll(rows[0][0]);
}

TEST(SampleMigration, EveryTargetTableHoldsTheRowsTheRulesGive) {
  const fs::path root = FreshDirectory("every-table");
  sample::SiteOptions options;
  options.companies = 5;
  options.rows = 8;
  // A fixed seed gives the same site each time, so a failure can be repeated.
  options.seed = 11;
  const SampleSite site = sample::GenerateSampleSite(options);
  sample::WriteSampleSite(root, site);

  ModuleHandles handles;
  ScriptedUser user;
  const RunResult result = RunMigration(
      handles, user, {DirText(root / "v6"), DirText(root / "v7"), DirText(root / "tablolar")});
  ASSERT_EQ(result.end, RunEnd::kCompleted);

  // Companies qualify in list order when their directory and cash book are
  // there; they are numbered 1, 2, ... in that order.
  const fs::path system = root / "v7" / "dbs";
  std::vector<Row> companies;
  int number = 0;
  for (const SampleCompany& c : site.companies) {
    if (!c.has_directory || !c.has_cash_book) continue;  // uses no number
    ++number;
    SCOPED_TRACE("company " + std::to_string(number));
    companies.push_back({Quoted(std::to_string(number)), Quoted(c.name)});
    const fs::path dir = system / std::to_string(number);
    // Filled in by the functions that build the expected rows and compared with the ref_ tables
    // afterwards, so those comparisons must stay below the ExpectTable calls.
    int64_t max_cash = 0, max_bank = 0, max_company_cheque = 0, max_customer_cheque = 0;
    ExpectTable(dir, "Turler.DB", Types(*Find(c, "Turler.DB")));
    ExpectTable(dir, "Lumom.DB", CashBook(*Find(c, "Lumom.DB"), &max_cash));
    ExpectTable(dir, "Firma_Banka_Bilgileri.db",
                BankDefinitions(*Find(c, "Firma_Banka_Bilgileri.db")));
    ExpectTable(dir, "banka.DB", BankMovements(*Find(c, "banka.DB"), &max_bank));
    // The legacy file is spelled museri_ and the target musteri_. Both names are looked up as
    // written, so neither spelling may be brought into line with the other.
    ExpectTable(dir, "musteri_bilgileri.DB", CustomerBankDetails(*Find(c, "museri_bilgileri.db")));
    ExpectTable(dir, "firma_cek.DB", CompanyCheques(*Find(c, "firma_cek.DB"), &max_company_cheque));
    ExpectTable(dir, "musteri_cek.DB",
                CustomerCheques(*Find(c, "museri_cek.DB"), &max_customer_cheque));
    const PersonnelExpected p = Personnel(c);
    ExpectTable(dir, "personel_bilgi.db", p.people);
    // Payments and archive are put in key order first, so the order in which the run stored them
    // doesn't matter.
    ExpectTable(dir, "personel_alt.db", p.payments, true);
    ExpectTable(dir, "personel_arsiv.DB", p.archive, true);

    EXPECT_EQ(Counter(dir, "ref_Lumom.DB"), max_cash);
    EXPECT_EQ(Counter(dir, "ref_banka.DB"), max_bank);
    EXPECT_EQ(Counter(dir, "ref_firma_cek.DB"), max_company_cheque);
    EXPECT_EQ(Counter(dir, "ref_musteri_cek.DB"), max_customer_cheque);
  }
  // The option counts the companies that can be moved; site.companies may also hold others, which
  // the loop skips. Together with the next check, this makes sure that no directory follows the
  // last number.
  EXPECT_EQ(number, options.companies);
  EXPECT_FALSE(fs::exists(system / std::to_string(number + 1)));
  // The company list of the new installation must hold just the moved companies, in the order of
  // their numbers, with the number kept as text in KOD and the name uncut in AD.
  ExpectTable(system, "Kblg.DB", {{"KOD", "AD"}, companies});
}

}  // namespace
}  // namespace lumo
