// The run's account on a sample site: every kind of change and every reason a
// row stays behind, counted as the rules give them from the legacy rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <variant>

#include "migration/company/module_handles.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "sample/sample_site.h"
#include "tables/dataset/dataset.h"
#include "tables/format/codepage.h"
#include "tests/migration/legacy_row.h"
#include "tests/migration/scripted_ui.h"
#include "tests/table_rows.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using sample::SampleCompany;
using sample::SampleTable;

// Byte DD is İ in code page 1254. The rules compare it with the raw legacy bytes, before any
// conversion to UTF-8.
const std::string kDevir = "DEV\xDDR";

// Legacy values, taken by column name (any letter case); blank for a column
// the table lacks.
using Legacy = testing::LegacyRow;

using Rule = std::function<bool(const Legacy&)>;

// A blank TUR reads as an empty string, so such a row is an ordinary record.
bool CarryOverRecord(const Legacy& l) { return l.Text("TUR") == kDevir; }

// Memo bytes up to a NUL; whether the rule cut at the NUL or at 200 bytes.
bool MemoCutAtNul(const Legacy& l) { return l.Text("ACIKLAMA").find('\0') < 200; }
// Taking the smaller of the NUL's position and the size gives the length of the text before the
// NUL, or of the whole memo without one. 250 bytes with no NUL count here, and so does a NUL at
// 220. A NUL at exactly 200 counts under neither memo rule, since 200 bytes fit.
bool MemoCutAtLength(const Legacy& l) {
  const std::string memo = l.Text("ACIKLAMA");
  return !MemoCutAtNul(l) && std::min(memo.find('\0'), memo.size()) > 200;
}
// Holds for a number with a fraction: 2.5 counts, 2.0 does not. The blank test comes first so that
// number() is asked only of a value that is there.
bool Rounded(const Legacy& l) {
  const Value& v = l["MODUL_ID"];
  return !v.is_blank() && v.number() != std::nearbyint(v.number());
}
// One blank date of the two is enough, and a row with both blank still counts once.
bool BlankChequeDate(const Legacy& l) { return l.Blank({"VADE_TARIHI", "KAYIT_TARIHI"}); }
bool BlankChequeAmount(const Legacy& l) { return l.Blank({"CEK_TUTARI"}); }
bool Ytl(const Legacy& l) { return l.Text("PARATURU") == "YTL"; }

// One expected tally: the rows of legacy_file for which the rule holds must equal the count the
// run gives for that kind. The file name is compared exactly, letter case included, with the
// sample table's name and the account's.
struct Case {
  const char* legacy_file;
  std::variant<Change, LeftBehind> kind;
  Rule applies;
  const char* key;  // the column the examples name; nullptr: the row's place
};

// Payment rows belong to a person when ALT_NO is the SN of one.
std::set<double> PersonKeys(const SampleCompany& c) {
  // Doubles, because ALT_NO is looked up through number() while SN is read as an integer.
  std::set<double> keys;
  for (const SampleTable& t : c.tables) {
    if (t.file != "PERSONEL_BILGI.DB") continue;
    for (const auto& row : t.rows)
      keys.insert(static_cast<double>(Legacy(t, row, 0)["SN"].integer()));
  }
  return keys;
}

