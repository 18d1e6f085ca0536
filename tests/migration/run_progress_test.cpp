// The progress a run tells over the whole run: a total fixed before the first
// report, a bar that follows the rows, never back, full at the end; and the
// line the window shows under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_account.h"
#include "migration/run/run.h"
#include "sample/sample_site.h"
#include "tables/format/codepage.h"
#include "tables/table/family.h"
#include "tests/migration/legacy_damage.h"
#include "tests/migration/scripted_ui.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// A report as it was told, its texts copied.
struct Told {
  RunPhase phase;
  int64_t done, total;
  int32_t company_index, company_count, company_number;
  std::string company_name, table;
  int64_t rows, table_rows;
};

struct RecordingUi : testing::ScriptedUi {
  std::vector<Told> told;
  void ShowProgress(const RunProgress& p) override {
    told.push_back({p.phase, p.done, p.total, p.company_index, p.company_count, p.company_number,
                    std::string(p.company_name), std::string(p.table), p.rows, p.table_rows});
  }
};

int64_t Rows(const fs::path& table) { return int64_t(LoadTableHeader(table).num_records); }

// What holds of every run's reports, however it ends: one total from the
// first report on, `done` never down and never past it, the phases in their
// order.
void ExpectSteady(const std::vector<Told>& told) {
  ASSERT_FALSE(told.empty());
  const int64_t total = told.front().total;
  EXPECT_GT(total, 0);
  for (size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i) + ": " + told[i].table);
    EXPECT_EQ(told[i].total, total);
    EXPECT_GE(told[i].done, 0);
    EXPECT_LE(told[i].done, total);
    if (i == 0) continue;
    EXPECT_GE(told[i].done, told[i - 1].done);
    EXPECT_GE(int(told[i].phase), int(told[i - 1].phase));
  }
}

class RunProgressTest : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    options_.companies = 3;
    options_.rows = 4;
    // The cash books pass kProgressRows, so the bar moves inside a table too.
    options_.cash_book_rows = int(UserInterface::kProgressRows) + 700;
    options_.first_personnel_shape = 3;  // personnel tables to widen
    site_ = sample::GenerateSampleSite(options_);
    sample::WriteSampleSite(dir_, site_);
    ui_.admin_entries.push_back({true, u"Yönetici", u"p", u"p"});
  }

  RunRequest Request() const {
    return {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
            TextFromPath(dir_ / "tablolar") + u"/"};
  }
  RunResult Run() {
    ModuleHandles h;
    return RunMigration(h, ui_, Request());
  }
  fs::path Legacy(const sample::SampleCompany& c) const {
    return sample::CompanyDirectory(dir_ / "v6", c.name);
  }
  bool Qualifies(const sample::SampleCompany& c) const {
    return c.has_directory && c.has_cash_book;
  }

  sample::SiteOptions options_;
  sample::SampleSite site_;
  RecordingUi ui_;
};

