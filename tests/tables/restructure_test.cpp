#include "tables/table/restructure.h"

#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "tables/check/checker.h"
#include "tables/dataset/dataset.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Every file under a directory with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = PathToUtf8(fs::relative(e.path(), dir));
    if (e.is_directory()) {
      out[rel + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

FieldDesc Col(std::string name, FieldType type, uint8_t size) {
  FieldDesc f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  return f;
}

// What pxlib, an independent reader, makes of the table: the number of
// rows, the last field's name and whether that field is blank in every row;
// the second field of each row as text.
struct PxView {
  int rows = 0;
  std::string last_field;
  bool last_all_blank = true;
  std::vector<std::string> second;
};

PxView ReadWithPxlib(const fs::path& db) {
  PxView out;
  pxdoc_t* doc = PX_new2([](pxdoc_t*, int, const char*, void*) {}, nullptr, nullptr, nullptr);
  EXPECT_EQ(PX_open_file(doc, db.string().c_str()), 0) << db;
  out.rows = PX_get_num_records(doc);
  int nf = PX_get_num_fields(doc);
  pxfield_t* last = PX_get_field(doc, nf - 1);
  if (last != nullptr) out.last_field = last->px_fname;
  for (int r = 0; r < out.rows; ++r) {
    pxval_t** vals = PX_retrieve_record(doc, r);
    EXPECT_NE(vals, nullptr) << "pxlib cannot read row " << r;
    if (vals == nullptr) break;
    for (int f = 0; f < nf; ++f) {
      pxval_t* v = vals[f];
      if (f == 1 && !v->isnull) out.second.emplace_back(v->value.str.val, v->value.str.len);
      if (f == nf - 1 && !v->isnull) out.last_all_blank = false;
      if (!v->isnull && (v->type == pxfAlpha || v->type == pxfMemoBLOb)) {
        doc->free(doc, v->value.str.val);
      }
      doc->free(doc, v);
    }
    doc->free(doc, vals);
  }
  PX_close(doc);
  PX_delete(doc);
  return out;
}

class RestructureTest : public testing::ScratchDir {
 protected:
  void TearDown() override {
    SetRestructureStepHook(nullptr);
    ScratchDir::TearDown();
  }

  // A personnel table as a legacy site has it: AutoInc key, text, a memo
  // long enough for the .MB, a secondary index, a validity file, and a
  // deleted last row (its AutoInc number stays used).
  fs::path MakePersonnel() {
    TableLayout layout;
    layout.fields = {Col("SN", FieldType::kAutoInc, 4), Col("ADI_SOYADI", FieldType::kAlpha, 100),
                     Col("ALT_NO", FieldType::kNumber, 8), Col("NOTLAR", FieldType::kMemo, 20)};
    layout.key_fields = 1;
    layout.indexes = {IndexLayout{"ALTNO", {"ALT_NO"}, true, false}};
    fs::path db = dir_ / "PERSONEL_BILGI.DB";
    CreateTable(db, layout);
    {
      TableWriter w(db);
      for (int i = 0; i < 40; ++i) {
        w.Insert({Value(), Value::String("Personel " + std::to_string(i)), Value::Number(40 - i),
                  Value::String(std::string(300 + i, 'a' + i % 26))});
      }
    }
    // The AutoInc counter beyond the last row, as after a deletion, and the
    // bytes BDE sets on some tables with referential integrity.
    std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t counter[4];
    PutLe32(counter, 57);
    f.seekp(0x49);
    f.write(reinterpret_cast<const char*>(counter), 4);
    f.seekp(0x55);
    f.put('\x02');
    f.seekp(0x6C);
    f.write("\x02\x01", 2);
    f.close();
    WriteValidity(dir_ / "personel_bilgi.val", {"SN", "ADI_SOYADI", "ALT_NO", "NOTLAR"});
    return db;
  }

  // A .VAL with no checks and the field list at its end.
  static void WriteValidity(const fs::path& p, const std::vector<std::string>& names) {
    std::string v(0x35, '\0');
    v[0] = 1;
    v[1] = 0x0B;
    PutLe32(reinterpret_cast<uint8_t*>(v.data()) + 9, 0x35);
    v += static_cast<char>(names.size());
    v += '\0';
    v += std::string("\x01\x00\x35\x00", 4);
    for (size_t i = 0; i < names.size(); ++i) v += std::string{char(i + 1), '\0'};
    const uint8_t types[][2] = {{0x16, 4}, {0x01, 100}, {0x06, 8}, {0x0C, 20}};
    for (size_t i = 0; i < names.size(); ++i)
      v += std::string{char(types[i][0]), char(types[i][1])};
    std::string table = "PERSONEL_BILGI.DB";
    table.resize(79, '\0');
    v += table;
    for (const auto& n : names) v += n + '\0';
    std::ofstream(p, std::ios::binary) << v;
  }
};

TEST_F(RestructureTest, AddsABlankColumnAndKeepsEverythingElse) {
  fs::path db = MakePersonnel();
  LoadedTable before = LoadTable(db);

  AddTextColumn(db, "TCNO", 15);

  LoadedTable after = LoadTable(db);
  ASSERT_EQ(after.header.fields.size(), 5u);
  EXPECT_EQ(after.header.fields[4].name, "TCNO");
  EXPECT_EQ(after.header.fields[4].type, FieldType::kAlpha);
  EXPECT_EQ(after.header.fields[4].size, 15);
  EXPECT_EQ(after.header.key_fields, 1);
  EXPECT_EQ(after.header.autoinc, 57u);
  EXPECT_EQ(after.header.flags_55, 2);
  EXPECT_EQ(after.header.bytes_6c[0], 2);
  EXPECT_EQ(after.header.bytes_6c[1], 1);
  ASSERT_EQ(after.rows.size(), before.rows.size());
  for (size_t i = 0; i < after.rows.size(); ++i) {
    std::vector<Value> expected = before.rows[i];
    expected.emplace_back();
    EXPECT_EQ(after.rows[i], expected) << "row " << i;
  }
  std::optional<IndexFiles> index = FindIndex(db, "ALTNO");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->x_header.fields[0].name, "ALT_NO");
  EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
  PxView px = ReadWithPxlib(db);
  EXPECT_EQ(px.rows, 40);
  EXPECT_EQ(px.last_field, "TCNO");
  EXPECT_TRUE(px.last_all_blank);
  ASSERT_EQ(px.second.size(), 40u);
  EXPECT_EQ(px.second[39], "Personel 39");

  // The validity file lists the new field, and nothing is left behind.
  auto files = Snapshot(dir_);
  const std::string& val = files.at("personel_bilgi.val");
  EXPECT_NE(val.find(std::string("NOTLAR\0TCNO\0", 12)), std::string::npos);
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(name.find("restructure"), std::string::npos) << name;
  }

  // Adding it again is refused, in any letter case, and changes nothing.
  auto snapshot = Snapshot(dir_);
  EXPECT_THROW(AddTextColumn(db, "tcno", 15), TableError);
  EXPECT_EQ(Snapshot(dir_), snapshot);
}

