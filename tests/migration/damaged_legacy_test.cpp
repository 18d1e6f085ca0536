// A migration over a legacy site with one damage in one table family the run
// reads. Each run either moves every row, as the undamaged site's run does,
// with the damaged index passed over and named in the report, or is refused
// before the first write, naming the table and what is wrong, with both
// installations as they were. None completes with fewer rows, and none says
// a value of a row that is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "sample/sample_site.h"
#include "tables/blob/blob_file.h"
#include "tables/format/codepage.h"
#include "tables/table/family.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/migration/legacy_damage.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::BlockAt;
using testing::Le16Bytes;
using testing::Le32Bytes;
using testing::PutBytes;
using testing::SiteFiles;

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

class DamagedLegacy : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    options_.companies = 1;
    options_.rows = 8;
    options_.cash_book_rows = 40;  // a few blocks
    options_.payment_rows = 60;    // two blocks of payment rows, two of the archive
    // The company's personnel table lacks both columns: the run would widen
    // it, so a refusal shows it comes before the legacy upgrade.
    options_.first_personnel_shape = 3;
    pristine_ = dir_ / "pristine";
    sample::WriteSampleSite(pristine_, options_);
    for (const sample::SampleCompany& c : sample::GenerateSampleSite(options_).companies) {
      if (c.has_directory && c.has_cash_book && company_.empty()) company_ = c.name;
    }
  }

  fs::path Fresh(const std::string& name) {
    const fs::path site = dir_ / name;
    fs::remove_all(site);
    fs::copy(pristine_, site, fs::copy_options::recursive);
    return site;
  }
  fs::path Company(const fs::path& site) const {
    return sample::CompanyDirectory(site / "v6", company_);
  }

  // The undamaged site's run: its counts and the rows of the target.
  void RunUndamaged() {
    const fs::path site = Fresh("undamaged");
    const testing::SiteRun run = testing::MigrateSite(site);
    ASSERT_EQ(run.result.end, RunEnd::kCompleted) << run.shown;
    EXPECT_TRUE(testing::PassedOverIndexes(run.result).empty());
    counts_ = testing::ModuleCounts(run.result);
    rows_ = testing::TargetRows(site);
  }

  sample::SiteOptions options_;
  fs::path pristine_;
  std::string company_;
  std::vector<std::string> counts_;
  std::map<std::string, size_t> rows_;
};

// How a damaged site's run must end.
enum class Expect { kMigrates, kRefused };

struct Case {
  const char* what;
  // Damages the company directory `dir` of a fresh site.
  std::function<void(const fs::path& dir)> damage;
  Expect expect;
  const char* file;   // the index passed over, or the table the refusal names
  std::string words;  // in the refusal
};

