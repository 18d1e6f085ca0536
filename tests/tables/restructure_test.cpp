#include "tables/table/restructure.h"

#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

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
  fs::path MakePersonnel(const fs::path& where = {}) {
    const fs::path home = where.empty() ? dir_ : where;
    TableLayout layout;
    layout.fields = {Col("SN", FieldType::kAutoInc, 4), Col("ADI_SOYADI", FieldType::kAlpha, 100),
                     Col("ALT_NO", FieldType::kNumber, 8), Col("NOTLAR", FieldType::kMemo, 20)};
    layout.key_fields = 1;
    layout.indexes = {IndexLayout{"ALTNO", {"ALT_NO"}, true, false}};
    fs::path db = home / "PERSONEL_BILGI.DB";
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
    WriteValidity(home / "personel_bilgi.val", {"SN", "ADI_SOYADI", "ALT_NO", "NOTLAR"});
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

// Runs `run` in a child process that ends right after its k-th operation;
// true when it did end there.
bool DieAfter(uint64_t k, const std::function<void()>& run) {
  const pid_t child = fork();
  if (child == 0) {
    SetFileFaultPlan({.fail_at = k, .die_after = true});
    try {
      run();
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kDiedAfterOperation;
}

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
    ASSERT_TRUE(DieAfter(k, [&] { AddTextColumn(db, "TCNO", 15); }));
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

// The table is a link the technician set up to a file on another disk: a
// change cut short before its first move, or after any of them, is put right
// as well, the link read through and moved as itself (never what it leads
// to), and it is still the link when the originals go back.
TEST_F(RestructureTest, AChangeOfALinkedTableCutShortIsPutRight) {
  const fs::path site = dir_ / "site", elsewhere = dir_ / "elsewhere";
  const fs::path db = site / "PERSONEL_BILGI.DB";
  auto make = [&] {
    fs::remove_all(site);
    fs::remove_all(elsewhere);
    fs::create_directories(site);
    fs::create_directories(elsewhere);
    MakePersonnel(site);
    fs::rename(db, elsewhere / "PERSONEL_BILGI.DB");
    fs::create_symlink(elsewhere / "PERSONEL_BILGI.DB", db);
  };
  make();
  SetFileFaultPlan({.record = true});
  AddTextColumn(db, "TCNO", 15);
  const std::vector<FileOperation> done = FileOperations();
  SetFileFaultPlan({});
  std::vector<uint64_t> cuts;
  for (uint64_t k = 1; k <= done.size(); ++k) {
    if (done[k - 1].op != FileOp::kRename) continue;
    if (cuts.empty()) cuts.push_back(k - 1);  // the manifest on the disk, nothing moved
    cuts.push_back(k);
  }
  ASSERT_GE(cuts.size(), 7u);
  int put_back = 0;
  for (const uint64_t k : cuts) {
    SCOPED_TRACE(k);
    make();
    const auto original = Snapshot(site);
    ASSERT_TRUE(DieAfter(k, [&] { AddTextColumn(db, "TCNO", 15); }));
    ASSERT_NO_THROW(RecoverInterruptedChange(db));
    EXPECT_FALSE(fs::exists(site / ".PERSONEL_BILGI.DB.restructure"));
    if (Snapshot(site) == original) {
      EXPECT_TRUE(fs::is_symlink(db));
      ++put_back;
      continue;
    }
    const LoadedTable table = LoadTable(db);
    EXPECT_EQ(table.header.fields.back().name, "TCNO");
    EXPECT_EQ(table.rows.size(), 40u);
    EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
  }
  EXPECT_GT(put_back, 0);
  EXPECT_LT(put_back, int(cuts.size()));
}

// Whether pxlib reads the table's .PX as a primary index whose entries count
// every row of the table. pxlib frees neither the entries it reads nor their
// keys.
bool PxlibCountsEveryRowInTheIndex(const fs::path& db) {
  auto quiet = [](pxdoc_t*, int, const char*, void*) {};
  pxdoc_t* index = PX_new2(quiet, nullptr, nullptr, nullptr);
  fs::path px = db;
  px.replace_extension(".PX");
  int counted = -1;
  if (PX_open_file(index, px.string().c_str()) == 0 && PX_read_primary_index(index) == 0) {
    counted = 0;
    auto* entries = static_cast<pxpindex_t*>(index->px_data);
    for (int i = 0; i < index->px_datalen; ++i) {
      if (entries[i].level == 1) counted += entries[i].numrecords;
      index->free(index, entries[i].data);
    }
    index->free(index, entries);
    index->px_data = nullptr;
  }
  PX_close(index);
  PX_delete(index);
  return counted == ReadWithPxlib(db).rows;
}

// The disk as a power cut may leave it in the middle of a change (in the
// manner of ALICE): the process ends right after one of its operations, as
// if the power failed there, and that operation is then taken as the disk
// may have kept it. Every operation before it was flushed by the swap before
// the next began, so it is the only one in doubt.
class RestructurePowerCut : public RestructureTest {
 protected:
  using Files = std::map<std::string, std::string>;

  fs::path Site() const { return dir_ / "site"; }
  fs::path Table() const { return Site() / "PERSONEL_BILGI.DB"; }
  fs::path Work() const { return Site() / ".PERSONEL_BILGI.DB.restructure"; }
  void Change() const { AddTextColumn(Table(), "TCNO", 15); }
  void Recover() const { RecoverInterruptedChange(Table()); }

  // A fresh personnel table in Site(); its files.
  Files FreshSite() {
    fs::remove_all(Site());
    fs::create_directories(Site());
    MakePersonnel(Site());
    return Snapshot(Site());
  }

  // The rows a complete change leaves, from a table of its own.
  void MakeReference() {
    const fs::path reference = dir_ / "reference";
    fs::create_directories(reference);
    AddTextColumn(MakePersonnel(reference), "TCNO", 15);
    expected_rows_ = LoadTable(reference / "PERSONEL_BILGI.DB").rows;
    fs::remove_all(reference);
  }

  // The file operations of `run` on Site() as it is.
  static std::vector<FileOperation> Record(const std::function<void()>& run) {
    SetFileFaultPlan({.record = true});
    run();
    std::vector<FileOperation> done = FileOperations();
    SetFileFaultPlan({});
    return done;
  }

  // The 1-based number of the first operation `is` picks; 0 when none does.
  static uint64_t Find(const std::vector<FileOperation>& done,
                       const std::function<bool(const FileOperation&)>& is) {
    for (size_t i = 0; i < done.size(); ++i) {
      if (is(done[i])) return i + 1;
    }
    return 0;
  }

  // Whether a death right after `o` leaves a state of its own: opens and
  // reads change nothing, and neither does a flush as long as the power
  // stays on (the cuts of the operation before it stand for its loss).
  static bool ChangesTheDisk(const FileOperation& o) {
    return o.op != FileOp::kOpen && o.op != FileOp::kRead && o.op != FileOp::kSync;
  }

  // How the disk may have kept `o`, the last operation before the power cut,
  // made on `state`, a copy of Site(): as it was made; a rename lost with the
  // flush of its directories, or torn on a file system without a journal
  // (the file under both names, under neither); a write cut short; a
  // directory's removal kept for what it held but not for itself.
  struct Cut {
    std::string what;
    std::function<void(const fs::path& state)> apply;
  };
  std::vector<Cut> CutsOf(const FileOperation& o) const {
    auto in = [this](const fs::path& state, const fs::path& p) {
      return state / p.lexically_relative(Site());
    };
    std::vector<Cut> cuts = {{"made", [](const fs::path&) {}}};
    if (o.op == FileOp::kRename) {
      cuts.push_back({"lost with its directories' flush",
                      [=](const fs::path& s) { fs::rename(in(s, o.to), in(s, o.path)); }});
      cuts.push_back({"torn, under both names",
                      [=](const fs::path& s) { fs::copy_file(in(s, o.to), in(s, o.path)); }});
      cuts.push_back(
          {"torn, under neither name", [=](const fs::path& s) { fs::remove(in(s, o.to)); }});
    }
    if (o.op == FileOp::kWrite) {
      cuts.push_back({"cut short", [=](const fs::path& s) {
                        fs::resize_file(in(s, o.path), fs::file_size(in(s, o.path)) / 2);
                      }});
    }
    const std::string name = o.path.filename().string();
    if (o.op == FileOp::kRemove && (o.path == Work() || name == "old" || name == "new")) {
      cuts.push_back({"the directory itself left",
                      [=](const fs::path& s) { fs::create_directories(in(s, o.path)); }});
    }
    return cuts;
  }

  // A copy of what Site() holds, in a directory of its own, with `cut` made
  // on it.
  fs::path StateAfter(const fs::path& name, const Cut& cut) const {
    const fs::path state = dir_ / name;
    fs::remove_all(state);
    fs::copy(Site(), state, fs::copy_options::recursive);
    cut.apply(state);
    return state;
  }

  // What the recovery left in `state`: the original files exactly
  // ("original"), or the complete new table and nothing else ("new").
  std::string Outcome(const fs::path& state, const Files& original) const {
    const Files after = Snapshot(state);
    if (after == original) return "original";
    std::vector<std::string> names, family;
    for (const auto& [name, bytes] : after) names.push_back(name);
    for (const auto& [name, bytes] : original) family.push_back(name);
    EXPECT_EQ(names, family) << "the new table takes the names of the old, and no more";
    const fs::path db = state / "PERSONEL_BILGI.DB";
    if (!fs::exists(db) || !fs::exists(state / "PERSONEL_BILGI.PX")) {
      ADD_FAILURE() << "neither the original table nor the new one is whole";
      return "lost";
    }
    const LoadedTable table = LoadTable(db);
    EXPECT_EQ(table.header.fields.back().name, "TCNO");
    EXPECT_EQ(table.rows, expected_rows_);
    EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
    EXPECT_TRUE(PxlibCountsEveryRowInTheIndex(db));
    const PxView px = ReadWithPxlib(db);
    EXPECT_EQ(px.rows, 40);
    EXPECT_EQ(px.last_field, "TCNO");
    return "new";
  }

  std::vector<std::vector<Value>> expected_rows_;
};

// Every rename of `done` on the disk before the next operation that changes
// anything: both its directories flushed, the one the file went to first
// (a power cut in between then leaves the file under both names).
void ExpectEveryMoveFlushedBeforeTheNext(const std::vector<FileOperation>& done) {
  int moves = 0;
  for (size_t i = 0; i < done.size(); ++i) {
    if (done[i].op != FileOp::kRename) continue;
    ++moves;
    std::vector<fs::path> expected = {done[i].to.parent_path()};
    if (done[i].path.parent_path() != done[i].to.parent_path())
      expected.push_back(done[i].path.parent_path());
    std::vector<fs::path> flushed;
    for (size_t j = i + 1; j < done.size() && flushed.size() < expected.size(); ++j) {
      if (done[j].op == FileOp::kOpen || done[j].op == FileOp::kRead) continue;
      if (done[j].op != FileOp::kSync) break;
      flushed.push_back(done[j].path);
    }
    EXPECT_EQ(flushed, expected) << "after " << done[i].path << " -> " << done[i].to;
  }
  EXPECT_GT(moves, 0);
}

// The disk's view of the swap, as the ledger of the fault seam keeps it:
// before each move nothing the change wrote or moved waits for a flush, and
// each move of the swap and of a recovery is flushed before the next step.
TEST_F(RestructurePowerCut, EveryMoveWaitsForTheDisk) {
  FreshSite();
  ForgetUnsyncedChanges();
  int moves = 0;
  SetRestructureStepHook([&](const std::string& step) {
    if (step != "move old file" && step != "move new file") return;
    ++moves;
    EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{}) << "before move " << moves;
  });
  const std::vector<FileOperation> done = Record([&] { Change(); });
  SetRestructureStepHook(nullptr);
  EXPECT_EQ(moves, 12);
  ExpectEveryMoveFlushedBeforeTheNext(done);

  // A recovery each way, moving the files and copying those of the one
  // family left whole.
  struct Start {
    std::function<bool(const FileOperation&)> at;
    bool lose;  // the move torn with neither name left
  } starts[] = {
      {[&](const FileOperation& o) { return o.op == FileOp::kRename && o.path == Table(); }, false},
      {[&](const FileOperation& o) { return o.op == FileOp::kRename && o.path == Table(); }, true},
      {[&](const FileOperation& o) {
         return o.op == FileOp::kRename && o.to == Site() / "PERSONEL_BILGI.PX";
       },
       false},
      {[&](const FileOperation& o) {
         return o.op == FileOp::kRename && o.to == Site() / "PERSONEL_BILGI.PX";
       },
       true},
  };
  for (const Start& start : starts) {
    const uint64_t k = Find(done, start.at);
    ASSERT_GT(k, 0u);
    FreshSite();
    ASSERT_TRUE(DieAfter(k, [&] { Change(); }));
    if (start.lose) fs::remove(done[k - 1].to);
    ExpectEveryMoveFlushedBeforeTheNext(Record([&] { Recover(); }));
  }
}

// The move of the new .DB into place lost, while the removals in old/ that
// came after it reached the disk: an earlier build took old/ empty for a
// change cut short before its swap and removed the work directory, which
// held the only copy of the table.
TEST_F(RestructurePowerCut, TheNewTableLostOnItsWayIsFinishedNotCleanedAway) {
  MakeReference();
  FreshSite();
  const std::vector<FileOperation> done = Record([&] { Change(); });
  const uint64_t k = Find(
      done, [&](const FileOperation& o) { return o.op == FileOp::kRename && o.to == Table(); });
  ASSERT_GT(k, 0u);
  const FileOperation placing = done[k - 1];

  const Files original = FreshSite();
  ASSERT_TRUE(DieAfter(k, [&] { Change(); }));
  fs::rename(placing.to, placing.path);
  for (const auto& e : fs::directory_iterator(Work() / "old")) fs::remove(e.path());
  const fs::path before_recovery = dir_ / "before_recovery";
  fs::copy(Site(), before_recovery, fs::copy_options::recursive);
  Recover();
  EXPECT_EQ(Outcome(Site(), original), "new");

  // The same layout as that build left it, without a manifest: nothing tells
  // the copies apart, so nothing is removed, and a person is asked to look.
  fs::remove_all(Site());
  fs::rename(before_recovery, Site());
  fs::remove(Work() / "manifest");
  fs::rename(Work() / "new" / "PERSONEL_BILGI.DB", Work() / "PERSONEL_BILGI.DB");
  fs::remove_all(Work() / "new");
  const Files left = Snapshot(Site());
  try {
    Recover();
    ADD_FAILURE() << "recovered";
  } catch (const TableError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInterruptedChange) << e.what();
    EXPECT_EQ(e.names(), std::vector<std::string>{PathToUtf8(Work() / "old")});
  }
  EXPECT_EQ(Snapshot(Site()), left);
}

// The move of the new .PX into place lost, or torn with neither name left:
// an earlier build then lost the new .PX with the work directory and said
// the run had completed, leaving a keyed table without its primary index.
TEST_F(RestructurePowerCut, TheNewIndexLostOnItsWayLeavesNoTableWithoutOne) {
  MakeReference();
  FreshSite();
  const std::vector<FileOperation> done = Record([&] { Change(); });
  const fs::path px = Site() / "PERSONEL_BILGI.PX";
  const uint64_t k =
      Find(done, [&](const FileOperation& o) { return o.op == FileOp::kRename && o.to == px; });
  ASSERT_GT(k, 0u);
  const std::vector<Cut> cuts = CutsOf(done[k - 1]);
  std::set<std::string> outcomes;
  for (const Cut& cut : cuts) {
    if (cut.what == "made" || cut.what == "torn, under both names") continue;
    SCOPED_TRACE(cut.what);
    const Files original = FreshSite();
    ASSERT_TRUE(DieAfter(k, [&] { Change(); }));
    cut.apply(Site());
    // Even now the table's directory holds no table without its index: the
    // .DB moves in last.
    EXPECT_FALSE(fs::exists(Table()));
    Recover();
    outcomes.insert(Outcome(Site(), original));
    EXPECT_TRUE(fs::exists(px));
    EXPECT_TRUE(PxlibCountsEveryRowInTheIndex(Table()));
  }
  // Lost, the rest follows; gone, the originals go back.
  EXPECT_EQ(outcomes, (std::set<std::string>{"new", "original"}));
}

// The move of the original .DB into old/ lost while the .PX's reached the
// disk: an earlier build refused the next run until a person put the .PX
// back.
TEST_F(RestructurePowerCut, TheTableLeftBesideItsMovedIndexNeedsNobody) {
  MakeReference();
  FreshSite();
  const std::vector<FileOperation> done = Record([&] { Change(); });
  const uint64_t k = Find(done, [&](const FileOperation& o) {
    return o.op == FileOp::kRename && o.path == Site() / "PERSONEL_BILGI.PX";
  });
  ASSERT_GT(k, 0u);
  const Files original = FreshSite();
  ASSERT_TRUE(DieAfter(k, [&] { Change(); }));
  fs::rename(Work() / "old" / "PERSONEL_BILGI.DB", Table());
  EXPECT_NO_THROW(CheckCanAddTextColumn(Table()));
  Recover();
  EXPECT_EQ(Snapshot(Site()), original);
  Change();
  EXPECT_EQ(Outcome(Site(), original), "new");
}

// A power cut after any operation of the swap, from its manifest to the
// removal of the work directory, with that operation kept in each way the
// disk may keep it: the recovery leaves the original files exactly or the
// complete new table, and never refuses (a whole copy is always there).
TEST_F(RestructurePowerCut, AtAnyStepOfTheSwapTheRecoveryLeavesAWholeTable) {
  MakeReference();
  FreshSite();
  const std::vector<FileOperation> done = Record([&] { Change(); });
  const uint64_t first =
      Find(done, [](const FileOperation& o) { return o.path.filename() == "manifest"; });
  ASSERT_GT(first, 0u);
  std::map<std::string, int> outcomes;
  int renames = 0, states = 0;
  for (uint64_t k = first; k <= done.size(); ++k) {
    const FileOperation& o = done[k - 1];
    if (!ChangesTheDisk(o)) continue;
    renames += o.op == FileOp::kRename;
    const Files original = FreshSite();
    ASSERT_TRUE(DieAfter(k, [&] { Change(); })) << k;
    for (const Cut& cut : CutsOf(o)) {
      SCOPED_TRACE("after " + std::string(FileOpName(o.op)) + " " + o.path.string() + " -> " +
                   o.to.string() + ", " + cut.what);
      const fs::path state = StateAfter("state", cut);
      ++states;
      try {
        RecoverInterruptedChange(state / "PERSONEL_BILGI.DB");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      ++outcomes[Outcome(state, original)];
    }
  }
  EXPECT_EQ(renames, 12);  // six files out, six in
  EXPECT_GT(outcomes["original"], 0);
  EXPECT_GT(outcomes["new"], 0);
  EXPECT_EQ(outcomes["original"] + outcomes["new"], states);
}

// The recovery cut short in its turn, after any of its operations and in
// each way the disk may keep it, from states that send it each way: the next
// recovery still leaves the original files or the complete new table.
TEST_F(RestructurePowerCut, ARecoveryCutShortIsPutRightByTheNext) {
  MakeReference();
  FreshSite();
  const std::vector<FileOperation> change = Record([&] { Change(); });
  struct Start {
    const char* what;
    std::function<bool(const FileOperation&)> at;
    const char* cut;
  } starts[] = {
      {"the .DB's move aside torn, under neither name (forward)",
       [&](const FileOperation& o) { return o.op == FileOp::kRename && o.path == Table(); },
       "torn, under neither name"},
      {"the first new file's move in torn, under neither name (back)",
       [&](const FileOperation& o) {
         return o.op == FileOp::kRename && o.to.parent_path() == Site();
       },
       "torn, under neither name"},
      {"the .PX's move in under both names (forward)",
       [&](const FileOperation& o) {
         return o.op == FileOp::kRename && o.to == Site() / "PERSONEL_BILGI.PX";
       },
       "torn, under both names"},
  };
  std::set<std::string> outcomes;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    const uint64_t k = Find(change, start.at);
    ASSERT_GT(k, 0u);
    const Files original = FreshSite();
    ASSERT_TRUE(DieAfter(k, [&] { Change(); }));
    for (const Cut& cut : CutsOf(change[k - 1])) {
      if (cut.what == start.cut) cut.apply(Site());
    }
    const fs::path left = dir_ / "left";
    fs::remove_all(left);
    fs::copy(Site(), left, fs::copy_options::recursive);
    auto restore = [&] {
      fs::remove_all(Site());
      fs::copy(left, Site(), fs::copy_options::recursive);
    };
    const std::vector<FileOperation> recovery = Record([&] { Recover(); });
    ASSERT_GT(recovery.size(), 0u);
    for (uint64_t r = 1; r <= recovery.size(); ++r) {
      const FileOperation& o = recovery[r - 1];
      if (!ChangesTheDisk(o)) continue;
      restore();
      ASSERT_TRUE(DieAfter(r, [&] { Recover(); })) << r;
      for (const Cut& cut : CutsOf(o)) {
        SCOPED_TRACE("after " + std::string(FileOpName(o.op)) + " " + o.path.string() + " -> " +
                     o.to.string() + ", " + cut.what);
        const fs::path state = StateAfter("state", cut);
        try {
          RecoverInterruptedChange(state / "PERSONEL_BILGI.DB");
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          continue;
        }
        outcomes.insert(Outcome(state, original));
      }
    }
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"new", "original"}));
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
