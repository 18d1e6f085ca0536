// The module transfers on small tables: one legacy table with the cases that
// matter, the target table as the template set has it, and the target rows
// spelled out.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/transfers/transfers.h"
#include "sample/sample_site.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/field_value.h"
#include "tables/storage/error.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using sample::SampleTable;

// A legacy and a target company directory with the named tables written.
class TransferTest : public testing::ScratchDir {
 protected:
  // The base goes first, since both directories lie under its `dir_`.
  void SetUp() override {
    ScratchDir::SetUp();
    fs::create_directories(legacy_dir());
    fs::create_directories(target_dir());
  }
  // A failed assertion or an exception can leave tables open, so they are closed before the base
  // takes down the directory that holds their files. Tables that a test never opened are closed
  // too, so Close() has to accept them.
  void TearDown() override {
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    ScratchDir::TearDown();
  }
  fs::path legacy_dir() const { return dir_ / "legacy"; }
  fs::path target_dir() const { return dir_ / "target"; }

  // A legacy table with the layout the sample site uses and `rows`.
  void WriteLegacy(const std::string& file, std::vector<std::vector<Value>> rows,
                   sample::PersonnelColumns columns = sample::PersonnelColumns::kBoth) {
    // The layout is taken by value because the rows are put into it. Each row must give its values
    // in the layout's field order, one per field. The file name must match exactly, and FAIL()
    // leaves only this helper, not the test that called it.
    for (SampleTable t : sample::LegacyCompanyLayouts(columns)) {
      if (t.file != file) continue;
      t.rows = std::move(rows);
      sample::WriteSampleTable(legacy_dir(), t);
      return;
    }
    FAIL() << "no legacy layout " << file;
  }
  void WriteTarget(const std::string& file) {
    for (const SampleTable& t : sample::TargetCompanyTemplates())
      if (t.file == file) return sample::WriteSampleTable(target_dir(), t);
    FAIL() << "no target layout " << file;
  }
  // Only the directory is set here, so the handle must already know its table name, as those in
  // `h_` do.
  static void Open(Table& t, const fs::path& dir) {
    t.SetDatabaseName(dir);
    t.Open();
  }

  // The named fields of every row of a target table, blank shown as "-".
  std::vector<std::vector<std::string>> Target(const std::string& file,
                                               const std::vector<std::string>& fields) {
    // A Table of its own reads the rows back from the directory, so a test sees what was posted
    // and not the state of the handle the transfer used.
    Table t;
    t.SetDatabaseName(target_dir());
    t.SetTableName(file);
    t.Open();
    std::vector<std::vector<std::string>> rows;
    for (; !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (const std::string& name : fields) {
        Field& f = t.FieldByName(name);
        // Null is asked first, otherwise a blank number or logical could not be told from 0 or
        // false. Numbers come out with the user's decimal separator, which is why expected
        // fractions go through Dec().
        row.push_back(f.IsNull()                       ? "-"
                      : f.Kind() == FieldKind::Boolean ? (f.AsBoolean() ? "T" : "F")
                                                       : f.AsAnsiString());
      }
      rows.push_back(std::move(row));
    }
    t.Close();
    return rows;
  }

  // Tests open the handles starting with "o" in the legacy directory and those starting with "n"
  // in the target directory.
  ModuleHandles h_;
  // The account is tested on whole runs (run_account_test.cpp).
  ModuleAccount account_;
  // The recorder is built on `account_`, so the account must stay declared before it.
  ModuleRecorder record_{account_};
};

using Rows = std::vector<std::vector<std::string>>;
// A default Value is blank, and so are the elements of a vector made with a size alone.
const Value kBlank;
Value S(std::string s) { return Value::String(std::move(s)); }
Value N(double v) { return Value::Number(v); }
Value I(int64_t v) { return Value::Integer(v); }
Value B(bool v) { return Value::Logical(v); }
const std::string kDevir = "DEV\xDDR";  // "DEVİR" in code page 1254

// A number's text with the user's decimal separator.
std::string Dec(std::string text) {
  // Every point is replaced, so "10.5" becomes "10,5" where the separator is a comma. Dates such
  // as "01.02.2005" must not pass through here, because their points stay whatever the separator
  // is.
  for (char& c : text)
    if (c == '.') c = static_cast<char>(UserDecimalSeparator());
  return text;
}

