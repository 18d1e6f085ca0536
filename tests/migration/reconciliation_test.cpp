// The account checked against the tables: a row the reader loses, a payment
// row whose person exists but the link missed, a header that lies, and the
// money of the report and of --report-json against sums this test makes from
// the tables through pxlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/json_read.h"
#include "cli/migrate.h"
#include "migration/company/module_handles.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "migration/transfers/exact_sum.h"
#include "migration/transfers/reconciliation.h"
#include "platform/file_names.h"
#include "sample/sample_site.h"
#include "tables/dataset/dataset.h"
#include "tables/dataset/row_sources.h"
#include "tables/format/codepage.h"
#include "tests/cli/command_call.h"
#include "tests/migration/legacy_row.h"
#include "tests/migration/scripted_ui.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"
#include "tests/tables/pxdoc.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using sample::SampleCompany;
using sample::SampleTable;

// ---------------------------------------------------------------------------
// An exact decimal sum, made another way than ExactSum: the C library prints
// a double's exact decimal expansion; those digits are added as decimals.

class DecimalSum {
 public:
  void Add(double v) {
    std::vector<char> text(1500);
    std::snprintf(text.data(), text.size(), "%.*f", kFraction, v);
    std::string digits = text.data();
    const bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    digits.erase(digits.find('.'), 1);
    std::vector<int64_t>& into = negative ? minus_ : plus_;
    for (size_t end = digits.size(), i = 0; end > 0; ++i) {
      const size_t begin = end >= 9 ? end - 9 : 0;
      if (into.size() <= i) into.resize(i + 1, 0);
      into[i] += std::stoll(digits.substr(begin, end - begin));
      end = begin;
    }
    if (++adds_ % 1000 == 0) {
      Carry(plus_);
      Carry(minus_);
    }
  }

  // Rounded to two decimals, a half away from zero: "-1234.57".
  std::string Kurus() {
    Carry(plus_);
    Carry(minus_);
    std::string a = Digits(plus_), b = Digits(minus_);
    const bool negative = Less(a, b);
    if (negative) std::swap(a, b);
    std::string d = Subtract(a, b);  // kFraction digits after the point
    std::string kurus = d.substr(0, d.size() - kFraction + 2);
    if (d[d.size() - kFraction + 2] >= '5') kurus = Subtract(kurus, "-1");  // + 1
    while (kurus.size() > 3 && kurus[0] == '0') kurus.erase(0, 1);
    while (kurus.size() < 3) kurus.insert(0, "0");
    const bool zero = kurus.find_first_not_of('0') == std::string::npos;
    kurus.insert(kurus.size() - 2, ".");
    return negative && !zero ? "-" + kurus : kurus;
  }

 private:
  static constexpr int kFraction = 1107;  // 2^-1074 needs 1074 decimals; a multiple of 9
  static void Carry(std::vector<int64_t>& limbs) {
    int64_t carry = 0;
    for (int64_t& l : limbs) {
      l += carry;
      carry = l / 1000000000;
      l %= 1000000000;
    }
    while (carry) {
      limbs.push_back(carry % 1000000000);
      carry /= 1000000000;
    }
  }
  static std::string Digits(const std::vector<int64_t>& limbs) {
    std::string s;
    for (size_t i = limbs.size(); i-- > 0;) {
      char nine[16];
      std::snprintf(nine, sizeof nine, "%09lld", static_cast<long long>(limbs[i]));
      s += nine;
    }
    if (s.size() < size_t(kFraction) + 9) s.insert(0, size_t(kFraction) + 9 - s.size(), '0');
    return s;
  }
  static bool Less(const std::string& a, const std::string& b) {
    const size_t n = std::max(a.size(), b.size());
    const std::string x = std::string(n - a.size(), '0') + a,
                      y = std::string(n - b.size(), '0') + b;
    return x < y;
  }
  // a - b for a >= b, digit strings; b "-1" adds one.
  static std::string Subtract(std::string a, const std::string& b) {
    if (b == "-1") {
      for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != '9') {
          ++a[i];
          return a;
        }
        a[i] = '0';
      }
      return "1" + a;
    }
    const std::string y = std::string(a.size() - b.size(), '0') + b;
    int borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
      int d = (a[i] - '0') - (y[i] - '0') - borrow;
      borrow = d < 0;
      a[i] = char('0' + (d + 10) % 10);
    }
    return a;
  }
  std::vector<int64_t> plus_, minus_;
  int64_t adds_ = 0;
};

