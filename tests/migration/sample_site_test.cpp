// The sample site: the same options give the same site, and the site carries
// the cases the migration has to get right.
#include "sample/sample_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tables/format/codepage.h"
#include "tables/table/table_reader.h"

namespace lumo::sample {
namespace {

namespace fs = std::filesystem;

// The name must match exactly, case included. The pointer leads into `c.tables`, so it is good
// only while the company lives. Null means that the company has no such table, and ColumnValues
// then passes over it.
const SampleTable* Find(const SampleCompany& c, std::string_view file) {
  for (const SampleTable& t : c.tables)
    if (t.file == file) return &t;
  return nullptr;
}

// The position in the layout is also the index into each row, since a row holds its values in
// field order. -1 stands for a name that the layout lacks; ColumnValues uses the result as an
// index straight away, so its callers must name a column that exists.
int Column(const SampleTable& t, std::string_view name) {
  for (size_t i = 0; i < t.layout.fields.size(); ++i)
    if (t.layout.fields[i].name == name) return static_cast<int>(i);
  return -1;
}

// Every value of one column over the companies with data.
std::vector<Value> ColumnValues(const SampleSite& site, std::string_view file,
                                std::string_view column) {
  std::vector<Value> values;
  for (const SampleCompany& c : site.companies) {
    const SampleTable* t = Find(c, file);
    if (t == nullptr) continue;
    const int i = Column(*t, column);
    for (const auto& row : t->rows) values.push_back(row[static_cast<size_t>(i)]);
  }
  return values;
}

bool HasText(const std::vector<Value>& values, const std::string& bytes) {
  return std::any_of(values.begin(), values.end(),
                     [&](const Value& v) { return !v.is_blank() && v.string() == bytes; });
}
// The kind counts too: an integer 12 does not satisfy a search for 12.0. Exact equality is meant,
// as the generator is expected to store the very double that is asked for.
bool HasNumber(const std::vector<Value>& values, double d) {
  return std::any_of(values.begin(), values.end(), [&](const Value& v) {
    return v.kind() == Value::Kind::kNumber && v.number() == d;
  });
}
bool HasBlank(const std::vector<Value>& values) {
  return std::any_of(values.begin(), values.end(), [](const Value& v) { return v.is_blank(); });
}

// Tables are compared by position and by their rows alone; names and layouts play no part. The
// counts are compared before the indexes are used, so `b` is never read past its end.
bool SameRows(const SampleSite& a, const SampleSite& b) {
  if (a.company_list.rows != b.company_list.rows || a.companies.size() != b.companies.size())
    return false;
  for (size_t i = 0; i < a.companies.size(); ++i) {
    if (a.companies[i].tables.size() != b.companies[i].tables.size()) return false;
    for (size_t j = 0; j < a.companies[i].tables.size(); ++j)
      if (a.companies[i].tables[j].rows != b.companies[i].tables[j].rows) return false;
  }
  return true;
}

// Only the seed changes between the two comparisons, so the difference can come from nothing else.
// One differing row anywhere is enough for the second.
TEST(SampleSite, TheSeedAloneDecidesTheContent) {
  SiteOptions options;
  options.seed = 42;
  const SampleSite first = GenerateSampleSite(options);
  EXPECT_TRUE(SameRows(first, GenerateSampleSite(options)));
  options.seed = 43;
  EXPECT_FALSE(SameRows(first, GenerateSampleSite(options)));
}

// With `rows` at 0 only the fixed cases remain, and none of the first company's tables may be
// empty even then. The bound is "at least 50 more", which leaves a table free to grow by more than
// one row for each one asked for.
TEST(SampleSite, RowsScaleEveryTable) {
  SiteOptions small, large;
  small.rows = 0;
  large.rows = 50;
  const SampleSite a = GenerateSampleSite(small), b = GenerateSampleSite(large);
  ASSERT_EQ(a.companies.size(), b.companies.size());
  for (size_t t = 0; t < a.companies[0].tables.size(); ++t) {
    EXPECT_GE(b.companies[0].tables[t].rows.size(), a.companies[0].tables[t].rows.size() + 50)
        << a.companies[0].tables[t].file;
    EXPECT_FALSE(a.companies[0].tables[t].rows.empty()) << "fixed cases stay at --rows 0";
  }
}

// A count of its own replaces `rows` for its tables and is not added to it. With a base of 2, the
// cash book gains 40 - 2 = 38 rows and the two payment tables 30 - 2 = 28 each; the other tables
// must stay as they were.
TEST(SampleSite, SingleTablesTakeTheirOwnRowCounts) {
  SiteOptions options;
  options.rows = 2;
  options.cash_book_rows = 40;
  options.payment_rows = 30;
  // The base leaves the single-table counts at their defaults, so all its tables follow `rows`.
  const SampleSite base = GenerateSampleSite(SiteOptions{.rows = 2});
  const SampleSite site = GenerateSampleSite(options);
  for (size_t t = 0; t < site.companies[0].tables.size(); ++t) {
    const SampleTable& a = base.companies[0].tables[t];
    const SampleTable& b = site.companies[0].tables[t];
    const size_t more = a.file == "Lumom.DB"                                           ? 38
                        : a.file == "PERSONEL_ALT.DB" || a.file == "personel_arsiv.DB" ? 28
                                                                                       : 0;
    EXPECT_EQ(b.rows.size(), a.rows.size() + more) << a.file;
  }
}

// The site written table by table holds exactly the rows of the site made in
// memory, file for file.
TEST(SampleSite, WrittenTableByTableItIsTheSameSite) {
  const fs::path root = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "sample_streamed";
  // An ASSERT that fails below returns before the last cleanup, so files of an earlier run may
  // still be here.
  fs::remove_all(root);
  SiteOptions options;
  options.companies = 3;
  options.rows = 4;
  options.seed = 5;
  // The overload that takes options writes as it generates; the other writes a site already held
  // in memory. Both get the same options, seed included.
  WriteSampleSite(root / "streamed", options);
  WriteSampleSite(root / "whole", GenerateSampleSite(options));
  std::vector<fs::path> tables;
  for (const auto& e : fs::recursive_directory_iterator(root / "whole")) {
    // Paths are kept relative so that the same file can be looked up under the other root.
    if (e.is_regular_file()) tables.push_back(fs::relative(e.path(), root / "whole"));
  }
  // Without a lower bound, an empty tree would let the loop below succeed with nothing compared.
  ASSERT_GT(tables.size(), 50u);
  for (const fs::path& t : tables) {
    SCOPED_TRACE(t.string());
    const fs::path streamed = root / "streamed" / t;
    ASSERT_TRUE(fs::exists(streamed));
    std::string ext = t.extension().string();
    // Setting bit 0x20 turns an ASCII capital into its small letter, 'D' (0x44) into 'd' (0x64),
    // and leaves '.' (0x2E) alone, so ".DB" and ".db" both pass. Files with other extensions are
    // only checked for existence.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return c | 0x20; });
    if (ext != ".db") continue;
    TableReader a(root / "whole" / t), b(streamed);
    // The readers advance in step. A streamed table that is too short stops at the ASSERT before
    // its record is read; one that is too long is caught by the last Next().
    while (a.Next()) {
      ASSERT_TRUE(b.Next());
      EXPECT_TRUE(std::ranges::equal(a.record(), b.record()));
    }
    EXPECT_FALSE(b.Next());
  }
  fs::remove_all(root);
}

TEST(SampleSite, CarriesTheCasesTheMigrationMustHandle) {
  const SampleSite site = GenerateSampleSite(SiteOptions{});
  const std::string devir = "DEV\xDDR";

  // Companies: one without a directory, one without a cash book, Turkish
  // names, and every shape of the personnel identity columns.
  std::set<PersonnelColumns> shapes;
  int missing = 0, without_cash_book = 0;
  for (const SampleCompany& c : site.companies) {
    // A company without a directory counts as missing and nowhere else, so it cannot pass for the
    // one without a cash book or add a personnel shape.
    missing += !c.has_directory;
    without_cash_book += c.has_directory && !c.has_cash_book;
    if (c.has_directory) shapes.insert(c.personnel);
  }
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(without_cash_book, 1);
  EXPECT_EQ(shapes.size(), 5u);
  // The company without a directory is still listed, which is the very case the migration meets.
  EXPECT_EQ(site.company_list.rows.size(), site.companies.size());
  EXPECT_TRUE(std::any_of(site.companies.begin(), site.companies.end(), [](const SampleCompany& c) {
    // A byte with its top bit set lies outside ASCII.
    return std::any_of(c.name.begin(), c.name.end(), [](char ch) { return ch & 0x80; });
  }));

  // The carry-over type and its near misses.
  for (auto [file, column] : {std::pair{"Turler.DB", "TUR_ADI"}, std::pair{"Lumom.DB", "TUR"}}) {
    const std::vector<Value> names = ColumnValues(site, file, column);
    // TransferTransactionTypes leaves only the exact name behind, so the dotless and the
    // space-ended forms must be there to show that they are kept.
    EXPECT_TRUE(HasText(names, devir)) << file;
    EXPECT_TRUE(HasText(names, "DEVIR")) << file;
    EXPECT_TRUE(HasText(names, devir + " ")) << file;
    EXPECT_TRUE(HasBlank(names)) << file;
  }
  // The cash-book transfer turns SIRA_NO into text, so the sample needs a whole number, a
  // fraction, a very large and a very small one.
  for (double sequence : {12.0, 12.25, 1e15, 1.5e-7})
    EXPECT_TRUE(HasNumber(ColumnValues(site, "Lumom.DB", "SIRA_NO"), sequence)) << sequence;

  // Bank names longer than the target's 30 bytes; amounts blank beside type codes.
  const std::vector<Value> banks = ColumnValues(site, "Firma_Banka_Bilgileri.db", "BANKA_ADI");
  EXPECT_TRUE(std::any_of(banks.begin(), banks.end(),
                          [](const Value& v) { return !v.is_blank() && v.string().size() > 30; }));
  // Blank and zero are both needed because the transfer parts them: a type code is dropped beside
  // a blank amount and kept beside 0.
  EXPECT_TRUE(HasBlank(ColumnValues(site, "banka.DB", "GIRIS")));
  EXPECT_TRUE(HasNumber(ColumnValues(site, "banka.DB", "GIRIS"), 0));

  // Cheques: currency codes, halves, and memos past 200 bytes, with line
  // breaks and with a NUL byte.
  for (const char* file : {"firma_cek.DB", "museri_cek.DB"}) {
    const std::vector<Value> codes = ColumnValues(site, file, "PARATURU");
    // Only the capital form is rewritten to "TL" by the transfer; "ytl" passes unchanged.
    EXPECT_TRUE(HasText(codes, "YTL") && HasText(codes, "ytl") && HasBlank(codes)) << file;
    const std::vector<Value> ids = ColumnValues(site, file, "MODUL_ID");
    // Halves go to the even neighbour: 12.5 to 12, 13.5 to 14 and -2.5 to -2. Rounding away from
    // zero would already differ at 12.5.
    for (double half : {12.5, 13.5, -2.5}) EXPECT_TRUE(HasNumber(ids, half)) << file << half;
    EXPECT_TRUE(HasBlank(ids)) << file;
    const std::vector<Value> memos = ColumnValues(site, file, "ACIKLAMA");
    auto any = [&](auto pred) {
      return std::any_of(memos.begin(), memos.end(),
                         [&](const Value& v) { return !v.is_blank() && pred(v.string()); });
    };
    EXPECT_TRUE(any([](const std::string& s) { return s.size() > 200; })) << file;
    EXPECT_TRUE(any([](const std::string& s) { return s.find("\r\n") != s.npos; })) << file;
    EXPECT_TRUE(any([](const std::string& s) { return s.find('\0') != s.npos; })) << file;
  }

  // Personnel: keys 3, 7, 12 first; 7 has no payments; orphan detail rows.
  for (const SampleCompany& c : site.companies) {
    if (!c.has_directory) continue;
    const SampleTable& people = *Find(c, "PERSONEL_BILGI.DB");
    // The first three rows are indexed below, so fewer must end the test here.
    ASSERT_GE(people.rows.size(), 3u);
    EXPECT_EQ(people.rows[0][0], Value::Integer(3));
    EXPECT_EQ(people.rows[1][0], Value::Integer(7));
    EXPECT_EQ(people.rows[2][0], Value::Integer(12));
    // Column 1 of a payment holds the key of the person it belongs to; blank owners are skipped
    // before their number is asked for.
    std::set<double> owners;
    for (const auto& row : Find(c, "PERSONEL_ALT.DB")->rows)
      if (!row[1].is_blank()) owners.insert(row[1].number());
    EXPECT_EQ(owners.count(7), 0u);
    EXPECT_EQ(owners.count(5), 1u) << "an orphan payment";
  }
}

}  // namespace
}  // namespace lumo::sample