TEST_F(TransferTest, TransactionTypesLeaveOnlyTheExactCarryOverNameBehind) {
  WriteLegacy("Turler.DB", {{S(kDevir), S("GELIR")},
                            {S("Devir"), S("A")},
                            {S("DEVIR"), S("B")},
                            {S(kDevir + " "), S("C")},
                            {S(std::string(35, 'x')), kBlank},
                            {kBlank, S("D")}});
  WriteTarget("Turler.DB");
  Open(h_.olumoturler, legacy_dir());
  Open(h_.nlumoturler, target_dir());
  TransferTransactionTypes(h_.olumoturler, h_.nlumoturler, record_);
  // The legacy table must have been walked to its end, so leaving the first row behind did not
  // stop the loop.
  EXPECT_TRUE(h_.olumoturler.Eof());
  EXPECT_EQ(Target("Turler.DB", {"TUR_ADI", "CINSI"}), (Rows{{"Devir", "A"},
                                                             {"DEVIR", "B"},
                                                             {kDevir + " ", "C"},
                                                             {std::string(35, 'x'), "-"},
                                                             {"-", "D"}}));
}

TEST_F(TransferTest, CashBookKeepsKeysSkipsCarryOverAndWritesSequenceAsText) {
  // Eleven values in the order of the legacy cash book: the key, the day, the type, the first
  // amount, six fields in between and SIRA_NO last.
  auto row = [](int64_t sn, Value tur, Value gelir, Value sira) {
    return std::vector<Value>{I(sn),  I(733000), std::move(tur), std::move(gelir),
                              kBlank, kBlank,    kBlank,         kBlank,
                              kBlank, S("not"),  std::move(sira)};
  };
  // Row 3 is the carry-over and disappears, while 2, 7 and 9 keep their keys, so the gap shows
  // that nothing is renumbered. Small "devir" is an ordinary type, and the row with a blank type
  // is kept too.
  WriteLegacy("Lumom.DB", {row(2, S("SATIS"), N(10.5), N(12)), row(3, S(kDevir), N(1), N(1)),
                           row(7, S("devir"), kBlank, N(12.25)), row(9, kBlank, N(0), kBlank)});
  WriteTarget("Lumom.DB");
  Open(h_.olumo, legacy_dir());
  Open(h_.nlumo, target_dir());
  TransferCashBook(h_.olumo, h_.nlumo, record_);
  // A blank amount arrives as 0, a blank SIRA_NO leaves the target blank.
  EXPECT_EQ(Target("Lumom.DB", {"SN", "TUR", "GELIR_TL", "GELUR_DM", "SIRA_NO", "CRHID"}),
            (Rows{{"2", "SATIS", Dec("10.5"), "0", "12", "0"},
                  {"7", "devir", "0", "0", Dec("12.25"), "0"},
                  {"9", "-", "0", "0", "-", "0"}}));
}

// The amount decides whether its type code is written. In row 1 the code 3 is lost because GIRIS
// is blank; in row 4 the amount 0 counts as present and keeps code 2; in row 5 the amount 15.5 has
// no code and gets 0. CIKIS and CTIP follow the same rule, each pair by itself.
TEST_F(TransferTest, BankMovementAmountsTravelWithTheirTypeCodesOnlyWhenPresent) {
  auto row = [](int64_t id, Value giris, Value gtip, Value cikis, Value ctip) {
    return std::vector<Value>{
        I(id),           kBlank,           S("I1"),         S("F1"), S("B"), std::move(giris),
        std::move(gtip), std::move(cikis), std::move(ctip), kBlank};
  };
  WriteLegacy("banka.DB", {row(1, kBlank, N(3), kBlank, kBlank), row(4, N(0), N(2), kBlank, kBlank),
                           row(5, N(15.5), kBlank, N(7), N(1))});
  WriteTarget("banka.DB");
  Open(h_.obankamd, legacy_dir());
  Open(h_.nbankamd, target_dir());
  TransferBankMovements(h_.obankamd, h_.nbankamd, record_);
  EXPECT_EQ(Target("banka.DB", {"REC_ID", "GIRIS", "GTIP", "CIKIS", "CTIP", "MODUL", "MODUL_ID"}),
            (Rows{{"1", "-", "-", "-", "-", "-", "-"},
                  {"4", "0", "2", "-", "-", "-", "-"},
                  {"5", Dec("15.5"), "0", "7", "1", "-", "-"}}));
}