std::string ExactKurus(std::initializer_list<double> values) {
  ExactSum s;
  for (double v : values) s.Add(v);
  return s.Kurus();
}

TEST(ExactSum, AddsWithoutRoundingAndRoundsToTheKurusOnce) {
  struct Case {
    std::initializer_list<double> values;
    const char* kurus;
  };
  const Case cases[] = {
      {{}, "0.00"},
      {{-0.0}, "0.00"},
      {{1250.75, -0.75}, "1250.00"},
      // A floating sum loses the kuruş beside 1e16; the exact one keeps it.
      {{1e16, 0.01, -1e16}, "0.01"},
      {{1e308, 1e308, -1e308, -1e308, 0.01}, "0.01"},
      // Halves (exact in binary) go away from zero.
      {{0.125}, "0.13"},
      {{-0.125}, "-0.13"},
      {{0.375, -0.25}, "0.13"},
      // 0.005 is stored a little above the half, 0.015 a little below.
      {{0.005}, "0.01"},
      {{0.015}, "0.01"},
      {{-0.004}, "0.00"},
      {{5e-324, 5e-324}, "0.00"},
      {{123456789012345678.0}, "123456789012345680.00"},
      {{-1.7976931348623157e308, 1.7976931348623157e308, -2.5}, "-2.50"},
  };
  for (const Case& c : cases) {
    std::string values;
    for (double v : c.values) values += std::to_string(v) + " ";
    EXPECT_EQ(ExactKurus(c.values), c.kurus) << values;
  }

  ExactSum with_nan, without;
  with_nan.Add(std::nan(""));
  with_nan.Add(std::numeric_limits<double>::infinity());
  with_nan.Add(2);
  without.Add(2);
  EXPECT_EQ(with_nan.not_finite(), 2);
  EXPECT_EQ(with_nan.Kurus(), "2.00");
  EXPECT_FALSE(with_nan.AgreesToTheKurus(without));
  EXPECT_TRUE((with_nan - with_nan).AgreesToTheKurus(ExactSum()));
  EXPECT_EQ(without - without, ExactSum());
}

TEST(ExactSum, IsTheDecimalSumInAnyOrder) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) {
    const int exponent = int(random() % 60) - 30;
    const double v = std::ldexp(double(random() % (uint64_t(1) << 53)), exponent - 53);
    values.push_back(random() % 3 == 0 ? -v : v);
    // Amounts as people type them, too.
    values.push_back(double(int64_t(random() % 10000000) - 5000000) / 100);
  }
  ExactSum forward, backward;
  DecimalSum decimal;
  for (double v : values) {
    forward.Add(v);
    decimal.Add(v);
  }
  for (auto it = values.rbegin(); it != values.rend(); ++it) backward.Add(*it);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward.Kurus(), decimal.Kurus());
  ExactSum less = forward - backward;
  EXPECT_EQ(less.Kurus(), "0.00");
  EXPECT_EQ(less, ExactSum());
}