TEST_F(DamagedLegacy, EachDamageMigratesEveryRowOrIsRefusedBeforeTheFirstWrite) {
  RunUndamaged();
  if (HasFatalFailure()) return;
  // "v6x tablosu bozuk:", whatever follows.
  const std::string kLegacyDamaged = Utf8(messages::kLegacyTableDamaged);
  const std::string damaged_table = kLegacyDamaged.substr(0, kLegacyDamaged.find(" …"));
  auto damage_words = [](std::u16string_view what) {
    return messages::FillUtf8(messages::kLegacyTableDamaged, {Utf8(what)});
  };
  const Case cases[] = {
      {"the archive's ALTNO index: five bytes of a row changed, as new as its table",
       [](const fs::path& dir) {
         const fs::path x = dir / "personel_arsiv.XG0";
         const TableHeader xh = LoadTableHeader(x);
         const uint32_t row = xh.num_records / 3;  // in the first block, among equal ALT_NOs
         PutBytes(x, BlockAt(xh, 1) + 6 + uint64_t(row) * xh.record_size + 1,
                  std::string(5, '\x7F'));
         testing::TimeIndexAsItsTable(dir / "personel_arsiv.DB", x);
       },
       Expect::kMigrates, "personel_arsiv.XG0", ""},
      {"the payments' ALTNO tree: a level-1 entry counts another number of rows",
       [](const fs::path& dir) {
         const fs::path y = dir / "PERSONEL_ALT.YG0";
         const TableHeader yh = LoadTableHeader(y);
         // An entry: the X key, the X block and its rows, as short fields.
         PutBytes(y, BlockAt(yh, yh.index_root) + 6 + yh.record_size - 4,
                  std::string("\x80\x01", 2));
         testing::TimeIndexAsItsTable(dir / "PERSONEL_ALT.DB", dir / "PERSONEL_ALT.XG0");
       },
       Expect::kMigrates, "PERSONEL_ALT.XG0", ""},
      {"Lumom.DB: 3,000 bytes of 0xFF over a data block",
       [](const fs::path& dir) {
         const TableHeader h = LoadTableHeader(dir / "Lumom.DB");
         ASSERT_GE(h.file_blocks, 3);
         PutBytes(dir / "Lumom.DB", BlockAt(h, 2) + 100, std::string(3000, '\xFF'));
       },
       Expect::kRefused, "Lumom.DB", damaged_table},
      {"PERSONEL_ALT.DB: a block's link past the end of the file",
       [](const fs::path& dir) {
         const TableHeader h = LoadTableHeader(dir / "PERSONEL_ALT.DB");
         ASSERT_GE(h.file_blocks, 2);
         PutBytes(dir / "PERSONEL_ALT.DB", BlockAt(h, h.first_block),
                  Le16Bytes(uint16_t(h.file_blocks + 3)));
       },
       Expect::kRefused, "PERSONEL_ALT.DB", damage_words(messages::kDamageChain)},
      {"firma_cek.MB: the bytes of a memo",
       [](const fs::path& dir) {
         // The last memo kept in the .MB, not the first row's (which an open
         // reads): where its value begins.
         BlobRef last;
         {
           TableReader r(dir / "firma_cek.DB");
           const auto& fields = r.header().fields;
           const size_t memo =
               size_t(std::find_if(fields.begin(), fields.end(),
                                   [](const FieldDesc& f) { return f.type == FieldType::kMemo; }) -
                      fields.begin());
           ASSERT_LT(memo, fields.size());
           for (bool first = true; r.Next(); first = false) {
             const BlobRef ref = r.blob_ref(memo);
             if (!first && ref.address != 0) last = ref;
           }
         }
         ASSERT_NE(last.address, 0u);
         const uint64_t at = BlobFile(dir / "firma_cek.MB").Locate(last).data_at;
         PutBytes(dir / "firma_cek.MB", at, std::string(4, '\xFF'));
       },
       Expect::kRefused, "firma_cek.DB", damage_words(messages::kDamageBlob)},
      {"firma_cek.MB: its header",
       [](const fs::path& dir) { PutBytes(dir / "firma_cek.MB", 0, std::string(16, '\xFF')); },
       Expect::kRefused, "firma_cek.MB",
       messages::FillUtf8(messages::kTableUnreadable, {Utf8(messages::kSideLegacy)})},
      {"museri_cek.DB: code page 720 in its header, which the system lacks",
       [](const fs::path& dir) { PutBytes(dir / "museri_cek.DB", 0x6A, Le16Bytes(720)); },
       Expect::kRefused, "museri_cek.DB",
       messages::FillUtf8(messages::kCodePageMissing, {Utf8(messages::kSideLegacy), "720"})},
      {"banka.DB: a row count that lies",
       [](const fs::path& dir) {
         const TableHeader h = LoadTableHeader(dir / "banka.DB");
         PutBytes(dir / "banka.DB", 0x06, Le32Bytes(h.num_records + 1));
       },
       Expect::kRefused, "banka.DB", damage_words(messages::kDamageCounts)},
      {"PERSONEL_BILGI.DB, which the run would widen: a row count that lies",
       [](const fs::path& dir) {
         const TableHeader h = LoadTableHeader(dir / "PERSONEL_BILGI.DB");
         PutBytes(dir / "PERSONEL_BILGI.DB", 0x06, Le32Bytes(h.num_records - 1));
       },
       Expect::kRefused, "PERSONEL_BILGI.DB", damage_words(messages::kDamageCounts)},
      {"Lumom.PX missing: a keyed table without its primary index",
       [](const fs::path& dir) { fs::remove(dir / "Lumom.PX"); }, Expect::kRefused, "Lumom.DB",
       Utf8(messages::kLegacyWithoutPrimaryIndex)},
      {"firma_cek.PX: a level-1 entry names another block",
       [](const fs::path& dir) {
         const TableHeader px = LoadTableHeader(dir / "firma_cek.PX");
         PutBytes(dir / "firma_cek.PX", BlockAt(px, px.index_root) + 6 + px.record_size - 6,
                  std::string("\x80\x09", 2));
       },
       Expect::kRefused, "firma_cek.DB", damage_words(messages::kDamagePrimaryIndex)},
  };
  const bool has_720 = IsKnownCodePage(720);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (has_720 && std::string(c.file) == "museri_cek.DB") continue;  // the system has it
    const fs::path site = Fresh("damaged");
    c.damage(Company(site));
    if (HasFatalFailure()) return;
    const SiteFiles before = SiteFiles::Of(site);
    const testing::SiteRun run = testing::MigrateSite(site);
    if (c.expect == Expect::kMigrates) {
      ASSERT_EQ(run.result.end, RunEnd::kCompleted) << run.shown;
      EXPECT_EQ(testing::ModuleCounts(run.result), counts_);
      EXPECT_EQ(testing::TargetRows(site), rows_);
      EXPECT_EQ(testing::PassedOverIndexes(run.result), std::vector<std::string>{c.file});
      EXPECT_NE(run.report.find("Kullanılmayan v6x indeksi: "), std::string::npos) << run.report;
      EXPECT_NE(run.report.find(c.file), std::string::npos) << run.report;
      continue;
    }
    EXPECT_EQ(run.result.end, RunEnd::kRefused) << run.shown;
    EXPECT_TRUE(run.shown.starts_with("error:")) << run.shown;
    EXPECT_NE(run.shown.find(std::string(c.file) + ": "), std::string::npos) << run.shown;
    // The words as shown: without the pointer to a report (a refusal leaves
    // none), up to a "…" left unfilled.
    const std::string shown_words =
        c.words.substr(0, std::min(c.words.find(" (ayrıntılar"), c.words.find("…")));
    EXPECT_NE(run.shown.find(shown_words), std::string::npos) << run.shown;
    if (c.words.starts_with(damaged_table) ||
        c.words == Utf8(messages::kLegacyWithoutPrimaryIndex)) {
      EXPECT_NE(run.result.error_detail, "") << "the engine's finding, for the report";
    }
    const SiteFiles after = SiteFiles::Of(site);
    EXPECT_EQ(testing::Changed(before.legacy, after.legacy), std::vector<std::string>{});
    EXPECT_EQ(testing::Changed(before.target, after.target), std::vector<std::string>{});
  }
}