TEST_F(RunProgressTest, TheBarFollowsTheRowsOfTheWholeRunAndEndsFull) {
  // What the checks and the upgrade go through, from the headers before the
  // run: the company list, every legacy table of a company that moves, and
  // the personnel table of one that does not but is widened.
  std::multiset<std::pair<std::string, int64_t>> checked = {
      {"Kullanici.DB", Rows(dir_ / "v6" / "Kullanici.DB")}};
  std::multiset<std::pair<std::string, int64_t>> widened;
  std::map<std::pair<int32_t, std::string>, int64_t> header_rows;  // (list place, table)
  for (size_t i = 0; i < site_.companies.size(); ++i) {
    const sample::SampleCompany& c = site_.companies[i];
    if (!c.has_directory) continue;
    const fs::path personnel = Legacy(c) / "PERSONEL_BILGI.DB";
    const bool widens = c.personnel != sample::PersonnelColumns::kBoth &&
                        c.personnel != sample::PersonnelColumns::kLowerCaseTcno;
    if (widens) widened.insert({"PERSONEL_BILGI.DB", Rows(personnel)});
    if (!Qualifies(c)) {
      if (widens) checked.insert({"PERSONEL_BILGI.DB", Rows(personnel)});
      continue;
    }
    for (const ModuleTables& m : ModuleHandles::kModules) {
      const int64_t rows = Rows(ResolvePath(Legacy(c), Utf8ToUtf16(m.legacy_file)));
      checked.insert({m.legacy_file, rows});
      header_rows[{int32_t(i + 1), m.legacy_file}] = rows;
    }
  }
  ASSERT_FALSE(widened.empty());

  const RunResult result = Run();
  ASSERT_EQ(result.end, RunEnd::kCompleted) << ui_.log.back();
  const std::vector<Told>& told = ui_.told;
  ExpectSteady(told);
  const int64_t total = told.front().total;

  // Every phase, the end once and last, full.
  std::set<RunPhase> phases;
  for (const Told& t : told) phases.insert(t.phase);
  EXPECT_EQ(phases.size(), 6u);
  EXPECT_EQ(told.back().phase, RunPhase::kFinished);
  EXPECT_EQ(told.back().done, total);
  EXPECT_EQ(std::count_if(told.begin(), told.end(),
                          [](const Told& t) { return t.phase == RunPhase::kFinished; }),
            1);

  // The checks and the upgrade told every table they went through, with its
  // header's rows.
  std::multiset<std::pair<std::string, int64_t>> told_checked, told_widened;
  int64_t before_companies = 0;
  int verified = 0;
  for (const Told& t : told) {
    if (t.table.empty()) continue;
    if (t.phase == RunPhase::kChecking) told_checked.insert({t.table, t.table_rows});
    if (t.phase == RunPhase::kUpgrading) told_widened.insert({t.table, t.table_rows});
    if (t.phase <= RunPhase::kUpgrading) before_companies += t.table_rows;
    verified += t.phase == RunPhase::kVerifying;
  }
  EXPECT_EQ(told_checked, checked);
  EXPECT_EQ(told_widened, widened);
  EXPECT_EQ(verified, result.account.verified_tables);

  // The companies: their place in the list, the list's rows, their number
  // once given, each table's header rows; and the bar where the rows moved
  // so far put it, within 5% of the whole: the rows of the companies before
  // (as their accounts hold them) and the rows told of this one.
  const int32_t count = int32_t(site_.company_list.rows.size());
  auto rows_read = [&](const std::string& name) {
    int64_t n = 0;
    for (const CompanyAccount& a : result.account.companies) {
      if (a.name != name) continue;
      for (const ModuleAccount& m : a.modules) n += m.read;
    }
    return n;
  };
  std::map<std::string, int64_t> moved;  // of the current company, by table
  int32_t last_index = 0;
  int inside_a_table = 0;
  for (const Told& t : told) {
    if (t.phase != RunPhase::kCompany) continue;
    if (last_index == 0 && t.company_index == 0) {
      EXPECT_EQ(t.done, before_companies) << "the phase begins where the upgrade's rows end";
      continue;
    }
    SCOPED_TRACE(std::to_string(t.company_index) + " " + t.table + " " + std::to_string(t.rows));
    EXPECT_EQ(t.company_count, count);
    EXPECT_GE(t.company_index, last_index);
    EXPECT_LE(t.company_index, last_index + 1);
    if (t.company_index != last_index) moved.clear();
    last_index = t.company_index;
    ASSERT_GE(t.company_index, 1);
    ASSERT_LE(t.company_index, count);
    const sample::SampleCompany& c = site_.companies[size_t(t.company_index - 1)];
    EXPECT_EQ(t.company_name, KeyText(c.name));
    if (t.company_number != 0) {
      const auto account =
          std::find_if(result.account.companies.begin(), result.account.companies.end(),
                       [&](const CompanyAccount& a) { return a.name == t.company_name; });
      ASSERT_NE(account, result.account.companies.end());
      EXPECT_EQ(t.company_number, account->number);
    }
    if (t.table.empty()) continue;
    EXPECT_TRUE(Qualifies(c));
    EXPECT_EQ(t.table_rows, (header_rows[{t.company_index, t.table}]));
    int64_t& so_far = moved[t.table];
    EXPECT_GE(t.rows, so_far);
    so_far = t.rows;
    if (t.rows > 1) ++inside_a_table;
    int64_t all = before_companies;
    for (int32_t earlier = 1; earlier < t.company_index; ++earlier) {
      all += rows_read(KeyText(site_.companies[size_t(earlier - 1)].name));
    }
    for (const auto& [table, rows] : moved) all += rows;
    EXPECT_LE(std::abs(t.done - all), total / 20) << t.done << " against " << all;
  }
  EXPECT_EQ(last_index, count);
  EXPECT_GE(inside_a_table, int(result.account.companies.size()))
      << "a report every kProgressRows rows of each cash book";
}