// The keys a module read: whatever their order and spread, a key is found
// exactly when it was put in.
TEST(KeySet, HoldsExactlyTheKeysPutIn) {
  std::mt19937_64 random(3);
  std::vector<int64_t> keys;
  for (int64_t k = 5000; k > 0; k -= 1 + int64_t(random() % 3)) keys.push_back(k);  // falling
  for (int64_t k = 5001; k < 20000; k += 1 + int64_t(random() % 4)) keys.push_back(k);
  for (int64_t far : {int64_t(INT32_MAX), int64_t(INT32_MIN), int64_t(2000000), int64_t(-70000),
                      int64_t(1) << 40, KeySet::kBlank}) {
    keys.push_back(far);
  }
  // Keys first kept apart, then inside the span the bitmap grows to.
  for (int64_t k = 200000; k < 200010; ++k) keys.push_back(k);
  for (int64_t k = 20000; k < 200000; k += 8) keys.push_back(k);
  std::shuffle(keys.begin() + 3000, keys.end(), random);
  KeySet set;
  for (int64_t k : keys) set.Insert(k);
  const std::set<int64_t> expected(keys.begin(), keys.end());
  std::vector<int64_t> probes(keys);
  for (int i = 0; i < 20000; ++i) probes.push_back(int64_t(random() % 300000) - 50000);
  for (int64_t p : {int64_t(INT32_MAX) - 1, int64_t(INT32_MIN) + 1, KeySet::kBlank + 1}) {
    probes.push_back(p);
  }
  for (int64_t p : probes) EXPECT_EQ(set.Contains(p), expected.count(p) != 0) << p;

  // A key too far for the bitmap at first, which the bitmap reaches later.
  KeySet grown;
  grown.Insert(1);
  grown.Insert(100000);
  for (int64_t k = 2; k < 100100; ++k) {
    if (k != 100000) grown.Insert(k);
  }
  EXPECT_TRUE(grown.Contains(100000));
  EXPECT_TRUE(grown.Contains(99999));
  EXPECT_FALSE(grown.Contains(100100));

  KeySet texts;
  texts.Insert(std::string_view("DEV\xDDR"));
  texts.Insert(std::string_view("SATI\xDE"));
  EXPECT_TRUE(texts.Contains(std::string_view("SATI\xDE")));
  EXPECT_FALSE(texts.Contains(std::string_view("SATIS")));
  EXPECT_FALSE(texts.Contains(std::string_view("")));
  texts.Insert(std::string_view(""));
  EXPECT_TRUE(texts.Contains(std::string_view("")));
  EXPECT_TRUE(texts.Contains(std::string_view("DEV\xDDR")));
}

// ---------------------------------------------------------------------------
// Runs of a sample site

class Reconciliation : public testing::ScratchDir {
 protected:
  void Write(int companies, int rows) {
    sample::SiteOptions options;
    options.companies = companies;
    options.rows = rows;
    site_ = sample::GenerateSampleSite(options);
    sample::WriteSampleSite(dir_, site_);
  }
  void TearDown() override {
    SetRowSkipHook(nullptr);
    ScratchDir::TearDown();
  }
  RunResult Run(testing::ScriptedUi& ui) {
    ui.admin_entries.push_back({true, u"Yönetici", u"p", u"p"});
    ModuleHandles h;
    return RunMigration(h, ui,
                        {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
                         TextFromPath(dir_ / "tablolar") + u"/"});
  }
  std::vector<const SampleCompany*> Migrated() const {
    std::vector<const SampleCompany*> out;
    for (const SampleCompany& c : site_.companies) {
      if (c.has_directory && c.has_cash_book) out.push_back(&c);
    }
    return out;
  }
  static const SampleTable& TableOf(const SampleCompany& c, const std::string& file) {
    for (const SampleTable& t : c.tables) {
      if (t.file == file) return t;
    }
    throw std::runtime_error("no " + file);
  }
  // The SN of every person of a company.
  static std::set<int64_t> People(const SampleCompany& c) {
    std::set<int64_t> people;
    const SampleTable& t = TableOf(c, "PERSONEL_BILGI.DB");
    for (const auto& row : t.rows) people.insert(testing::LegacyRow(t, row)["SN"].integer());
    return people;
  }
  static bool OfNobody(const testing::LegacyRow& row, const std::set<int64_t>& people) {
    const Value& alt_no = row["ALT_NO"];
    return alt_no.is_blank() || !people.count(int64_t(alt_no.number()));
  }

  sample::SampleSite site_;
};

bool InLegacy(const fs::path& file, const std::string& name) {
  return file.filename() == name && file.string().find("/v6/") != std::string::npos;
}