// The legacy table has no key, so RID is counted from 1 in reading order. Names of 35 and 31 bytes
// both end at 30, while the one of exactly 30 is untouched, which fixes the limit from both sides.
// Blank texts stay blank.
TEST_F(TransferTest, BankDefinitionsGetNewKeysAndNamesCutToThirtyBytes) {
  const std::string name35(35, 'N'), branch31(31, 'S'), exactly30(30, 'E');
  WriteLegacy("Firma_Banka_Bilgileri.db",
              {{S(name35), S(branch31), S("123")}, {S(exactly30), kBlank, kBlank}});
  WriteTarget("Firma_Banka_Bilgileri.db");
  Open(h_.obankaTanimlari, legacy_dir());
  Open(h_.nbankaTanimlari, target_dir());
  TransferBankDefinitions(h_.obankaTanimlari, h_.nbankaTanimlari, record_);
  EXPECT_EQ(
      Target("Firma_Banka_Bilgileri.db", {"RID", "BANKA_ADI", "SUBE_ADI", "HESAP_NUMARASI"}),
      (Rows{{"1", std::string(30, 'N'), std::string(30, 'S'), "123"}, {"2", exactly30, "-", "-"}}));
}

// Company and customer cheques share the three conversions; the customer
// table writes its key last, which must still land in the record.
TEST_F(TransferTest, ChequesConvertDescriptionCurrencyAndModuleId) {
  // The first three members go into the legacy row, the last three are what the target must show,
  // with "-" for blank.
  struct Case {
    Value memo, currency, module_id;
    std::string description, code, id;
  };
  const std::string long_memo(250, 'm');
  // Memos keep their line breaks but end at 200 bytes or at the first NUL, so "x\0y" leaves "x";
  // its length is given as 3 because a plain literal would already stop there. Only exact "YTL"
  // becomes "TL": "ytl" and "YTL " pass as they are. MODUL_ID is rounded to the nearest whole
  // number, halves to the even one: 12.5 gives 12, 13.5 gives 14, 12.7 gives 13 and -2.5 gives -2.
  const std::vector<Case> cases = {
      {S("a\r\nb\nc"), S("YTL"), N(12), "a\r\nb\nc", "TL", "12"},
      {S(long_memo), S("ytl"), N(12.5), std::string(200, 'm'), "ytl", "12"},
      {S(std::string("x\0y", 3)), S("TL"), N(13.5), "x", "TL", "14"},
      {kBlank, kBlank, N(12.7), "-", "-", "13"},
      {S("d"), S("YTL "), N(-2.5), "d", "YTL ", "-2"},
      {S("e"), S("USD"), kBlank, "e", "USD", "-"},
  };
  std::vector<std::vector<Value>> company, customer;
  Rows expected_company, expected_customer;
  // Keys run 3, 7, 11 and so on, and the customer keys lie 100 higher. Neither series looks like a
  // count from 1, so a renumbered key or a row in the wrong table would show.
  int64_t key = 3;
  for (const Case& c : cases) {
    company.push_back({I(key), kBlank, kBlank, kBlank, S("BANKA"), kBlank, kBlank, kBlank, kBlank,
                       kBlank, c.memo, c.currency, c.module_id, kBlank});
    // The customer layout has 21 fields, with the memo, currency and module id at 17 to 19. Its
    // last field is set to true here and left blank in the company row, so DRM must read "T" in
    // one table and "F" in the other: a blank logical arrives as false.
    customer.push_back({I(key + 100), kBlank, kBlank, kBlank, kBlank,     kBlank,      kBlank,
                        kBlank,       kBlank, kBlank, kBlank, kBlank,     kBlank,      kBlank,
                        kBlank,       kBlank, kBlank, c.memo, c.currency, c.module_id, B(true)});
    expected_company.push_back({std::to_string(key), c.description, c.code, c.id, "F"});
    expected_customer.push_back({std::to_string(key + 100), c.description, c.code, c.id, "T"});
    key += 4;
  }
  WriteLegacy("firma_cek.DB", company);
  // The legacy and the target file names differ by a letter, and each must be spelled as its own
  // layout has it.
  WriteLegacy("museri_cek.DB", customer);
  WriteTarget("firma_cek.DB");
  WriteTarget("musteri_cek.DB");
  Open(h_.ofircek, legacy_dir());
  Open(h_.nfircek, target_dir());
  Open(h_.omuscek, legacy_dir());
  Open(h_.nmuscek, target_dir());
  TransferCompanyCheques(h_.ofircek, h_.nfircek, record_);
  TransferCustomerCheques(h_.omuscek, h_.nmuscek, record_);
  const std::vector<std::string> fields = {"OTO_SN", "ACIKLAMA", "PARATURU", "MODUL_ID", "DRM"};
  EXPECT_EQ(Target("firma_cek.DB", fields), expected_company);
  EXPECT_EQ(Target("musteri_cek.DB", fields), expected_customer);
}

