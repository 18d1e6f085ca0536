// A legacy installation whose tables another Paradox writer made: pxlib.
//
// The same sample site is written twice. In the second copy every legacy
// table is written again by pxlib, record by record: pxlib's own header and
// block layout, the primary index pxlib builds for a keyed table and no
// secondary index (pxlib keeps none), so the personnel detail tables have no
// "ALTNO" index and the link falls back to their ALT_NO field. pxlib leaves
// the AutoInc counter of its headers at 0, which the run, reading only,
// lets be. The memo files stay as our writer made
// them: pxlib 0.6.8 aborts on any memo file, and the records keep pointing
// into them unchanged. Both sites are migrated with the same answers; every
// target table must come out with the same rows, and pxlib must read every
// table we wrote, record for record as we do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "platform/file_names.h"
#include "sample/sample_site.h"
#include "tables/check/checker.h"
#include "tables/format/codepage.h"
#include "tables/table/table_reader.h"
#include "tests/migration/scripted_ui.h"
#include "tests/tables/pxdoc.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUi;

bool HasExtension(const fs::path& p, const char* ext) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e == ext;
}

std::vector<fs::path> TablesUnder(const fs::path& dir) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && HasExtension(e.path(), ".db")) tables.push_back(e.path());
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

using testing::PxDoc;

// Writes `db` again with pxlib: same fields, key size and records, in the
// order our reader gives them (key order for a keyed table), and its primary
// index. Every other file of the family but the memo file is removed.
void RewriteWithPxlib(const fs::path& db) {
  SCOPED_TRACE(db.string());
  std::vector<FieldDesc> fields;
  int keys = 0;
  std::vector<std::vector<char>> records;
  {
    TableReader in(db);
    fields = in.header().fields;
    keys = in.header().key_fields;
    while (in.Next()) records.emplace_back(in.record().begin(), in.record().end());
  }
  const std::string stem = db.stem().string();
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    if (e.path().stem() == stem && !HasExtension(e.path(), ".mb")) fs::remove(e.path());
  }

  PxDoc px;
  pxdoc_t* doc = px.get();
  // pxlib frees the descriptors itself, so they come from its allocator.
  const int n = static_cast<int>(fields.size());
  auto* desc = static_cast<pxfield_t*>(doc->malloc(doc, n * sizeof(pxfield_t), "fields"));
  for (int i = 0; i < n; ++i) {
    const FieldDesc& f = fields[static_cast<size_t>(i)];
    desc[i].px_fname = static_cast<char*>(doc->malloc(doc, f.name.size() + 1, "name"));
    std::memcpy(desc[i].px_fname, f.name.c_str(), f.name.size() + 1);
    desc[i].px_ftype = static_cast<char>(f.type);
    desc[i].px_flen = f.size;
    desc[i].px_fdc = 0;
  }
  ASSERT_EQ(
      PX_create_file(doc, desc, n, db.c_str(), keys > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB),
      0);
  if (keys > 0) {
    ASSERT_EQ(PX_set_value(doc, "numprimkeys", static_cast<float>(keys)), 0);
  }
  for (std::vector<char>& r : records) ASSERT_GE(PX_put_record(doc, r.data()), 0);
  if (keys == 0) return;
  // A keyed table's primary index, as pxlib builds one over its blocks (a
  // keyed table without its .PX is refused): an index file of the key fields.
  PxDoc index;
  pxdoc_t* px_doc = index.get();
  auto* key_desc =
      static_cast<pxfield_t*>(px_doc->malloc(px_doc, keys * sizeof(pxfield_t), "keys"));
  for (int i = 0; i < keys; ++i) {
    const FieldDesc& f = fields[static_cast<size_t>(i)];
    key_desc[i].px_fname = static_cast<char*>(px_doc->malloc(px_doc, f.name.size() + 1, "name"));
    std::memcpy(key_desc[i].px_fname, f.name.c_str(), f.name.size() + 1);
    key_desc[i].px_ftype = static_cast<char>(f.type);
    key_desc[i].px_flen = f.size;
    key_desc[i].px_fdc = 0;
  }
  fs::path px_file = db;
  px_file.replace_extension(".PX");
  ASSERT_EQ(PX_create_file(px_doc, key_desc, keys, px_file.c_str(), pxfFileTypPrimIndex), 0);
  ASSERT_EQ(PX_write_primary_index(doc, px_doc), 0);
}