std::vector<Case> Cases(const std::set<double>& people) {
  auto nobody = [people](const Legacy& l) {
    return l["ALT_NO"].is_blank() || !people.count(l["ALT_NO"].number());
  };
  auto somebody = [nobody](Rule r) { return [=](const Legacy& l) { return !nobody(l) && r(l); }; };
  return {
      {"Turler.DB", LeftBehind::kCarryOver,
       [](const Legacy& l) { return l.Text("TUR_ADI") == kDevir; }, "TUR_ADI"},
      {"Lumom.DB", LeftBehind::kCarryOver, CarryOverRecord, "SN"},
      {"Lumom.DB", Change::kBlankDate,
       [](const Legacy& l) { return !CarryOverRecord(l) && l.Blank({"TARIH"}); }, "SN"},
      {"Lumom.DB", Change::kBlankAmount,
       [](const Legacy& l) {
         return !CarryOverRecord(l) &&
                l.Blank({"GELIR_TL", "GELUR_DM", "GELIR_USD", "GIDER_TL", "GIDER_DM", "GIDER_USD"});
       },
       "SN"},
      {"Firma_Banka_Bilgileri.db", Change::kNameCut,
       [](const Legacy& l) {
         return l.Text("BANKA_ADI").size() > 30 || l.Text("SUBE_ADI").size() > 30;
       },
       nullptr},
      {"banka.DB", Change::kBlankDate, [](const Legacy& l) { return l.Blank({"TARIH"}); },
       "REC_ID"},
      {"firma_cek.DB", Change::kBlankDate, BlankChequeDate, "OTO_SN"},
      {"firma_cek.DB", Change::kBlankAmount, BlankChequeAmount, "OTO_SN"},
      {"firma_cek.DB", Change::kMemoCutAtNul, MemoCutAtNul, "OTO_SN"},
      {"firma_cek.DB", Change::kMemoCutAtLength, MemoCutAtLength, "OTO_SN"},
      {"firma_cek.DB", Change::kModuleIdRounded, Rounded, "OTO_SN"},
      {"firma_cek.DB", Change::kCurrencyRenamed, Ytl, "OTO_SN"},
      {"museri_cek.DB", Change::kBlankDate, BlankChequeDate, "OTO_SN"},
      {"museri_cek.DB", Change::kBlankAmount, BlankChequeAmount, "OTO_SN"},
      {"museri_cek.DB", Change::kMemoCutAtNul, MemoCutAtNul, "OTO_SN"},
      {"museri_cek.DB", Change::kMemoCutAtLength, MemoCutAtLength, "OTO_SN"},
      {"museri_cek.DB", Change::kModuleIdRounded, Rounded, "OTO_SN"},
      {"museri_cek.DB", Change::kCurrencyRenamed, Ytl, "OTO_SN"},
      {"PERSONEL_BILGI.DB", Change::kBlankAmount,
       [](const Legacy& l) {
         return l.Blank({"ODENECEK_UCRET", "BORC", "ALACAK"});
       },
       "SN"},
      {"PERSONEL_ALT.DB", LeftBehind::kPaymentOfNobody, nobody, "SN"},
      {"PERSONEL_ALT.DB", Change::kBlankDate,
       somebody([](const Legacy& l) { return l.Blank({"ODEME_TARIHI"}); }), "SN"},
      {"PERSONEL_ALT.DB", Change::kBlankAmount,
       somebody([](const Legacy& l) { return l.Blank({"ODENEN"}); }), "SN"},
      {"personel_arsiv.DB", LeftBehind::kPaymentOfNobody, nobody, "SN"},
      {"personel_arsiv.DB", Change::kBlankDate,
       somebody([](const Legacy& l) { return l.Blank({"ODEME_TARIHI"}); }), "SN"},
      {"personel_arsiv.DB", Change::kBlankAmount,
       somebody([](const Legacy& l) { return l.Blank({"ODENEN"}); }), "SN"},
  };
}

// Gives a row's key as the account's examples spell it: text in UTF-8, a number in decimal digits,
// or the row's place from 1 when no column is named.
std::string KeyOf(const Legacy& l, const char* key) {
  if (!key) return std::to_string(l.place());
  const Value& v = l[key];
  return v.kind() == Value::Kind::kString ? AnsiToUtf8(v.string(), 1254)
                                          : std::to_string(v.integer());
}

using testing::CountRows;