// Whether the run is past its checks before the first write (which open the
// legacy tables too) and its administrator: the transfers come next.
bool Transferring(const testing::ScriptedUi& ui) {
  return std::find(ui.log.begin(), ui.log.end(), "admin dialog") != ui.log.end();
}

// A reader that loses one row: whichever module it is, whatever path the
// transfer read it by, the run ends before its commit point, puts the
// target back byte for byte and names the table (and the row, where it has a
// key).
TEST_F(Reconciliation, ARowTheReaderLosesEndsTheRunNamingTheTableAndPutsTheTargetBack) {
  Write(1, 4);
  const SampleCompany& company = *Migrated().front();
  struct Case {
    const char* table;
    // Whether this row, the `seen`-th the walk stood on, is the one lost;
    // `named` gets what the message must say of it.
    std::function<bool(const std::vector<Value>& row, int seen, std::string& named)> lose;
  };
  const std::string devir = "DEV\xDDR";
  const Case cases[] = {
      {"Turler.DB",  // a text key, a row after the carry-over type
       [&](const std::vector<Value>& row, int, std::string& named) {
         if (row[0].is_blank() || row[0].string() != Utf8ToAnsi("BAĞIŞ", 1254)) return false;
         named = "Turler.DB: TUR_ADI = BAĞIŞ olan kayıt ne aktarıldı ne de aktarılmayanlar";
         return true;
       }},
      {"Lumom.DB",  // the cash book's third row
       [&](const std::vector<Value>& row, int seen, std::string& named) {
         if (seen != 3) return false;
         named = "Lumom.DB: SN = " + std::to_string(row[0].integer()) + " olan kayıt ne aktarıldı";
         return true;
       }},
      {"museri_bilgileri.db",  // no key: the counts are said
       [&](const std::vector<Value>&, int seen, std::string& named) {
         const size_t rows = TableOf(company, "museri_bilgileri.db").rows.size();
         named = "museri_bilgileri.db: tablonun bloklarında " + std::to_string(rows) +
                 " kayıt var, ama aktarım " + std::to_string(rows - 1) +
                 " kaydı aktardı ve 0 kaydı aktarılmayanlar arasında saydı";
         return seen == 2;
       }},
      {"PERSONEL_BILGI.DB",  // a person without payments
       [&](const std::vector<Value>& row, int, std::string& named) {
         if (row[0].integer() != 7) return false;
         named = "PERSONEL_BILGI.DB: SN = 7 olan kayıt ne aktarıldı";
         return true;
       }},
      {"personel_arsiv.DB",  // an archive row of person 3, read through the link
       [&](const std::vector<Value>& row, int, std::string& named) {
         if (row[1].is_blank() || row[1].number() != 3) return false;
         named = "personel_arsiv.DB: SN = " + std::to_string(row[0].integer()) +
                 " olan kaydın personeli var (ALT_NO = 3;";
         return true;
       }},
  };
  const testing::Files before = testing::TargetSnapshot(dir_ / "v7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    int seen = 0;
    bool lost = false;
    std::string named;
    testing::ScriptedUi ui;
    SetRowSkipHook([&](const fs::path& file, const std::vector<Value>& row) {
      if (lost || !Transferring(ui) || !InLegacy(file, c.table)) return false;
      return lost = c.lose(row, ++seen, named);
    });
    const RunResult result = Run(ui);
    SetRowSkipHook(nullptr);
    ASSERT_TRUE(lost);
    EXPECT_EQ(result.end, RunEnd::kEngineError);
    EXPECT_EQ(result.account.target_undo, TargetUndo::kUndone);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_NE(ui.log.back().find(named), std::string::npos) << ui.log.back() << "\n" << named;
    EXPECT_EQ(testing::Changed(before, testing::TargetSnapshot(dir_ / "v7")),
              std::vector<std::string>{});
  }
}