TEST_F(RestructureTest, AFailureAtAnyStepLeavesTheOriginalFilesIdentical) {
  fs::path db = MakePersonnel();
  const auto original = Snapshot(dir_);

  // Count the steps of a complete run on a copy.
  fs::path copy_dir = dir_ / "copy";
  fs::create_directories(copy_dir);
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), copy_dir / e.path().filename());
  }
  int steps = 0;
  SetRestructureStepHook([&](const std::string&) { ++steps; });
  AddTextColumn(copy_dir / "PERSONEL_BILGI.DB", "SSK", 15);
  fs::remove_all(copy_dir);
  ASSERT_GT(steps, 40);  // at least one per row

  for (int fail_at = 1; fail_at <= steps; ++fail_at) {
    int step = 0;
    std::string failed_step;
    SetRestructureStepHook([&](const std::string& name) {
      if (++step == fail_at) {
        failed_step = name;
        throw std::runtime_error("injected failure");
      }
    });
    EXPECT_THROW(AddTextColumn(db, "SSK", 15), TableError) << "step " << fail_at;
    ASSERT_EQ(Snapshot(dir_), original)
        << "after a failure at step " << fail_at << " (" << failed_step << ")";
  }

  SetRestructureStepHook(nullptr);
  AddTextColumn(db, "SSK", 15);
  EXPECT_EQ(LoadTable(db).header.fields.back().name, "SSK");
  EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
}