// A header the estimate cannot read counts nothing and stops nothing: the
// run is refused by the checks, as without the estimate, naming the table,
// and what it told before is steady.
TEST_F(RunProgressTest, ADamagedHeaderIsRefusedByTheChecksAsBefore) {
  const sample::SampleCompany& first =
      *std::find_if(site_.companies.begin(), site_.companies.end(),
                    [&](const sample::SampleCompany& c) { return Qualifies(c); });
  struct Case {
    const char* what;
    const char* table;
    uint64_t at;
    std::string bytes;
  } cases[] = {
      {"a block size of 0 KiB", "Lumom.DB", 0x05, std::string(1, '\0')},
      {"an unknown file type", "banka.DB", 0x04, std::string(1, '\x7F')},
      {"a record size of 0xFFFF", "PERSONEL_BILGI.DB", 0x00, std::string(2, '\xFF')},
  };
  const fs::path pristine = dir_ / "pristine";
  fs::create_directories(pristine);
  for (const char* part : {"v6", "v7", "tablolar"}) {
    fs::copy(dir_ / part, pristine / part, fs::copy_options::recursive);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* part : {"v6", "v7", "tablolar"}) {
      fs::remove_all(dir_ / part);
      fs::copy(pristine / part, dir_ / part, fs::copy_options::recursive);
    }
    const fs::path table = Legacy(first) / c.table;
    testing::PutBytes(table, c.at, c.bytes);
    EXPECT_ANY_THROW(LoadTableHeader(table));
    const testing::Files before = testing::Snapshot(dir_);
    ui_.told.clear();
    ui_.log.clear();
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::kRefused);
    ASSERT_FALSE(ui_.log.empty());
    EXPECT_TRUE(ui_.log.back().starts_with("error:" + table.string() + ": ")) << ui_.log.back();
    EXPECT_EQ(testing::Changed(before, testing::Snapshot(dir_)), std::vector<std::string>{});
    ExpectSteady(ui_.told);
    for (const Told& t : ui_.told) EXPECT_EQ(t.phase, RunPhase::kChecking);
  }
}

TEST(ProgressText, SaysThePhaseTheCompanyAndTheRows) {
  struct Case {
    RunProgress p;
    std::u16string_view text;
  };
  auto progress = [](RunPhase phase, int32_t index, int32_t count, std::string_view name,
                     std::string_view table, int64_t rows, int64_t table_rows) {
    RunProgress p;
    p.phase = phase;
    p.company_index = index;
    p.company_count = count;
    p.company_name = name;
    p.table = table;
    p.rows = rows;
    p.table_rows = table_rows;
    return p;
  };
  const Case cases[] = {
      {progress(RunPhase::kCompany, 2, 5, "ŞUBE İZMİR", "Lumom.DB", 12288, 40000),
       u"Şirket 2 / 5: ŞUBE İZMİR — Lumom.DB, 12.288 / 40.000 satır"},
      {progress(RunPhase::kCompany, 2, 5, "ŞUBE İZMİR", "", 0, 0), u"Şirket 2 / 5: ŞUBE İZMİR"},
      {progress(RunPhase::kCompany, 1, 1234, "MERKEZ", "banka.DB", 0, 999),
       u"Şirket 1 / 1.234: MERKEZ — banka.DB, 0 / 999 satır"},
      {progress(RunPhase::kCompany, 3, 3, "A", "Lumom.DB", 1234567, 1000),
       u"Şirket 3 / 3: A — Lumom.DB, 1.234.567 / 1.000 satır"},
      {progress(RunPhase::kChecking, 0, 0, "", "Lumom.DB", 0, 40000),
       u"Aktarım öncesi denetim: Lumom.DB"},
      {progress(RunPhase::kChecking, 0, 0, "", "", 0, 0), u"Aktarım öncesi denetim"},
      {progress(RunPhase::kUpgrading, 0, 0, "", "PERSONEL_BILGI.DB", 0, 12),
       u"Personel tabloları genişletiliyor: PERSONEL_BILGI.DB"},
      {progress(RunPhase::kVerifying, 0, 0, "", "Lumom.DB", 0, 40000),
       u"Yazılan tablolar denetleniyor: Lumom.DB"},
      {progress(RunPhase::kFlushing, 0, 0, "", "", 0, 0), u"Diske yazılıyor..."},
      {progress(RunPhase::kFinished, 0, 0, "", "", 0, 0), u"Tamamlandı."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(messages::ProgressText(c.p)), Utf16ToUtf8(c.text));
  }
}

}  // namespace
}  // namespace lumo