// Records 3, 7 and 12 become 1, 2 and 3; their payment and archive rows follow
// them under the new keys; rows of no record (5, 99, blank) stay behind.
TEST_F(TransferTest, PersonnelDetailsFollowTheirRecordsNewKeys) {
  // Only the key, the name and the start date, which is text in this table, are filled; the other
  // twelve fields stay blank.
  auto person = [](int64_t sn, std::string name) {
    std::vector<Value> r(15);
    r[0] = I(sn);
    r[1] = S(std::move(name));
    r[6] = S("01.02.2005");
    return r;
  };
  auto payment = [](int64_t sn, Value alt_no, std::string note) {
    return std::vector<Value>{I(sn),     std::move(alt_no), I(733000), N(10),
                              S("MAAS"), S(note),           B(true)};
  };
  WriteLegacy("PERSONEL_BILGI.DB", {person(3, "Uc"), person(7, "Yedi"), person(12, "Oniki")});
  // The payments are out of order on purpose of the check: owner 12 comes before owner 3. The
  // target must hold them grouped by record, in legacy order within each group, and numbered
  // afresh: p3a and p3b become 1 and 2 under record 1, p12a and p12b become 3 and 4 under record
  // 3.
  WriteLegacy("PERSONEL_ALT.DB",
              {payment(1, N(12), "p12a"), payment(2, N(3), "p3a"), payment(4, N(5), "orphan"),
               payment(5, N(12), "p12b"), payment(6, kBlank, "blank"), payment(9, N(3), "p3b")});
  WriteLegacy("personel_arsiv.DB", {{I(1), N(99), kBlank, kBlank, kBlank, S("orphan"), kBlank},
                                    {I(2), N(3), kBlank, kBlank, kBlank, S("a3"), kBlank}});
  for (const char* file : {"personel_bilgi.db", "personel_alt.db", "personel_arsiv.DB"})
    WriteTarget(file);
  for (Table* t : {&h_.nPERS_BLG, &h_.nPERS_ALT, &h_.nPERS_ARS}) Open(*t, target_dir());
  for (Table* t : {&h_.oPERS_BLG, &h_.oPERS_ALT, &h_.oPERS_ARS}) Open(*t, legacy_dir());
  // The three tables share one recorder here because this test does not look at the account.
  TransferPersonnel(h_.oPERS_BLG, h_.oPERS_ALT, h_.oPERS_ARS, h_.nPERS_BLG, h_.nPERS_ALT,
                    h_.nPERS_ARS, {record_, record_, record_});
  for (Table* t :
       {&h_.nPERS_BLG, &h_.nPERS_ALT, &h_.nPERS_ARS, &h_.oPERS_BLG, &h_.oPERS_ALT, &h_.oPERS_ARS})
    t->Close();

  // A blank wage arrives as 0 and a blank DURUM as false, but a blank TCNO stays blank. Record 7
  // is carried over as 2 although it has no payments.
  EXPECT_EQ(Target("personel_bilgi.db",
                   {"SN", "ADI_SOYADI", "BASLAMA_TARIHI", "ODENECEK_UCRET", "DURUM", "TCNO"}),
            (Rows{{"1", "Uc", "01.02.2005", "0", "F", "-"},
                  {"2", "Yedi", "01.02.2005", "0", "F", "-"},
                  {"3", "Oniki", "01.02.2005", "0", "F", "-"}}));
  EXPECT_EQ(Target("personel_alt.db", {"SN", "ALT_NO", "ACIKLAMA"}),
            (Rows{{"1", "1", "p3a"}, {"2", "1", "p3b"}, {"3", "3", "p12a"}, {"4", "3", "p12b"}}));
  // The blank payment day is written as day zero of the date count, 30.12.1899, and does not stay
  // blank. The archive counts its own SN from 1, apart from the payments.
  EXPECT_EQ(Target("personel_arsiv.DB", {"SN", "ALT_NO", "ACIKLAMA", "ODEME_TARIHI", "DURUM"}),
            (Rows{{"1", "1", "a3", "30.12.1899", "F"}}));
}

// What an unwritable value's error says last: the legacy table the row was
// read from.
std::string ReadFrom(const fs::path& legacy_table) {
  return " (kaydın okunduğu v6x tablosu: " + legacy_table.string() + ")";
}

// Legacy values that the target field cannot hold, one of each kind: the
// transfer ends with an error naming the target table, the row's legacy key,
// the field and the value, and the legacy table the row came from; the rows
// before it are posted.
TEST_F(TransferTest, AValueTheTargetCannotHoldNamesTableRowAndField) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // Two legacy rows, blank but for their key and, in the second, the value.
  auto two_rows = [](size_t fields, size_t key, size_t at, Value bad) {
    // The row with key 2 can be transferred and the one with key 7 cannot, so one call shows both
    // the error and that the earlier row was kept. `fields` must be the width of the legacy
    // layout; `key` and `at` are positions in it.
    std::vector<std::vector<Value>> rows(2, std::vector<Value>(fields));
    rows[0][key] = I(2);
    rows[1][key] = I(7);
    rows[1][at] = std::move(bad);
    return rows;
  };
  // The values sit just outside what the field takes. Day 1 is 1 January of year 1, so 0 is the
  // day before it, and 3652060 is the day after 31.12.9999. -2147483647.5 lies halfway between two
  // whole numbers and goes to the even one, -2147483648, which is refused although it fits in 32
  // bits. 3e9 is above the largest 32-bit value, 2147483647.
  struct Case {
    const char* what;
    const char* legacy;
    const char* target;
    std::vector<std::vector<Value>> rows;
    // The name of the key field, handed to the account so that the error can name the row by it.
    const char* key;
    // The start of the expected reason. Some cases stop after the value, which is enough for a
    // comparison by prefix.
    const char* says;
  } cases[] = {
      {"a day before 1 January 1", "Lumom.DB", "Lumom.DB", two_rows(11, 0, 1, I(0)), "SN",
       "SN = 7 olan kaydın TARIH alanı: 31.12.0000 değeri bu alana yazılamaz"},
      {"a cash-book amount that is not a number", "Lumom.DB", "Lumom.DB",
       two_rows(11, 0, 3, N(kNan)), "SN", "SN = 7 olan kaydın GELIR_TL alanı: NAN değeri"},
      {"a day after 31 December 9999", "banka.DB", "banka.DB", two_rows(10, 0, 1, I(3652060)),
       "REC_ID", "REC_ID = 7 olan kaydın TARIH alanı: 01.01.10000 değeri"},
      {"an infinite bank amount", "banka.DB", "banka.DB", two_rows(10, 0, 5, N(kInf)), "REC_ID",
       "REC_ID = 7 olan kaydın GIRIS alanı: INF değeri"},
      {"MODUL_ID of -2^31", "firma_cek.DB", "firma_cek.DB", two_rows(14, 0, 12, N(-2147483648.0)),
       "OTO_SN", "OTO_SN = 7 olan kaydın MODUL_ID alanı: -2147483648 değeri bu alana yazılamaz"},
      {"MODUL_ID rounded half to even to -2^31", "firma_cek.DB", "firma_cek.DB",
       two_rows(14, 0, 12, N(-2147483647.5)), "OTO_SN",
       "OTO_SN = 7 olan kaydın MODUL_ID alanı: -2147483648 değeri"},
      {"MODUL_ID beyond 32 bits", "museri_cek.DB", "musteri_cek.DB", two_rows(21, 0, 19, N(3e9)),
       "OTO_SN", "OTO_SN = 7 olan kaydın MODUL_ID alanı: 3000000000 değeri"},
      {"a cheque amount of minus infinity", "museri_cek.DB", "musteri_cek.DB",
       two_rows(21, 0, 7, N(-kInf)), "OTO_SN",
       "OTO_SN = 7 olan kaydın CEK_TUTARI alanı: -INF değeri"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the handles in `h_`, so these are closed before the directories under them
    // are removed. Fresh directories keep the rows of one case out of the next.
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    for (const fs::path& dir : {legacy_dir(), target_dir()}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    WriteLegacy(c.legacy, c.rows);
    WriteTarget(c.target);
    Table *from = nullptr, *to = nullptr;
    // The module list pairs each legacy file with the members that hold its two tables, so the
    // case needs to name only the file. The std::string makes this a comparison of text and not of
    // pointers.
    for (const ModuleTables& m : ModuleHandles::kModules) {
      if (m.legacy_file != std::string(c.legacy)) continue;
      from = &(h_.*m.legacy);
      to = &(h_.*m.target);
    }
    // `from` and `to` are set together, so one check covers both before they are dereferenced.
    ASSERT_NE(from, nullptr);
    Open(*from, legacy_dir());
    Open(*to, target_dir());
    // A new account for each case makes `written` count this transfer alone.
    ModuleAccount account;
    account.key = c.key;
    ModuleRecorder record(account);
    const std::string file = (target_dir() / c.target).string();
    try {
      // `from` is one handle, so at most one of these four calls runs.
      if (from == &h_.olumo) TransferCashBook(*from, *to, record);
      if (from == &h_.obankamd) TransferBankMovements(*from, *to, record);
      if (from == &h_.ofircek) TransferCompanyCheques(*from, *to, record);
      if (from == &h_.omuscek) TransferCustomerCheques(*from, *to, record);
      // Reached only when no exception came. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "the transfer took the value";
    } catch (const TableError& e) {
      // The error's file is the target table, where the write failed; the legacy table appears
      // only at the end of the reason.
      EXPECT_EQ(e.file(), file);
      EXPECT_TRUE(e.reason().starts_with(c.says)) << e.what();
      EXPECT_TRUE(e.reason().ends_with(ReadFrom(legacy_dir() / c.legacy))) << e.what();
    }
    // Only the row with key 2 counts as written. Reading the target again after closing it shows
    // that the refused row left no half-filled record behind.
    EXPECT_EQ(account.written, 1);
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    EXPECT_EQ(Target(c.target, {c.key}), Rows{{"2"}});
  }
}

// Personnel records and payment rows are named by their legacy SN, each with
// its own legacy table.
TEST_F(TransferTest, AnUnwritablePersonnelValueNamesTheLegacySn) {
  // A payment is written under a new SN, yet its error must give the legacy one, here 9 and not 1.
  // Day -1 is two days before 1 January of year 1, hence 30.12.0000 in the message.
  struct Case {
    const char* what;
    Value borc, payment_date;
    const char* legacy;
    const char* target;
    const char* says;
  } cases[] = {
      {"a debt that is not a number", N(std::numeric_limits<double>::quiet_NaN()), kBlank,
       "PERSONEL_BILGI.DB", "personel_bilgi.db", "SN = 3 olan kaydın BORC alanı: NAN değeri"},
      {"a payment day before 1 January 1", kBlank, I(-1), "PERSONEL_ALT.DB", "personel_alt.db",
       "SN = 9 olan kaydın ODEME_TARIHI alanı: 30.12.0000 değeri"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    for (const fs::path& dir : {legacy_dir(), target_dir()}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    std::vector<Value> person(15);
    person[0] = I(3);
    // Position 11 is BORC. In the second case it is blank, so the record itself goes through and
    // the transfer gets as far as the payment.
    person[11] = c.borc;
    WriteLegacy("PERSONEL_BILGI.DB", {person});
    // The payment belongs to person 3; without an owner it would stay behind and its day would
    // never be written.
    WriteLegacy("PERSONEL_ALT.DB", {{I(9), N(3), c.payment_date, kBlank, kBlank, kBlank, kBlank}});
    // The archive has no rows but must exist, because all three legacy tables are opened.
    WriteLegacy("personel_arsiv.DB", {});
    for (const char* file : {"personel_bilgi.db", "personel_alt.db", "personel_arsiv.DB"})
      WriteTarget(file);
    for (Table* t : {&h_.nPERS_BLG, &h_.nPERS_ALT, &h_.nPERS_ARS}) Open(*t, target_dir());
    for (Table* t : {&h_.oPERS_BLG, &h_.oPERS_ALT, &h_.oPERS_ARS}) Open(*t, legacy_dir());
    // One account for each table, all with the key name "SN", since each table reports its rows by
    // its own key.
    ModuleAccount people, payments, archive;
    people.key = payments.key = archive.key = "SN";
    ModuleRecorder p(people), q(payments), r(archive);
    try {
      TransferPersonnel(h_.oPERS_BLG, h_.oPERS_ALT, h_.oPERS_ARS, h_.nPERS_BLG, h_.nPERS_ALT,
                        h_.nPERS_ARS, {p, q, r});
      ADD_FAILURE() << "the transfer took the value";
    } catch (const TableError& e) {
      EXPECT_EQ(e.file(), (target_dir() / c.target).string());
      EXPECT_TRUE(e.reason().starts_with(c.says)) << e.what();
      EXPECT_TRUE(e.reason().ends_with(ReadFrom(legacy_dir() / c.legacy))) << e.what();
    }
  }
}

}  // namespace
}  // namespace lumo