// Gives a table pxlib wrote (level 7) a level 5 header: the same fields,
// blocks and header size, the level 5 form of the header (a 79-byte table
// name where level 7 keeps 261). Every field type of the personnel tables
// exists at level 5.
void RelabelAsLevel5(const fs::path& db) {
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> bytes(0x10000);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(f.gcount()));
  f.clear();
  TableHeader h = ParseTableHeader(db.string(), bytes);
  h.file_version = kVersion50;
  const std::vector<uint8_t> header = SerializeTableHeader(h);
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(header.data()),
          static_cast<std::streamsize>(header.size()));
}

// Every row of a table, decoded; "LastLogin" (the day of the run) is left out.
std::vector<std::vector<Value>> Rows(const fs::path& db) {
  TableReader in(db);
  std::vector<std::vector<Value>> rows;
  while (in.Next()) {
    std::vector<Value> row;
    for (size_t i = 0; i < in.header().fields.size(); ++i) {
      if (in.header().fields[i].name != "LastLogin") row.push_back(in.field(i));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// pxlib reads the table with the record count and bytes our reader gives.
void PxlibReadsAsWeDo(const fs::path& db) {
  SCOPED_TRACE(db.string());
  PxDoc px;
  ASSERT_EQ(PX_open_file(px.get(), db.c_str()), 0) << "pxlib cannot open it";
  TableReader ours(db);
  const TableHeader& h = ours.header();
  ASSERT_EQ(PX_get_num_records(px.get()), static_cast<int>(h.num_records));
  ASSERT_EQ(PX_get_num_fields(px.get()), static_cast<int>(h.fields.size()));
  std::vector<char> buf(h.record_size);
  for (int n = 0; ours.Next(); ++n) {
    ASSERT_NE(PX_get_record(px.get(), n, buf.data()), nullptr) << "record " << n;
    ASSERT_EQ(std::memcmp(buf.data(), ours.record().data(), h.record_size), 0) << "record " << n;
  }
}

TEST(PxlibSite, MigratesAsTheSameSiteWrittenByUs) {
  const fs::path root = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "pxlib_site";
  fs::remove_all(root);
  sample::SiteOptions options;
  options.companies = 5;  // every shape of personnel table
  options.rows = 6;
  const sample::SampleSite site = sample::GenerateSampleSite(options);
  const std::vector<std::string> sites = {"ours", "pxlib"};
  for (const std::string& name : sites) sample::WriteSampleSite(root / name, site);
  const std::vector<fs::path> legacy = TablesUnder(root / "pxlib" / "v6");
  ASSERT_GT(legacy.size(), 10u);
  for (const fs::path& db : legacy) RewriteWithPxlib(db);
  if (HasFailure()) return;
  // The personnel tables that lack TCNO or SSK, which the run upgrades. pxlib
  // writes them at level 7 with 16 KiB blocks; relabelled as level 5 they are
  // what a site can hold and BDE reads: level 5, blocks over 4 KiB.
  std::vector<fs::path> upgraded;
  std::map<fs::path, int> block_kib;
  for (const fs::path& db : legacy) {
    if (db.filename() != "PERSONEL_BILGI.DB") continue;
    int found = 0;
    {
      TableReader reader(db);
      for (const FieldDesc& f : reader.header().fields) {
        found +=
            SameFileName(Utf8ToUtf16(f.name), u"TCNO") || SameFileName(Utf8ToUtf16(f.name), u"SSK");
      }
      block_kib[db] = reader.header().block_size_kib;
      ASSERT_GT(block_kib[db], 4) << db;
    }
    RelabelAsLevel5(db);
    ASSERT_EQ(TableReader(db).header().file_version, kVersion50);
    if (found < 2) upgraded.push_back(db);
  }

  for (const std::string& name : sites) {
    SCOPED_TRACE(name);
    ModuleHandles h;
    ScriptedUi ui;
    ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
    const fs::path dir = root / name;
    RunRequest request{TextFromPath(dir / "v6") + u"/", TextFromPath(dir / "v7") + u"/",
                       TextFromPath(dir / "tablolar") + u"/"};
    ASSERT_EQ(RunMigration(h, ui, request).end, RunEnd::kCompleted) << ui.log.back();
  }

  const std::vector<fs::path> ours = TablesUnder(root / "ours" / "v7");
  const std::vector<fs::path> theirs = TablesUnder(root / "pxlib" / "v7");
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(theirs[i].string());
    ASSERT_EQ(fs::relative(ours[i], root / "ours"), fs::relative(theirs[i], root / "pxlib"));
    EXPECT_EQ(Rows(ours[i]), Rows(theirs[i]));
    EXPECT_EQ(CheckTable(theirs[i]), std::vector<std::string>{});
    PxlibReadsAsWeDo(theirs[i]);
  }
  // The personnel tables the run upgraded: sound, and pxlib reads them.
  ASSERT_GE(upgraded.size(), 3u);
  for (const fs::path& db : upgraded) {
    const TableHeader h = TableReader(db).header();
    EXPECT_EQ(h.file_version, kVersion50) << db;
    EXPECT_EQ(h.block_size_kib, block_kib[db]) << db;
    EXPECT_EQ(CheckTable(db), std::vector<std::string>{}) << db;
    PxlibReadsAsWeDo(db);
  }
  if (!HasFailure()) fs::remove_all(root);
}

// An error ends the run in the middle of a company, its handles still open
// on tables they have written: the run closes them, nothing they held
// reaches the disk afterwards, and the target is put back. What another
// program then reads is the target as it was, every table whole.
TEST(PxlibSite, AfterAnErrorEveryTableOnDiskIsWhole) {
  const fs::path root = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "pxlib_site_error";
  fs::remove_all(root);
  sample::SiteOptions options;
  options.companies = 2;
  options.rows = 40;
  const sample::SampleSite site = sample::GenerateSampleSite(options);
  sample::WriteSampleSite(root, site);
  // The second company's last bank movement holds a date the target cannot
  // hold (day 2147483647, in the year 5879611): the run meets it after the
  // company's cash book and counters are written. (A cut block would be
  // refused before the first write.)
  std::string second;  // the second company that is migrated
  for (const sample::SampleCompany& c : site.companies) {
    if (c.has_directory && c.has_cash_book) second = c.name;
  }
  const fs::path bank = sample::CompanyDirectory(root / "v6", second) / "banka.DB";
  uint64_t last_date = 0;
  {
    TableReader reader(bank);
    const TableHeader& h = reader.header();
    ASSERT_GT(h.file_blocks, 1);
    ASSERT_EQ(h.fields[1].name, "TARIH");
    while (reader.Next()) {
      last_date = h.header_size + uint64_t(reader.block() - 1) * h.BlockSize() + 6 +
                  uint64_t(reader.slot()) * h.record_size + uint64_t(h.fields[0].StoredSize());
    }
  }
  {
    std::fstream f(bank, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(last_date));
    f.write("\xFF\xFF\xFF\xFF", 4);
  }

  ModuleHandles h;
  ScriptedUi ui;
  ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
  RunRequest request{TextFromPath(root / "v6") + u"/", TextFromPath(root / "v7") + u"/",
                     TextFromPath(root / "tablolar") + u"/"};
  const RunResult result = RunMigration(h, ui, request);
  ASSERT_EQ(result.end, RunEnd::kEngineError) << ui.log.back();
  EXPECT_NE(ui.log.back().find("banka.DB"), std::string::npos) << ui.log.back();
  EXPECT_EQ(result.account.target_undo, TargetUndo::kUndone);
  EXPECT_FALSE(fs::exists(root / "v7" / "dbs" / "1"));
  EXPECT_FALSE(fs::exists(root / "v7" / "dbs" / "2"));
  EXPECT_EQ(TableReader(root / "v7" / "dbs" / "Kblg.DB").header().num_records, 0u);
  for (const fs::path& db : TablesUnder(root / "v7")) PxlibReadsAsWeDo(db);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace lumo