// The trial's case: a payment row whose person exists, which the link does
// not show, is an error of the run, never a row "of no person"; the rows of
// no person are found one by one, each with its key.
TEST_F(Reconciliation, APaymentTheLinkMissesIsAnErrorNotARowOfNobody) {
  Write(1, 6);
  const SampleCompany& company = *Migrated().front();
  const std::set<int64_t> people = People(company);
  const SampleTable& payments = TableOf(company, "PERSONEL_ALT.DB");
  std::set<std::string> nobody;
  for (const auto& row : payments.rows) {
    const testing::LegacyRow l(payments, row);
    if (OfNobody(l, people)) nobody.insert(std::to_string(l["SN"].integer()));
  }
  ASSERT_GE(nobody.size(), 3u);  // ALT_NO 5, 99 and a blank one

  int64_t missed = 0;
  testing::ScriptedUi ui;
  SetRowSkipHook([&](const fs::path& file, const std::vector<Value>& row) {
    if (missed || !Transferring(ui) || !InLegacy(file, "PERSONEL_ALT.DB")) return false;
    if (row[1].is_blank() || row[1].number() != 12) return false;  // person 12 has payments
    missed = row[0].integer();
    return true;
  });
  const RunResult result = Run(ui);
  SetRowSkipHook(nullptr);
  ASSERT_NE(missed, 0);
  ASSERT_EQ(result.end, RunEnd::kEngineError);
  EXPECT_NE(ui.log.back().find("PERSONEL_ALT.DB: SN = " + std::to_string(missed) +
                               " olan kaydın personeli var (ALT_NO = 12;"),
            std::string::npos)
      << ui.log.back();
  const ModuleAccount& m = result.account.companies.at(0).modules.at(8);
  ASSERT_EQ(m.legacy_table, "PERSONEL_ALT.DB");
  const Tally& of_nobody = m.Left(LeftBehind::kPaymentOfNobody);
  EXPECT_EQ(of_nobody.count, int64_t(nobody.size()));
  for (const std::string& e : of_nobody.examples) EXPECT_TRUE(nobody.count(e)) << e;
  EXPECT_EQ(of_nobody.examples.size(), std::min(nobody.size(), Tally::kExamples));
  EXPECT_FALSE(nobody.count(std::to_string(missed)));
}

// A header that lies about its rows, whatever the transfer read, is said as
// a damaged table with both counts. The run checks every legacy family before
// its first write, and again each index before a link searches it, so the
// header is made to lie once the transfer has read every payment row through
// its link: when it reaches the second company's last person.
TEST_F(Reconciliation, AHeaderThatLiesIsADamagedTable) {
  for (const int lie : {-1, +1}) {
    SCOPED_TRACE(lie);
    fs::remove_all(dir_);
    Write(2, 3);
    const SampleCompany& second = *Migrated().at(1);
    const fs::path dir = sample::CompanyDirectory(dir_ / "v6", second.name);
    const size_t rows = TableOf(second, "PERSONEL_ALT.DB").rows.size();
    const size_t people = TableOf(second, "PERSONEL_BILGI.DB").rows.size();
    size_t seen = 0;
    testing::ScriptedUi ui;
    SetRowSkipHook([&](const fs::path& file, const std::vector<Value>&) {
      if (!Transferring(ui) || !InLegacy(file, "PERSONEL_BILGI.DB") ||
          file.parent_path().filename() != dir.filename() || ++seen != people) {
        return false;
      }
      std::fstream f(dir / "PERSONEL_ALT.DB", std::ios::in | std::ios::out | std::ios::binary);
      uint32_t count = 0;
      f.seekg(6);
      f.read(reinterpret_cast<char*>(&count), 4);
      EXPECT_EQ(count, rows);
      count = uint32_t(int64_t(count) + lie);
      f.seekp(6);
      f.write(reinterpret_cast<const char*>(&count), 4);
      return false;
    });
    const RunResult result = Run(ui);
    SetRowSkipHook(nullptr);
    ASSERT_EQ(seen, people);
    ASSERT_EQ(result.end, RunEnd::kEngineError);
    const std::string said = "PERSONEL_ALT.DB: tablo bozuk: başlığı " +
                             std::to_string(int64_t(rows) + lie) + " kayıt sayıyor, bloklarında " +
                             std::to_string(rows) + " kayıt var";
    EXPECT_NE(ui.log.back().find(said), std::string::npos) << ui.log.back();
    EXPECT_NE(ui.log.back().find(Utf16ToUtf8(TextFromPath(dir))), std::string::npos)
        << ui.log.back();
    EXPECT_EQ(result.account.target_undo, TargetUndo::kUndone);
  }
}

// The money is checked as well as the rows: a legacy amount that another
// handle changes after the cash book moved (the rows still add up) ends the
// run, naming the target table and the column with the three sums.
TEST_F(Reconciliation, AnAmountThatDisagreesEndsTheRun) {
  Write(1, 3);
  struct ChangingUi : testing::ScriptedUi {
    std::function<void(const RunProgress&)> on_progress;
    void ShowProgress(const RunProgress& p) override { on_progress(p); }
  } ui;
  const fs::path legacy_dir = sample::CompanyDirectory(dir_ / "v6", Migrated().front()->name);
  bool changed = false;
  ui.on_progress = [&](const RunProgress& p) {
    if (changed || p.phase != RunPhase::kCompany || p.table != "banka.DB") return;
    Table cash_book;
    cash_book.SetDatabaseName(legacy_dir);
    cash_book.SetTableName("Lumom.DB");
    cash_book.Open();
    cash_book.Next();
    cash_book.Edit();
    Field& income = cash_book.FieldByName("GELIR_TL");
    income.SetAsFloat(income.AsFloat() + 1);
    cash_book.Post();
    cash_book.Close();
    changed = true;
  };
  const testing::Files before = testing::TargetSnapshot(dir_ / "v7");
  const RunResult result = Run(ui);
  ASSERT_TRUE(changed);
  ASSERT_EQ(result.end, RunEnd::kEngineError);
  const ModuleAccount& m = result.account.companies.at(0).modules.at(1);
  ASSERT_EQ(m.amounts.at(0).column, "GELIR_TL");
  const AmountAccount& a = m.amounts[0];
  EXPECT_TRUE(m.check.rows_agree);
  EXPECT_FALSE(m.check.checked);
  EXPECT_EQ((a.Expected() - a.target).Kurus(), "1.00");
  const std::string said =
      "/v7/dbs/1/Lumom.DB: GELIR_TL alanının toplamı tutmuyor: v6x tablosunda " +
      AmountText(a.legacy) + ", aktarılmayan kayıtlarda " + AmountText(a.left_behind) +
      ", yeni tabloda " + AmountText(a.target);
  EXPECT_NE(ui.log.back().find(said), std::string::npos) << ui.log.back();
  EXPECT_EQ(result.account.target_undo, TargetUndo::kUndone);
  EXPECT_EQ(testing::Changed(before, testing::TargetSnapshot(dir_ / "v7")),
            std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The money, against pxlib

// One table read through pxlib: each record's values by field name, a
// number as a double, a text as its bytes; a blank is absent.
struct PxRecord {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
};

std::vector<PxRecord> ReadWithPxlib(const fs::path& db) {
  testing::PxDoc px;
  pxdoc_t* doc = px.get();
  if (PX_open_file(doc, db.c_str()) != 0)
    throw std::runtime_error("pxlib cannot open " + db.string());
  const int fields = PX_get_num_fields(doc);
  int record_size = 0;
  for (int i = 0; i < fields; ++i) record_size += PX_get_field(doc, i)->px_flen;
  std::vector<char> buf(static_cast<size_t>(record_size));
  std::vector<PxRecord> records;
  for (int n = 0; n < PX_get_num_records(doc); ++n) {
    if (!PX_get_record(doc, n, buf.data())) throw std::runtime_error("pxlib cannot read a record");
    PxRecord r;
    char* data = buf.data();
    for (int i = 0; i < fields; ++i) {
      const pxfield_t* f = PX_get_field(doc, i);
      switch (f->px_ftype) {
        case pxfNumber:
        case pxfCurrency: {
          double x = 0;
          if (PX_get_data_double(doc, data, f->px_flen, &x) > 0) r.numbers[f->px_fname] = x;
          break;
        }
        case pxfAutoInc:
        case pxfLong: {
          long x = 0;
          if (PX_get_data_long(doc, data, f->px_flen, &x) > 0) r.numbers[f->px_fname] = double(x);
          break;
        }
        case pxfAlpha: {
          char* text = nullptr;
          if (PX_get_data_alpha(doc, data, f->px_flen, &text) > 0) r.texts[f->px_fname] = text;
          px.Free(text);
          break;
        }
        default:
          break;
      }
      data += f->px_flen;
    }
    records.push_back(std::move(r));
  }
  return records;
}

// "1234567.89" as the report writes it: "1.234.567,89".
std::string Turkish(const std::string& kurus) {
  const bool negative = kurus[0] == '-';
  const std::string whole = kurus.substr(negative, kurus.size() - negative - 3);
  std::string out = negative ? "-" : "";
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  return out + "," + kurus.substr(kurus.size() - 2);
}

std::string Text(const cli::Json& object, const char* key) {
  const cli::Json* v = object.Find(key);
  return v ? v->text : "";
}

// Every module's amounts as the report and --report-json give them are the
// sums of the legacy tables, of the rows the rules leave behind (the
// carry-over records, payment rows of no person) and of the target tables,
// each read through pxlib and summed here as exact decimals.
TEST_F(Reconciliation, TheReportsSumsAreThoseOfTheTablesReadThroughPxlib) {
  Write(2, 20);
  const std::map<std::string, std::vector<std::string>> amount_columns = {
      {"Turler.DB", {}},
      {"Lumom.DB", {"GELIR_TL", "GELUR_DM", "GELIR_USD", "GIDER_TL", "GIDER_DM", "GIDER_USD"}},
      {"Firma_Banka_Bilgileri.db", {}},
      {"banka.DB", {"GIRIS", "CIKIS"}},
      {"museri_bilgileri.db", {}},
      {"firma_cek.DB", {"CEK_TUTARI"}},
      {"museri_cek.DB", {"CEK_TUTARI"}},
      {"PERSONEL_BILGI.DB", {"ODENECEK_UCRET", "BORC", "ALACAK"}},
      {"PERSONEL_ALT.DB", {"ODENEN"}},
      {"personel_arsiv.DB", {"ODENEN"}},
  };
  std::ofstream(dir_ / "parola.txt") << "p\n";
  const fs::path json_file = dir_ / "hesap.json";
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = MigrateCommand(
      {"--legacy", (dir_ / "v6").string(), "--target", (dir_ / "v7").string(), "--templates",
       (dir_ / "tablolar").string(), "--yes", "--admin-name", "Yönetici", "--admin-password-file",
       (dir_ / "parola.txt").string(), "--report", "--report-json", json_file.string()},
      in, out, err);
  std::fclose(in);
  const std::string report = testing::ReadAndClose(out);
  ASSERT_EQ(code, kExitCompleted) << testing::ReadAndClose(err);
  std::fclose(err);
  std::ifstream json_in(json_file, std::ios::binary);
  const cli::Json json = cli::ParseJson(std::string(std::istreambuf_iterator<char>(json_in), {}));
  EXPECT_EQ(Text(json, "end"), "completed");
  const cli::Json* companies = json.Find("companies");
  ASSERT_TRUE(companies);
  ASSERT_EQ(companies->items.size(), 2u);

  int amounts_seen = 0, left_behind_seen = 0;
  for (size_t ci = 0; ci < companies->items.size(); ++ci) {
    const cli::Json& company = companies->items[ci];
    SCOPED_TRACE(Text(company, "name"));
    const fs::path legacy_dir = PathFromUtf8(Text(company, "legacy_dir"));
    const fs::path target_dir = PathFromUtf8(Text(company, "target_dir"));
    // The company's part of the report (after the console's progress lines).
    const size_t at = report.find("\nŞirket " + std::to_string(ci + 1) + ": ",
                                  report.find("Lumo EX aktarım raporu"));
    ASSERT_NE(at, std::string::npos);
    const std::string section = report.substr(at, report.find("\nŞirket ", at + 1) - at);

    std::set<double> people;
    for (const PxRecord& r : ReadWithPxlib(ResolvePath(legacy_dir, u"PERSONEL_BILGI.DB")))
      people.insert(r.numbers.at("SN"));
    const cli::Json* modules = company.Find("modules");
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->items.size(), amount_columns.size());
    for (const cli::Json& module : modules->items) {
      const std::string legacy_table = Text(module, "legacy_table");
      SCOPED_TRACE(legacy_table);
      const std::vector<PxRecord> legacy =
          ReadWithPxlib(ResolvePath(legacy_dir, Utf8ToUtf16(legacy_table)));
      const std::vector<PxRecord> target =
          ReadWithPxlib(ResolvePath(target_dir, Utf8ToUtf16(Text(module, "target_table"))));
      const cli::Json& check = *module.Find("check");
      EXPECT_EQ(check.Find("block_rows")->number, double(legacy.size()));
      EXPECT_EQ(check.Find("target_rows")->number, double(target.size()));
      EXPECT_TRUE(check.Find("checked")->boolean);

      auto left_behind = [&](const PxRecord& r) {
        if (legacy_table == "Lumom.DB") {
          return r.texts.count("TUR") && r.texts.at("TUR") == "DEV\xDDR";
        }
        if (legacy_table == "PERSONEL_ALT.DB" || legacy_table == "personel_arsiv.DB") {
          return !r.numbers.count("ALT_NO") || !people.count(r.numbers.at("ALT_NO"));
        }
        return false;
      };
      const std::vector<std::string>& columns = amount_columns.at(legacy_table);
      const std::vector<cli::Json>& amounts = module.Find("amounts")->items;
      ASSERT_EQ(amounts.size(), columns.size());
      const std::string module_line = "\n  " + legacy_table + " -> ";
      const size_t from = section.find(module_line);
      ASSERT_NE(from, std::string::npos);
      size_t to = from + 1;
      while ((to = section.find("\n  ", to + 1)) != std::string::npos && section[to + 3] == ' ') {
      }
      const std::string lines = section.substr(from, to - from);
      for (size_t k = 0; k < columns.size(); ++k) {
        const std::string& column = columns[k];
        SCOPED_TRACE(column);
        DecimalSum all, left, kept, written;
        auto value = [&](const PxRecord& r) {
          return r.numbers.count(column) ? r.numbers.at(column) : 0.0;
        };
        for (const PxRecord& r : legacy) {
          all.Add(value(r));
          (left_behind(r) ? left : kept).Add(value(r));
          left_behind_seen += left_behind(r) && value(r) != 0;
        }
        for (const PxRecord& r : target) written.Add(value(r));
        const std::string sums[4] = {all.Kurus(), left.Kurus(), kept.Kurus(), written.Kurus()};
        EXPECT_EQ(Text(amounts[k], "column"), column);
        EXPECT_EQ(Text(amounts[k], "legacy"), sums[0]);
        EXPECT_EQ(Text(amounts[k], "left_behind"), sums[1]);
        EXPECT_EQ(Text(amounts[k], "expected"), sums[2]);
        EXPECT_EQ(Text(amounts[k], "target"), sums[3]);
        EXPECT_TRUE(amounts[k].Find("agrees")->boolean);
        const std::string line = "\n      Mutabakat: tutar " + column + ": v6x " +
                                 Turkish(sums[0]) + " - aktarılmayan " + Turkish(sums[1]) + " = " +
                                 Turkish(sums[2]) + "; v7x " + Turkish(sums[3]) +
                                 "; kuruşuna kadar tutuyor";
        EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
        ++amounts_seen;
      }
    }
  }
  EXPECT_EQ(amounts_seen, 2 * 15);
  // Rows the rules leave behind carry money on this site: the sums less
  // them are tested, not only sums of everything.
  EXPECT_GT(left_behind_seen, 4);
}

}  // namespace
}  // namespace lumo