TEST_F(RestructureTest, AnInterruptedSwapIsNeverCleanedAway) {
  fs::path db = MakePersonnel();
  fs::path old_dir = dir_ / ".PERSONEL_BILGI.DB.restructure" / "old";
  fs::create_directories(old_dir);
  // Killed during the swap: the original index moved out, its new one not in.
  fs::rename(dir_ / "PERSONEL_BILGI.PX", old_dir / "PERSONEL_BILGI.PX");
  try {
    CheckCanAddTextColumn(db);
    ADD_FAILURE();
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
  }
  EXPECT_THROW(AddTextColumn(db, "TCNO", 15), TableError);
  EXPECT_TRUE(fs::exists(old_dir / "PERSONEL_BILGI.PX"));

  // A swap that finished but whose work directory could not be removed: the
  // originals there are spare copies, and the next change goes ahead.
  fs::copy_file(old_dir / "PERSONEL_BILGI.PX", dir_ / "PERSONEL_BILGI.PX");
  EXPECT_NO_THROW(CheckCanAddTextColumn(db));
  AddTextColumn(db, "TCNO", 15);
  EXPECT_FALSE(fs::exists(dir_ / ".PERSONEL_BILGI.DB.restructure"));

  // A work directory from before the swap holds only new files: it goes.
  fs::create_directories(dir_ / ".PERSONEL_BILGI.DB.restructure");
  std::ofstream(dir_ / ".PERSONEL_BILGI.DB.restructure" / "PERSONEL_BILGI.DB") << "partial";
  AddTextColumn(db, "SSK", 15);
  EXPECT_FALSE(fs::exists(dir_ / ".PERSONEL_BILGI.DB.restructure"));
}

#ifdef LUMOEX_FILE_FAULTS
// The process ends right after one of the moves of the swap: the next
// RecoverInterruptedChange leaves either the original files exactly as they
// were or the complete new table, and no work directory.
TEST_F(RestructureTest, AChangeCutShortByTheEndOfTheProcessIsPutRight) {
  const fs::path db = MakePersonnel();
  SetFileFaultPlan({.record = true});
  AddTextColumn(db, "TCNO", 15);
  const std::vector<FileOperation> done = FileOperations();
  SetFileFaultPlan({});
  const size_t files_after = Snapshot(dir_).size();
  int renames = 0, put_back = 0;
  for (uint64_t k = 1; k <= done.size(); ++k) {
    if (done[k - 1].op != FileOp::kRename) continue;
    ++renames;
    SCOPED_TRACE(k);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakePersonnel();
    const auto original = Snapshot(dir_);  // the table's times change with each
    const pid_t child = fork();
    if (child == 0) {
      SetFileFaultPlan({.fail_at = k, .die_after = true});
      try {
        AddTextColumn(db, "TCNO", 15);
      } catch (...) {
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDiedAfterOperation) << status;
    ASSERT_TRUE(fs::exists(dir_ / ".PERSONEL_BILGI.DB.restructure"));
    RecoverInterruptedChange(db);
    const auto after = Snapshot(dir_);
    if (after == original) {
      ++put_back;
      continue;
    }
    EXPECT_EQ(after.size(), files_after);
    const LoadedTable table = LoadTable(db);
    EXPECT_EQ(table.header.fields.back().name, "TCNO");
    EXPECT_EQ(table.rows.size(), 40u);
    EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
  }
  EXPECT_GE(renames, 6);  // every file of the family, out and in
  EXPECT_GT(put_back, 0);
  EXPECT_LT(put_back, renames);
}
#endif

// The legacy upgrade as the migration runs it: look the columns up, add the
// missing ones, and the personnel handle that declares them opens.
TEST_F(RestructureTest, AlterTableThroughAQueryHandle) {
  MakePersonnel();
  Query qTest, exQQ;
  qTest.SetSQL("select * from PERSONEL_BILGI");
  qTest.SetDatabaseName(dir_);
  exQQ.SetDatabaseName(dir_);
  qTest.Open();
  EXPECT_LT(qTest.FieldDefs().IndexOf("TCNO"), 0);
  for (const char* sql : {"ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15)",
                          "ALTER TABLE PERSONEL_BILGI ADD SSK CHAR(15)"}) {
    exQQ.SetSQL(sql);
    exQQ.ExecSQL();
  }
  qTest.Close();

  Table pers;
  pers.SetDatabaseName(dir_);
  pers.SetTableName("PERSONEL_BILGI.DB");
  pers.AddField("SN", FieldKind::AutoInc);
  pers.AddField("TCNO", FieldKind::String, 15);
  pers.AddField("SSK", FieldKind::String, 15);
  pers.Open();
  EXPECT_EQ(pers.RecordCount(), 40);
  EXPECT_TRUE(pers.FieldByName("TCNO").IsNull());
  EXPECT_EQ(pers.FieldByName("SSK").AsAnsiString(), "");

  exQQ.SetSQL("ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15)");
  EXPECT_THROW(exQQ.ExecSQL(), TableError);
  exQQ.SetSQL("ALTER TABLE ../PERSONEL_BILGI ADD X CHAR(15)");
  EXPECT_THROW(exQQ.ExecSQL(), TableError);
}

}  // namespace
}  // namespace lumo