TEST(RunAccount, EveryChangeAndEveryRowLeftBehindIsCountedWithExamples) {
  const fs::path root = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "RunAccount";
  fs::remove_all(root);
  sample::SiteOptions options;
  options.companies = 2;
  options.rows = 4;
  const sample::SampleSite site = sample::GenerateSampleSite(options);
  sample::WriteSampleSite(root, site);

  testing::ScriptedUi ui;
  ui.admin_entries.push_back({true, u"Yönetici", u"p", u"p"});
  ModuleHandles h;
  const RunResult result =
      RunMigration(h, ui,
                   {TextFromPath(root / "v6") + u"/", TextFromPath(root / "v7") + u"/",
                    TextFromPath(root / "tablolar") + u"/"});
  ASSERT_EQ(result.end, RunEnd::kCompleted) << ::testing::PrintToString(ui.log);
  const RunAccount& account = result.account;
  EXPECT_EQ(account.administrator, AdministratorAccount::kCreated);
  EXPECT_EQ(account.administrator_name, "Yönetici");

  std::vector<const SampleCompany*> qualifying;
  std::vector<std::pair<std::string, PassOverReason>> passed_over;
  for (const SampleCompany& c : site.companies) {
    if (c.has_directory && c.has_cash_book) {
      qualifying.push_back(&c);
    } else {
      passed_over.emplace_back(AnsiToUtf8(c.name, 1254), c.has_directory
                                                             ? PassOverReason::kNoCashBook
                                                             : PassOverReason::kNoDirectory);
    }
  }
  ASSERT_FALSE(passed_over.empty());
  ASSERT_EQ(account.passed_over.size(), passed_over.size());
  for (size_t i = 0; i < passed_over.size(); ++i) {
    EXPECT_EQ(account.passed_over[i].name, passed_over[i].first);
    EXPECT_EQ(account.passed_over[i].reason, passed_over[i].second);
  }

  ASSERT_EQ(account.companies.size(), qualifying.size());
  std::set<std::pair<size_t, size_t>> seen;  // (variant index, kind) found on the site
  for (size_t ci = 0; ci < qualifying.size(); ++ci) {
    const SampleCompany& company = *qualifying[ci];
    const CompanyAccount& got = account.companies[ci];
    SCOPED_TRACE("company " + std::to_string(got.number));
    EXPECT_EQ(got.number, static_cast<int32_t>(ci + 1));
    EXPECT_EQ(got.name, AnsiToUtf8(company.name, 1254));
    EXPECT_EQ(got.counters.size(), 4u);

    // Rows: every legacy row read, every one written but those left behind,
    // and the target tables hold exactly the rows written.
    for (const ModuleAccount& m : got.modules) {
      SCOPED_TRACE(m.legacy_table);
      const auto t = std::find_if(company.tables.begin(), company.tables.end(),
                                  [&](const SampleTable& s) { return s.file == m.legacy_table; });
      ASSERT_NE(t, company.tables.end());
      EXPECT_EQ(m.read, static_cast<int64_t>(t->rows.size()));
      int64_t left = 0;
      for (const Tally& tally : m.left_behind) left += tally.count;
      EXPECT_EQ(m.written, m.read - left);
      EXPECT_EQ(m.written, CountRows(got.target_dir, m.target_table));
      // Checked against the tables: the legacy blocks hold the rows read,
      // the target gained the rows written.
      EXPECT_TRUE(m.check.checked);
      EXPECT_EQ(m.check.block_rows, m.read);
      EXPECT_EQ(m.check.header_rows, m.read);
      EXPECT_EQ(m.check.target_rows, m.written);
      // Text in the ANSI code page moves unchanged: nothing needs a substitute.
      EXPECT_EQ(m.Changed(Change::kTextSubstituted).count, 0);
    }

    for (const Case& c : Cases(PersonKeys(company))) {
      SCOPED_TRACE(std::string(c.legacy_file) + " kind " + std::to_string(c.kind.index()) + "/" +
                   std::to_string(std::visit([](auto k) { return static_cast<int>(k); }, c.kind)));
      const auto t = std::find_if(company.tables.begin(), company.tables.end(),
                                  [&](const SampleTable& s) { return s.file == c.legacy_file; });
      ASSERT_NE(t, company.tables.end());
      int64_t count = 0;
      std::set<std::string> keys;
      for (size_t i = 0; i < t->rows.size(); ++i) {
        const Legacy l(*t, t->rows[i], static_cast<int64_t>(i + 1));
        if (c.applies(l)) {
          ++count;
          keys.insert(KeyOf(l, c.key));
        }
      }
      const auto m =
          std::find_if(got.modules.begin(), got.modules.end(),
                       [&](const ModuleAccount& a) { return a.legacy_table == c.legacy_file; });
      ASSERT_NE(m, got.modules.end());
      const Tally& tally = std::holds_alternative<Change>(c.kind)
                               ? m->Changed(std::get<Change>(c.kind))
                               : m->Left(std::get<LeftBehind>(c.kind));
      EXPECT_EQ(tally.count, count);
      if (count > 0)
        seen.insert(
            {c.kind.index(), std::visit([](auto k) { return static_cast<size_t>(k); }, c.kind)});
      // Every kind names the first few rows, each one the rule applied to;
      // rows that no link shows too, found as they are met.
      EXPECT_EQ(tally.examples.size(),
                std::min<size_t>(static_cast<size_t>(count), Tally::kExamples));
      for (const std::string& e : tally.examples) EXPECT_TRUE(keys.count(e)) << e;
      EXPECT_EQ(std::set<std::string>(tally.examples.begin(), tally.examples.end()).size(),
                tally.examples.size());
    }
  }
  // The site carries every kind: a kind that never occurs tests nothing. The
  // substitute for a character the ANSI code page lacks needs legacy tables
  // in an OEM code page (RunSiteCodePages in run_site_test.cpp).
  EXPECT_EQ(seen.size(), kChangeKinds - 1 + kLeftBehindKinds);
  fs::remove_all(root);
}

}  // namespace
}  // namespace lumo