// A target table whose template cannot hold a company's legacy rows is
// refused before the first write, naming it, the rows and the limit, not
// once the table is full: 1 KiB blocks of one 575-byte row hold 65,535 rows.
TEST_F(DamagedLegacy, ATableThatWillNotFitItsTemplateIsRefusedBeforeTheFirstWrite) {
  const fs::path site = Fresh("full");
  const fs::path template_table = site / "tablolar" / "Turler.DB";
  for (const char* ext : {".DB", ".PX"}) {
    fs::path f = template_table;
    fs::remove(f.replace_extension(ext));
  }
  TableLayout wide;
  wide.block_size = 1024;
  wide.fields = {{"TUR_ADI", FieldType::kAlpha, 60, 0},
                 {"CINSI", FieldType::kAlpha, 5, 0},
                 {"NOT1", FieldType::kAlpha, 255, 0},
                 {"NOT2", FieldType::kAlpha, 255, 0}};
  CreateTable(template_table, wide);
  const fs::path legacy = Company(site) / "Turler.DB";
  {
    TableWriter w(legacy);
    for (uint32_t n = LoadTableHeader(legacy).num_records; n < 65536; ++n) {
      w.Insert({Value::String("tür " + std::to_string(n)), Value::String("G")});
    }
  }
  ASSERT_EQ(LoadTableHeader(legacy).num_records, 65536u);
  const SiteFiles before = SiteFiles::Of(site);
  const testing::SiteRun run = testing::MigrateSite(site);
  EXPECT_EQ(run.result.end, RunEnd::kRefused) << run.shown;
  EXPECT_NE(run.shown.find(Utf8(TextFromPath(template_table)) + ": "), std::string::npos)
      << run.shown;
  EXPECT_NE(run.shown.find(
                messages::FillUtf8(messages::kTemplateTooSmall,
                                   {"65535", "1024", "575", Utf8(TextFromPath(legacy)), "65536"})),
            std::string::npos)
      << run.shown;
  const SiteFiles after = SiteFiles::Of(site);
  EXPECT_EQ(testing::Changed(before.legacy, after.legacy), std::vector<std::string>{});
  EXPECT_EQ(testing::Changed(before.target, after.target), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumo
