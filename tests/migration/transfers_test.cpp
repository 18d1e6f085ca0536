// The module transfers on small tables: one legacy table with the cases that
// matter, the target table as the template set has it, and the target rows
// spelled out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "migration/module_handles.h"
#include "migration/transfers.h"
#include "sample/sample_site.h"
#include "tables/dataset.h"
#include "tables/field_value.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using sample::SampleTable;

// A legacy and a target company directory with the named tables written.
class TransferTest : public testing::ScratchDir {
 protected:
  // The base class has to run first: it deletes and recreates dir_, and would take these two
  // directories with it if they were made earlier.
  void SetUp() override {
    ScratchDir::SetUp();
    fs::create_directories(legacy_dir());
    fs::create_directories(target_dir());
  }
  // The handles are closed before the base class deletes the files beneath them. The loop covers
  // all module tables, whether or not the test opened them.
  void TearDown() override {
    for (Table* t : h_.ModuleTablesInOpenOrder()) t->Close();
    ScratchDir::TearDown();
  }
  fs::path legacy_dir() const { return dir_ / "legacy"; }
  fs::path target_dir() const { return dir_ / "target"; }

  // A legacy table with the layout the sample site uses and `rows`.
  void WriteLegacy(const std::string& file, std::vector<std::vector<Value>> rows,
                   sample::PersonnelColumns columns = sample::PersonnelColumns::kBoth) {
    // The layout is taken by value because its rows are replaced before writing. The name must
    // match exactly. FAIL returns from this helper only, so the test itself carries on after a
    // wrong name.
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
  // Sets the directory only; the file name is already part of the handle in ModuleHandles. The
  // table must have been written before this call.
  static void Open(Table& t, const fs::path& dir) {
    t.SetDatabaseName(dir);
    t.Open();
  }

  // The named fields of every row of a target table, blank shown as "-".
  std::vector<std::vector<std::string>> Target(const std::string& file,
                                               const std::vector<std::string>& fields) {
    // Reads through a handle of its own, independent of the one the transfer wrote with. Rows come
    // back in the table's order, which the expected rows rely on.
    Table t;
    t.SetDatabaseName(target_dir());
    t.SetTableName(file);
    t.Open();
    std::vector<std::vector<std::string>> rows;
    for (; !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (const std::string& name : fields) {
        Field& f = t.FieldByName(name);
        // IsNull is asked first, so a blank stays distinct from 0, F and an empty text. Numbers
        // come back with the user's decimal separator, hence Dec() in the expectations.
        row.push_back(f.IsNull()                       ? "-"
                      : f.Kind() == FieldKind::Boolean ? (f.AsBoolean() ? "T" : "F")
                                                       : f.AsAnsiString());
      }
      rows.push_back(std::move(row));
    }
    t.Close();
    return rows;
  }

  ModuleHandles h_;
  // The account is tested on whole runs (run_account_test.cpp).
  ModuleAccount account_;
  // Built from account_, so it has to be declared after it.
  ModuleRecorder record_{account_};
};

using Rows = std::vector<std::vector<std::string>>;
// A default-constructed Value is blank.
const Value kBlank;
Value S(std::string s) { return Value::String(std::move(s)); }
Value N(double v) { return Value::Number(v); }
Value I(int64_t v) { return Value::Integer(v); }
Value B(bool v) { return Value::Logical(v); }
const std::string kDevir = "DEV\xDDR";  // "DEVİR" in code page 1254

// A number's text with the user's decimal separator.
std::string Dec(std::string text) {
  // Where the separator is a comma, "10.5" becomes "10,5"; with a point the text stays as it is.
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
  // The transfer leaves the legacy table at its end.
  EXPECT_TRUE(h_.olumoturler.Eof());
  EXPECT_EQ(Target("Turler.DB", {"TUR_ADI", "CINSI"}), (Rows{{"Devir", "A"},
                                                             {"DEVIR", "B"},
                                                             {kDevir + " ", "C"},
                                                             {std::string(35, 'x'), "-"},
                                                             {"-", "D"}}));
}

TEST_F(TransferTest, CashBookKeepsKeysSkipsCarryOverAndWritesSequenceAsText) {
  // The values stand in the order of the legacy layout's eleven fields, with the sequence number
  // last.
  auto row = [](int64_t sn, Value tur, Value gelir, Value sira) {
    return std::vector<Value>{I(sn),  I(733000), std::move(tur), std::move(gelir),
                              kBlank, kBlank,    kBlank,         kBlank,
                              kBlank, S("not"),  std::move(sira)};
  };
  // Row 3 carries the exact carry-over name and is dropped, while 2, 7 and 9 keep their keys,
  // leaving a gap instead of being renumbered. The lowercase "devir" of row 7 is no carry-over.
  // The sequence 12 becomes "12" without decimals, and 12.25 keeps its fraction.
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

TEST_F(TransferTest, BankMovementAmountsTravelWithTheirTypeCodesOnlyWhenPresent) {
  auto row = [](int64_t id, Value giris, Value gtip, Value cikis, Value ctip) {
    return std::vector<Value>{
        I(id),           kBlank,           S("I1"),         S("F1"), S("B"), std::move(giris),
        std::move(gtip), std::move(cikis), std::move(ctip), kBlank};
  };
  // Row 1 has type code 3 but no amount, so both end up blank. Row 4 has amount 0, which counts as
  // present, and keeps code 2. Row 5 has an amount without a code, which arrives as code 0, while
  // its outgoing 7 keeps code 1.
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

TEST_F(TransferTest, BankDefinitionsGetNewKeysAndNamesCutToThirtyBytes) {
  // Lengths on both sides of the limit: 35 and 31 are cut to 30, and exactly 30 passes unchanged.
  // The keys 1 and 2 are given in reading order, since the legacy rows have none, and a blank
  // branch or account stays blank.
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
  // The first three members are the legacy values, the last three the text expected in the target.
  struct Case {
    Value memo, currency, module_id;
    std::string description, code, id;
  };
  const std::string long_memo(250, 'm');
  // Memos keep their line breaks, are cut to 200 bytes and end at a NUL byte, so "x\0y" leaves
  // "x". Only the exact code "YTL" becomes "TL"; "ytl" and "YTL " stay as they are. Module ids are
  // rounded to whole numbers with halves going to the even neighbour: 12.5 gives 12, 13.5 gives
  // 14, 12.7 gives 13 and -2.5 gives -2.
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
  // Company keys run 3, 7, 11 and on to 23, customer keys are 100 higher. The steps of 4 show that
  // keys are carried over and not counted anew.
  int64_t key = 3;
  for (const Case& c : cases) {
    company.push_back({I(key), kBlank, kBlank, kBlank, S("BANKA"), kBlank, kBlank, kBlank, kBlank,
                       kBlank, c.memo, c.currency, c.module_id, kBlank});
    // The customer row ends with a true flag and expects T in DRM; the company row leaves its last
    // value blank and expects F.
    customer.push_back({I(key + 100), kBlank, kBlank, kBlank, kBlank,     kBlank,      kBlank,
                        kBlank,       kBlank, kBlank, kBlank, kBlank,     kBlank,      kBlank,
                        kBlank,       kBlank, kBlank, c.memo, c.currency, c.module_id, B(true)});
    expected_company.push_back({std::to_string(key), c.description, c.code, c.id, "F"});
    expected_customer.push_back({std::to_string(key + 100), c.description, c.code, c.id, "T"});
    key += 4;
  }
  WriteLegacy("firma_cek.DB", company);
  // The legacy and target tables of the customer cheques differ in name: museri_cek.DB is read,
  // musteri_cek.DB is written.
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
  // All 15 fields start blank, and only key, name and start date are filled. The blank ones show
  // the defaults in the result: wage 0, status F, and an identity number that stays blank.
  auto person = [](int64_t sn, std::string name) {
    std::vector<Value> r(15);
    r[0] = I(sn);
    r[1] = S(std::move(name));
    r[6] = S("01.02.2005");
    return r;
  };
  // The second value, alt_no, is the key of the person the payment belongs to.
  auto payment = [](int64_t sn, Value alt_no, std::string note) {
    return std::vector<Value>{I(sn),     std::move(alt_no), I(733000), N(10),
                              S("MAAS"), S(note),           B(true)};
  };
  // The payments of 3 and 12 are deliberately mixed. In the target they are grouped by person, in
  // source order within each, and numbered afresh: p3a and p3b become 1 and 2 under person 1, p12a
  // and p12b become 3 and 4 under person 3. Person 7 becomes 2 and has no details.
  WriteLegacy("PERSONEL_BILGI.DB", {person(3, "Uc"), person(7, "Yedi"), person(12, "Oniki")});
  WriteLegacy("PERSONEL_ALT.DB",
              {payment(1, N(12), "p12a"), payment(2, N(3), "p3a"), payment(4, N(5), "orphan"),
               payment(5, N(12), "p12b"), payment(6, kBlank, "blank"), payment(9, N(3), "p3b")});
  WriteLegacy("personel_arsiv.DB", {{I(1), N(99), kBlank, kBlank, kBlank, S("orphan"), kBlank},
                                    {I(2), N(3), kBlank, kBlank, kBlank, S("a3"), kBlank}});
  // These are the target's spellings, which differ in case from the legacy names for the first two
  // tables. WriteTarget compares exactly, so the case matters.
  for (const char* file : {"personel_bilgi.db", "personel_alt.db", "personel_arsiv.DB"})
    WriteTarget(file);
  for (Table* t : {&h_.nPERS_BLG, &h_.nPERS_ALT, &h_.nPERS_ARS}) Open(*t, target_dir());
  for (Table* t : {&h_.oPERS_BLG, &h_.oPERS_ALT, &h_.oPERS_ARS}) Open(*t, legacy_dir());
  // One recorder is passed for each of the three tables; here the same one serves them all.
  TransferPersonnel(h_.oPERS_BLG, h_.oPERS_ALT, h_.oPERS_ARS, h_.nPERS_BLG, h_.nPERS_ALT,
                    h_.nPERS_ARS, {record_, record_, record_});
  for (Table* t :
       {&h_.nPERS_BLG, &h_.nPERS_ALT, &h_.nPERS_ARS, &h_.oPERS_BLG, &h_.oPERS_ALT, &h_.oPERS_ARS})
    t->Close();

  EXPECT_EQ(Target("personel_bilgi.db",
                   {"SN", "ADI_SOYADI", "BASLAMA_TARIHI", "ODENECEK_UCRET", "DURUM", "TCNO"}),
            (Rows{{"1", "Uc", "01.02.2005", "0", "F", "-"},
                  {"2", "Yedi", "01.02.2005", "0", "F", "-"},
                  {"3", "Oniki", "01.02.2005", "0", "F", "-"}}));
  EXPECT_EQ(Target("personel_alt.db", {"SN", "ALT_NO", "ACIKLAMA"}),
            (Rows{{"1", "1", "p3a"}, {"2", "1", "p3b"}, {"3", "3", "p12a"}, {"4", "3", "p12b"}}));
  // The archive row of person 99 is left out, and the remaining one is numbered 1. Its blank date
  // arrives as 30.12.1899 and its blank status as F, not as blanks.
  EXPECT_EQ(Target("personel_arsiv.DB", {"SN", "ALT_NO", "ACIKLAMA", "ODEME_TARIHI", "DURUM"}),
            (Rows{{"1", "1", "a3", "30.12.1899", "F"}}));
}

}  // namespace
}  // namespace lumo
