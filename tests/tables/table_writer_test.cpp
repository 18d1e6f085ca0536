// Tables we create and fill must read back through pxlib (an independent
// reader), pass our own consistency check, and keep every index in step.
#include "tables/table/table_writer.h"

#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "platform/file_faults.h"
#include "tables/check/checker.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/table_reader.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// One row as pxlib reads it: each field rendered as text ("-" when blank).
using PxRow = std::vector<std::string>;

std::vector<PxRow> ReadWithPxlib(const fs::path& db) {
  // pxlib complains on stderr about every blob it cannot follow; quiet it.
  pxdoc_t* doc = PX_new2([](pxdoc_t*, int, const char*, void*) {}, nullptr, nullptr, nullptr);
  EXPECT_EQ(PX_open_file(doc, db.string().c_str()), 0) << db;
  // pxlib 0.6.8 as packaged aborts when given any .MB (BDE's included), so
  // blob fields are read by BlobValue below and left out here.
  std::vector<PxRow> rows;
  int n = PX_get_num_records(doc);
  int nf = PX_get_num_fields(doc);
  for (int r = 0; r < n; ++r) {
    pxval_t** vals = PX_retrieve_record(doc, r);
    EXPECT_NE(vals, nullptr) << "pxlib cannot read row " << r << " of " << db;
    if (!vals) break;
    PxRow row;
    for (int f = 0; f < nf; ++f) {
      pxval_t* v = vals[f];
      if (v->type == pxfMemoBLOb || v->type == pxfBLOb || v->type == pxfFmtMemoBLOb ||
          v->type == pxfGraphic || v->type == pxfOLE) {
        row.push_back("(blob)");
        if (!v->isnull) doc->free(doc, v->value.str.val);
      } else if (v->isnull) {
        row.push_back("-");
      } else if (v->type == pxfNumber || v->type == pxfCurrency || v->type == pxfTimestamp) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g", v->value.dval);
        row.push_back(buf);
      } else if (v->type == pxfAlpha || v->type == pxfMemoBLOb || v->type == pxfBLOb ||
                 v->type == pxfFmtMemoBLOb || v->type == pxfBytes || v->type == pxfGraphic ||
                 v->type == pxfOLE || v->type == pxfBCD) {
        row.push_back(std::string(v->value.str.val, size_t(v->value.str.len)));
        doc->free(doc, v->value.str.val);
      } else if (v->value.lval == INT32_MIN) {
        row.push_back("-");  // pxlib does not take an all-zero date or time for blank
      } else {
        row.push_back(std::to_string(v->value.lval));
      }
      doc->free(doc, v);
    }
    doc->free(doc, vals);
    rows.push_back(row);
  }
  PX_close(doc);
  PX_delete(doc);
  return rows;
}

// The values of blob field `field` by the row's first field (a long or
// autoinc key), read from the records and the .MB by hand.
std::map<int32_t, std::string> BlobValues(const fs::path& db, int field) {
  TableHeader h = LoadTableHeader(db);
  std::ifstream in(db, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream mb(FindFamily(db).blob, std::ios::binary);
  std::string m((std::istreambuf_iterator<char>(mb)), std::istreambuf_iterator<char>());
  int off = 0;
  for (int f = 0; f < field; ++f) off += h.fields[size_t(f)].StoredSize();
  const FieldDesc& fd = h.fields[size_t(field)];
  std::map<int32_t, std::string> out;
  for (size_t b = 0; b < h.file_blocks; ++b) {
    size_t at = h.header_size + b * h.BlockSize();
    int rows = (int16_t(uint8_t(data[at + 4]) | uint8_t(data[at + 5]) << 8) + h.record_size) /
               h.record_size;
    for (int r = 0; r < rows; ++r) {
      const uint8_t* rec =
          reinterpret_cast<const uint8_t*>(&data[at + 6 + size_t(r) * h.record_size]);
      int32_t k =
          int32_t((uint32_t(rec[0] ^ 0x80) << 24) | (rec[1] << 16) | (rec[2] << 8) | rec[3]);
      BlobRef ref = DecodeBlobRef(fd, rec + off);
      size_t start = ref.BlockOffset();
      if (ref.length == 0) {
        out[k] = "-";
      } else if (ref.IsInline()) {
        out[k] = ref.leader.substr(0, ref.length);
      } else if (ref.Slot() == 0xFF) {
        out[k] = m.substr(start + 9, ref.length);
      } else {
        size_t slot = start + 12 + 5 * size_t(ref.Slot());
        out[k] = m.substr(start + size_t(uint8_t(m[slot])) * 16, ref.length);
      }
    }
  }
  return out;
}

class TableWriterTest : public testing::ScratchDir {
 protected:
  // The personnel-payment shape: AutoInc key, text, memo, the "ALTNO"
  // index on a number field and a case-insensitive index on the text.
  TableLayout PaymentSpec(int block_size = 2048) {
    TableLayout s;
    s.block_size = block_size;  // sort order ANTURK, code page 1254 by default
    s.fields = {{"SN", FieldType::kAutoInc, 4},
                {"AD", FieldType::kAlpha, 30},
                {"ACIKLAMA", FieldType::kMemo, 30},
                {"ALT_NO", FieldType::kNumber, 8}};
    s.key_fields = 1;
    s.indexes = {{"ALTNO", {"ALT_NO"}, false, false}, {"", {"AD"}, true, false}};
    return s;
  }

  void ExpectSound(const fs::path& db) {
    auto findings = CheckTable(db);
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings, first: " << findings[0];
  }
};

std::string Memo(int i) {
  // Some fit the 20-byte leader, some need a shared block, some their own.
  if (i % 7 == 0) return "";
  if (i % 5 == 0) return std::string(3000 + i % 100, char('a' + i % 26));
  if (i % 3 == 0) return "kisa " + std::to_string(i);
  return "uzun aciklama satiri numara " + std::to_string(i) + std::string(size_t(i % 90), 'x');
}

// Turkish names in code page 1254, mixed case, for the case-insensitive index.
std::string Name(int i) {
  static const char* const kNames[] = {
      "\xDE"
      "ahin",
      "\xE7"
      "elik",
      "Y\xFD"
      "lmaz",
      "\xF6"
      "zt\xFC"
      "rk",
      "AYDIN",
      "ayd\xFD"
      "n",
      "\xDD"
      "nce",
      "inan",
      "Irmak",
      "\xC7"
      "ELIK"};
  return std::string(kNames[i % 10]) + " " + std::to_string(i % 13);
}

TEST_F(TableWriterTest, KeyedTableWithMemosAndIndexesReadsBackEverywhere) {
  for (int rows : {1, 60, 4000}) {
    SCOPED_TRACE(rows);
    fs::path db = dir_ / ("T" + std::to_string(rows) + ".DB");
    CreateTable(db, PaymentSpec(1024));
    std::vector<std::vector<Value>> posted;
    {
      TableWriter w(db);
      for (int i = 1; i <= rows; ++i) {
        std::string memo = Memo(i);
        posted.push_back(
            w.Insert({Value(), Value::String(Name(i)), memo.empty() ? Value() : Value::String(memo),
                      Value::Number(double(i % 11))}));
        ASSERT_EQ(posted.back()[0], Value::Integer(i));  // AutoInc hands out 1, 2, ...
      }
      EXPECT_EQ(w.header().autoinc, uint32_t(rows));
    }
    ExpectSound(db);
    auto px = ReadWithPxlib(db);
    ASSERT_EQ(px.size(), size_t(rows));
    std::sort(px.begin(), px.end(),
              [](const PxRow& a, const PxRow& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
    auto memos = BlobValues(db, 2);
    for (int i = 1; i <= rows; ++i) {
      const PxRow& r = px[size_t(i - 1)];
      EXPECT_EQ(r[0], std::to_string(i));
      EXPECT_EQ(r[1], Name(i));
      EXPECT_EQ(memos[i], Memo(i).empty() ? "-" : Memo(i));
      EXPECT_EQ(r[3], std::to_string(i % 11));
    }
    TableHeader pxh = LoadTableHeader(fs::path(db).replace_extension(".PX"));
    EXPECT_EQ(pxh.autoinc, 2u);  // as BDE's new indexes, and kept while rows arrive
    if (rows == 4000) {
      EXPECT_GE(pxh.index_levels, 2);
    }
  }
}

TEST_F(TableWriterTest, RandomKeyOrderSplitsBlocksAndGrowsTheTree) {
  // Small blocks and long keys: a deep .PX after a few thousand rows.
  TableLayout s;
  s.file_version = kVersion50;
  s.block_size = 1024;
  s.sort_order = "ascii";
  s.fields = {
      {"K", FieldType::kAlpha, 120}, {"N", FieldType::kLong, 4}, {"S", FieldType::kShort, 2}};
  s.key_fields = 2;
  s.indexes = {{"", {"S"}, false, false}};
  fs::path db = dir_ / "RANDOM.DB";
  CreateTable(db, s);
  std::vector<int> order(4000);
  for (int i = 0; i < 4000; ++i) order[size_t(i)] = i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  {
    TableWriter w(db);
    for (int i : order) {
      char key[16];
      std::snprintf(key, sizeof key, "k%05d", i / 2);
      w.Insert({Value::String(key), Value::Integer(i % 2), Value::Integer(i % 50)});
    }
    EXPECT_THROW(w.Insert({Value::String("k00010"), Value::Integer(1), Value::Integer(3)}),
                 TableError);
  }
  ExpectSound(db);
  EXPECT_TRUE(fs::exists(dir_ / "RANDOM.X03"));
  TableHeader pxh = LoadTableHeader(dir_ / "RANDOM.PX");
  EXPECT_GE(pxh.index_levels, 3);
  auto px = ReadWithPxlib(db);
  ASSERT_EQ(px.size(), 4000u);
  std::sort(px.begin(), px.end());
  for (int i = 0; i < 4000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", i / 2);
    EXPECT_EQ(px[size_t(i)][0], key);
    EXPECT_EQ(px[size_t(i)][1], std::to_string(i % 2));
  }
}

// 100 000 rows inserted out of key order into a table with a memo, a text
// and an integer secondary index: blocks split all over and every tree grows
// levels. The check passes and every row reads back with what was written,
// through pxlib (the fixed fields) and through the .MB (the memos).
TEST_F(TableWriterTest, HundredThousandRowsRoundTrip) {
  const int n = 100000;
  std::vector<int> keys(n);
  for (int i = 0; i < n; ++i) keys[size_t(i)] = i + 1;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
  auto text = [](int k) { return Name(k) + " " + std::to_string(k % 977); };
  auto memo = [](int k) { return k % 4 == 0 ? std::string() : Memo(k); };
  TableLayout s;
  s.fields = {{"NO", FieldType::kLong, 4},
              {"AD", FieldType::kAlpha, 25},
              {"ALT_NO", FieldType::kLong, 4},
              {"ACIKLAMA", FieldType::kMemo, 20}};
  s.key_fields = 1;
  s.indexes = {{"", {"AD"}, false, false}, {"ALTNO", {"ALT_NO"}, false, false}};
  fs::path db = dir_ / "BIG.DB";
  CreateTable(db, s);
  {
    TableWriter w(db);
    for (int k : keys) {
      std::string m = memo(k);
      w.Insert({Value::Integer(k), Value::String(text(k)), Value::Integer(k % 1000),
                m.empty() ? Value() : Value::String(m)});
    }
  }
  ExpectSound(db);
  EXPECT_GE(LoadTableHeader(dir_ / "BIG.PX").index_levels, 2);
  for (const auto& [x, y] : FindFamily(db).secondaries) {
    EXPECT_EQ(LoadTableHeader(x).num_records, uint32_t(n)) << x;
    EXPECT_GE(LoadTableHeader(y).index_levels, 2) << y;
  }
  auto rows = ReadWithPxlib(db);
  ASSERT_EQ(rows.size(), size_t(n));
  std::sort(rows.begin(), rows.end(),
            [](const PxRow& a, const PxRow& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
  auto memos = BlobValues(db, 3);
  ASSERT_EQ(memos.size(), size_t(n));
  for (int k = 1; k <= n; ++k) {
    ASSERT_EQ(rows[size_t(k - 1)],
              (PxRow{std::to_string(k), text(k), std::to_string(k % 1000), "(blob)"}));
    ASSERT_EQ(memos[k], memo(k).empty() ? "-" : memo(k)) << k;
  }
}

// Rows appended in key order leave every data block and every index block
// but the last full, as BDE grows a table: 3000 rows of 100 bytes in 1 KiB
// blocks are 300 full data blocks; their 10-byte index entries fill a 2 KiB
// leaf to 203 (one less than it holds) and put the other 97 in a second one,
// under one root. Split in halves they would take three leaves.
TEST_F(TableWriterTest, RowsInKeyOrderFillTheirBlocks) {
  TableLayout s;
  s.block_size = 1024;
  s.fields = {{"NO", FieldType::kLong, 4}, {"AD", FieldType::kAlpha, 96}};
  s.key_fields = 1;
  fs::path db = dir_ / "ORDERED.DB";
  CreateTable(db, s);
  {
    TableWriter w(db);
    for (int k = 1; k <= 3000; ++k) w.Insert({Value::Integer(k), Value::String("satır")});
  }
  ExpectSound(db);
  EXPECT_EQ(LoadTableHeader(db).file_blocks, 300);
  const TableHeader px = LoadTableHeader(dir_ / "ORDERED.PX");
  EXPECT_EQ(px.index_levels, 2);
  EXPECT_EQ(px.file_blocks, 3);
  EXPECT_EQ(px.num_records, 302u);  // 300 leaf entries and 2 in the root
  EXPECT_EQ(ReadWithPxlib(db).size(), 3000u);

  // A row after the last goes into the last block without a descent, and
  // only while the tree's edge holds what a descent would leave there: with
  // the root's count of its last leaf made wrong, the next row takes the
  // descent, which writes it right again (the checker counts them all).
  {
    TableWriter w(db);  // a block of its own: the last one was full
    w.Insert({Value::Integer(3001), Value::String("satır")});
  }
  {
    std::fstream f(dir_ / "ORDERED.PX", std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t last_count =
        px.header_size + uint64_t(px.index_root - 1) * px.BlockSize() + 6 + 1 * 10 + 4 + 2;
    f.seekp(std::streamoff(last_count));
    f.put(char(0x80)).put(char(5));  // 5 as a short field
  }
  EXPECT_FALSE(CheckTable(db).empty());
  {
    TableWriter w(db);
    w.Insert({Value::Integer(3002), Value::String("satır")});
    w.Insert({Value::Integer(0), Value::String("önce")});  // before the first: a split
    w.Insert({Value::Integer(3003), Value::String("satır")});
  }
  ExpectSound(db);
  EXPECT_EQ(ReadWithPxlib(db).size(), 3004u);
}

TEST_F(TableWriterTest, UnkeyedTableAppendsInOrder) {
  TableLayout s;
  s.fields = {
      {"REC_ID", FieldType::kLong, 4}, {"AD", FieldType::kAlpha, 5}, {"T", FieldType::kDate, 4}};
  fs::path db = dir_ / "ref_Lumom.DB";
  CreateTable(db, s);
  {
    TableWriter w(db);
    for (int i = 0; i < 700; ++i)
      w.Insert({Value::Integer(i),
                Value::String(std::string("abcdefgh", 8).substr(0, size_t(i % 9))),
                Value::Integer(730000 + i)});
    // Text is cut at the field size and at its first NUL.
    w.Insert({Value::Integer(-5), Value::String(std::string("ab\0cd", 5)), Value()});
    w.Insert({Value::Integer(-6), Value::String("uzunmetin"), Value()});
  }
  ExpectSound(db);
  auto px = ReadWithPxlib(db);
  ASSERT_EQ(px.size(), 702u);
  EXPECT_EQ(px[0], (PxRow{"0", "-", "730000"}));
  EXPECT_EQ(px[699][0], "699");
  EXPECT_EQ(px[700], (PxRow{"-5", "ab", "-"}));
  EXPECT_EQ(px[701], (PxRow{"-6", "uzunm", "-"}));
}

TEST_F(TableWriterTest, UpdateKeepsIndexesAndBlobsInStep) {
  fs::path db = dir_ / "PERS.DB";
  CreateTable(db, PaymentSpec());
  TableWriter w(db);
  std::vector<std::vector<Value>> rows;
  for (int i = 1; i <= 300; ++i)
    rows.push_back(w.Insert({Value(), Value::String("ad" + std::to_string(i)),
                             Value::String(std::string(100, 'm')), Value::Number(i % 4)}));
  // Change the indexed fields of some rows, the memo of others.
  for (int i = 0; i < 300; i += 3) {
    std::vector<Value> v = rows[size_t(i)];
    v[2] = Value::String(std::string(100, 'm'));
    std::vector<Value> changed = v;
    changed[1] = Value::String("yeni" + std::to_string(i));
    changed[3] = Value::Number(99);
    if (i % 2 == 0) changed[2] = Value::String(std::string(5000, 'z'));
    w.Update(v, changed);
  }
  w.Flush();  // what another program reads
  ExpectSound(db);
  auto px = ReadWithPxlib(db);
  ASSERT_EQ(px.size(), 300u);
  std::map<int, PxRow> by_key;
  for (auto& r : px) by_key[std::stoi(r[0])] = r;
  EXPECT_EQ(by_key[1][1], "yeni0");
  auto memos = BlobValues(db, 2);
  EXPECT_EQ(memos[1], std::string(5000, 'z'));
  EXPECT_EQ(by_key[1][3], "99");
  EXPECT_EQ(memos[4], std::string(100, 'm'));
  EXPECT_EQ(by_key[2][1], "ad2");
}

// Several writers of one table in one process, with a reader between them:
// each writer's rows go in beside the others' (they share the file, and a
// writer reads again what another has written since it last looked), so no
// row is lost, and the headers, the indexes and the memos stay in step.
TEST_F(TableWriterTest, InterleavedWritersOfOneTableLoseNoRow) {
  fs::path db = dir_ / "PERS.DB";
  CreateTable(db, PaymentSpec(1024));
  TableWriter a(db), b(db);
  std::vector<TableWriter*> writers = {&a, &b, &a, &a, &b};
  std::set<int> keys;
  for (int i = 0; i < 400; ++i) {
    TableWriter& w = *writers[size_t(i) % writers.size()];
    const std::vector<Value> stored =
        w.Insert({Value(), Value::String(Name(i)), Value::String(Memo(i)), Value::Number(i % 9)});
    keys.insert(int(stored[0].integer()));
    if (i % 50 == 49) {
      // A reader in the middle sees every row so far.
      TableReader r(db);
      EXPECT_EQ(r.header().num_records, uint32_t(i + 1));
    }
  }
  EXPECT_EQ(keys.size(), 400u);  // every AutoInc value handed out once
  // One writer changes a row the other wrote.
  std::vector<Value> first = {Value::Integer(2), Value::String(Name(1)), Value::String(Memo(1)),
                              Value::Number(1)};
  std::vector<Value> changed = first;
  changed[1] = Value::String("yeni");
  a.Update(first, changed);
  a.Flush();
  b.Flush();
  ExpectSound(db);
  const auto px = ReadWithPxlib(db);
  ASSERT_EQ(px.size(), 400u);
  std::map<int, PxRow> by_key;
  for (const PxRow& r : px) by_key[std::stoi(r[0])] = r;
  EXPECT_EQ(by_key.size(), 400u);
  EXPECT_EQ(by_key[2][1], "yeni");
  const auto memos = BlobValues(db, 2);
  for (int i = 0; i < 400; ++i) {
    if (Memo(i).empty()) continue;
    EXPECT_EQ(memos.at(i + 1), Memo(i)) << i;
  }
}

// Two writers of one table take turns while a reader opened on the empty
// table stays open between their rows: the three share the file's one state,
// so the reader sees every row as soon as it is posted, with its memo, and
// the header's count of them. A row refused after its first memo reached the
// blob file and its AutoInc value was handed out is taken back whole: the
// count, the AutoInc counter and the blob file are as before it, for every
// handle, and both writers go on.
TEST_F(TableWriterTest, AReaderBetweenInterleavedWritersSeesEveryRowAndTheCount) {
  fs::path db = dir_ / "PERS.DB";
  TableLayout layout = PaymentSpec(1024);
  layout.fields.push_back({"NOT", FieldType::kMemo, 20});
  CreateTable(db, layout);
  TableWriter a(db), b(db);
  TableReader r(db);
  std::map<int, std::string> posted;  // memo by AutoInc key
  auto expect_every_row = [&] {
    EXPECT_EQ(r.header().num_records, uint32_t(posted.size()));
    r.Rewind();
    std::map<int, std::string> read;
    while (r.Next()) {
      const Value memo = r.field(2);
      read[int(r.field(0).integer())] = memo.is_blank() ? std::string() : memo.string();
    }
    EXPECT_EQ(read, posted);
  };
  auto row = [](int i, Value note) {
    const std::string memo = Memo(i);
    return std::vector<Value>{Value(), Value::String(Name(i)),
                              memo.empty() ? Value() : Value::String(memo), Value::Number(i % 9),
                              note};
  };
  auto post = [&](TableWriter& w, int i) {
    const std::vector<Value> stored = w.Insert(row(i, Value()));
    posted[int(stored[0].integer())] = Memo(i);
  };
  for (int i = 0; i < 300; ++i) {
    post(i % 3 == 1 ? b : a, i);
    if (i % 25 == 24) {
      SCOPED_TRACE(i);
      expect_every_row();
    }
  }
  ASSERT_EQ(posted.size(), 300u);
  ASSERT_EQ(posted.rbegin()->first, 300);  // every AutoInc value handed out once

  a.Flush();
  const uintmax_t mb_size = fs::file_size(dir_ / "PERS.MB");
  EXPECT_THROW(b.Insert(row(5, Value::Number(1))), TableError);  // a number for a memo
  expect_every_row();
  EXPECT_EQ(a.header().autoinc, 300u);
  EXPECT_EQ(b.header().num_records, 300u);
  post(b, 300);
  post(a, 301);
  EXPECT_EQ(posted.rbegin()->first, 302);
  expect_every_row();
  a.Flush();
  b.Flush();
  ExpectSound(db);
  EXPECT_EQ(ReadWithPxlib(db).size(), 302u);
  // The refused row's memo left nothing behind: the blob file grew by the
  // block of the one memo posted after it (Memo(300); Memo(301) is blank).
  EXPECT_EQ(fs::file_size(dir_ / "PERS.MB"), mb_size + 4096);
}

TEST_F(TableWriterTest, KeyChangeMovesTheRow) {
  // A one-row counter table keyed on its counter: posting a new value
  // moves the row, and the table empties and refills along the way.
  TableLayout s;
  s.fields = {{"REC_ID", FieldType::kLong, 4}};
  s.key_fields = 1;
  fs::path db = dir_ / "ref_banka.DB";
  CreateTable(db, s);
  TableWriter w(db);
  std::vector<Value> row = w.Insert({Value::Integer(0)});
  for (int i = 1; i <= 5; ++i) row = w.Update(row, {Value::Integer(i * 10)});
  w.Flush();
  ExpectSound(db);
  EXPECT_EQ(ReadWithPxlib(db), (std::vector<PxRow>{{"50"}}));
  EXPECT_THROW(w.Update({Value::Integer(7)}, {Value::Integer(8)}), TableError);
}

TEST_F(TableWriterTest, RefusesWhatItCannotWriteFaithfully) {
  TableLayout s = PaymentSpec();
  s.sort_order = "DBWINWE0";  // a real order whose weights this engine lacks
  fs::path db = dir_ / "WE.DB";
  CreateTable(db, s);
  try {
    TableWriter w(db);
    FAIL() << "opened a table with text keys in an unknown order";
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("DBWINWE0"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("WE.DB"), std::string::npos) << e.what();
    EXPECT_EQ(e.kind(), ErrorKind::kUnknownSortOrder);
  }
  struct Case {
    const char* why;
    TableLayout layout;
  };
  std::vector<Case> bad;
  TableLayout t = PaymentSpec();
  t.sort_order = "klingon";
  bad.push_back({"unknown sort order", t});
  t = PaymentSpec();
  t.key_fields = 0;
  bad.push_back({"index on an unkeyed table", t});
  t = PaymentSpec();
  t.fields.push_back({"sn", FieldType::kLong, 4});
  bad.push_back({"duplicate field name", t});
  t = PaymentSpec();
  t.fields[1].size = 0;
  bad.push_back({"alpha without size", t});
  t = PaymentSpec();
  t.file_version = kVersion50;
  t.block_size = 16384;
  bad.push_back({"16 KiB before level 7", t});
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(bad[i].why);
    EXPECT_THROW(CreateTable(dir_ / ("B" + std::to_string(i) + ".DB"), bad[i].layout), TableError);
  }
  EXPECT_THROW(CreateTable(db, PaymentSpec()), TableError);  // exists already
}

// Deliberately damaged copies of a table we wrote: the check names each fault.
TEST_F(TableWriterTest, CheckCatchesDamage) {
  fs::path db = dir_ / "GOOD.DB";
  CreateTable(db, PaymentSpec(1024));
  {
    TableWriter w(db);
    for (int i = 1; i <= 400; ++i)
      w.Insert({Value(), Value::String("ad" + std::to_string(i)),
                Value::String(std::string(size_t(40 + i % 3000), 'q')), Value::Number(i % 9)});
  }
  ExpectSound(db);
  TableHeader h = LoadTableHeader(db);
  TableHeader xg0 = LoadTableHeader(dir_ / "GOOD.XG0");
  const uint64_t block1 = h.header_size, xblock1 = xg0.header_size;
  struct Damage {
    const char* what;
    const char* ext;
    uint64_t offset;
    uint8_t value;
    const char* finding;  // what the check must say about it
  } damages[] = {
      {"record count", ".DB", 0x06, 0x01, "GOOD.DB: blocks hold 400 rows, header says 257"},
      {"chain link", ".DB", block1 + 0, 0x00, "GOOD.DB: chain ends at block 1, header says 29"},
      {"row count of a block", ".DB", block1 + 4, 0x00, "GOOD.DB: block 1 has a bad row count"},
      {"a key byte", ".DB", block1 + 6 + 3, 0x7F, "GOOD.DB: key out of order at row 2 of block 1"},
      {"PX entry count", ".PX", 0x800 + 6 + 4 + 3, 0x01,
       "GOOD.PX: level-1 entry for block 1 counts 1 rows, the block holds 14"},
      {"PX levels", ".PX", 0x20, 0x02, "GOOD.PX: index refers to block 1 twice"},
      {"blob modification number", ".DB", block1 + 6 + 4 + 4 + 30 + 8, 0x09,
       "field \"ACIKLAMA\": leader differs from the value's first bytes"},
      {"blob slot", ".MB", 0x1000 + 12 + 5 * 63, 0x00, "blob at 4096/63: slot is free"},
      {"index hint", ".XG0", xblock1 + 6 + 8 + 4 + 1, 0x55,
       "GOOD.XG0: index rows differ from the rows derived from the table"},
      {"index sync byte", ".XG0", 0x2F, 0x42, "GOOD.XG0: index is out of date: byte 0x2F differs"},
      {"Y entry", ".YG0", 0x800 + 6 + 12 + 3, 0x09,
       "GOOD.YG0: level-1 entry for block 1 counts 9 rows, the block holds 44"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fs::path copy_dir = dir_ / "copy";
    fs::remove_all(copy_dir);
    fs::create_directories(copy_dir);
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) fs::copy_file(e.path(), copy_dir / e.path().filename());
    fs::path target = copy_dir / ("GOOD" + std::string(d.ext));
    {
      std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(d.offset));
      char c = char(d.value);
      f.write(&c, 1);
    }
    const auto findings = CheckTable(copy_dir / "GOOD.DB");
    EXPECT_TRUE(
        std::any_of(findings.begin(), findings.end(),
                    [&](const std::string& f) { return f.find(d.finding) != std::string::npos; }))
        << "expected \"" << d.finding << "\" among " << findings.size() << " findings"
        << (findings.empty() ? std::string() : ", the first: " + findings.front());
  }
}

// Words in code page 1252 whose dictionary order differs from byte order:
// accents, case, letters that sort as two, Å (an A in one order, a letter
// after Z in another), brackets.
std::string Word(int i) {
  static const char* const kWords[] = {
      "\xC9"
      "cole",
      "ecole",
      "Fabrik",
      "M\xFC"
      "ller",
      "Mueller",
      "Mulder",
      "Stra\xDF"
      "e",
      "strasse",
      "\xC5"
      "se",
      "Zoo",
      "apple",
      "Apple",
      "[x]",
      "\xE9t\xE9"};
  return kWords[i % 14];
}

// A distinct text of at most `size` bytes for row i: a word, then i.
std::string WordText(int i, int size) {
  std::string digits = std::to_string(i), w = Word(i);
  if (w.size() + digits.size() > size_t(size)) w.resize(size_t(size) - digits.size());
  return w + digits;
}

// Copies the family of corpus table `name` ("db/CUSTOMER") into `work`;
// returns the copy of the table.
fs::path CopyCorpusFamily(const std::string& name, const fs::path& work) {
  fs::path src = fs::path(LUMOEX_CORPUS_DIR) / name;
  std::string stem = src.filename().string();
  fs::create_directories(work);
  fs::path db;
  for (const auto& e : fs::directory_iterator(src.parent_path())) {
    if (e.path().stem().string() != stem) continue;
    fs::path to = work / e.path().filename();
    fs::copy_file(e.path(), to);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    std::string ext = e.path().extension().string();
    if (ext == ".db" || ext == ".DB") db = to;
  }
  return db;
}

// Rows added to copies of BDE-made keyed and indexed tables, with text keys
// in their international sort orders where the table has them.
TEST_F(TableWriterTest, InsertsIntoCopiesOfBdeTables) {
  for (const char* name :
       {"joins/C", "joins/fk4", "joins/multiple", "db/CUSTOMER", "db/AREACODES"}) {
    SCOPED_TRACE(name);
    fs::path db = CopyCorpusFamily(name, dir_ / fs::path(name).filename());
    ExpectSound(db);
    size_t before = ReadWithPxlib(db).size();
    std::multiset<std::string> inserted;  // the text fields of each new row, joined
    {
      TableWriter w(db);
      const TableHeader& h = w.header();
      for (int i = 0; i < 200; ++i) {
        std::vector<Value> v;
        std::string texts;
        for (size_t f = 0; f < h.fields.size(); ++f) {
          const FieldDesc& fd = h.fields[f];
          if (fd.type == FieldType::kLong) {
            v.push_back(Value::Integer(1000 + i * 7 + int(f)));
          } else if (fd.type == FieldType::kAlpha) {
            std::string t = WordText(i * 3 + int(f), fd.size);
            v.push_back(Value::String(t));
            texts += t + "|";
          } else {
            v.emplace_back();  // AutoInc takes the next value; the rest stay blank
          }
        }
        w.Insert(v);
        inserted.insert(texts);
      }
    }
    ExpectSound(db);
    auto rows = ReadWithPxlib(db);
    EXPECT_EQ(rows.size(), before + 200);
    const TableHeader h = LoadTableHeader(db);
    for (const PxRow& r : rows) {
      std::string texts;
      for (size_t f = 0; f < h.fields.size(); ++f)
        if (h.fields[f].type == FieldType::kAlpha) texts += r[f] + "|";
      auto it = inserted.find(texts);
      if (it != inserted.end()) inserted.erase(it);
    }
    EXPECT_TRUE(inserted.empty()) << inserted.size() << " rows pxlib did not read back";
  }
}

// A table whose sort order the engine does not know: the check does not
// judge its text key order (no false findings), and writing is refused.
TEST_F(TableWriterTest, UnknownSortOrderIsCheckedButNotWritten) {
  fs::path db = CopyCorpusFamily("db/CUSTOMER", dir_ / "we");
  {
    // Put the city index out of byte order first: É sorts with E here.
    TableWriter w(db);
    for (int i = 0; i < 30; ++i) {
      std::vector<Value> v(w.header().fields.size());
      v[5] = Value::String(WordText(i, 15));
      w.Insert(v);
    }
  }
  ExpectSound(db);
  // Relabel the family "DBWINWE0" (same length as "ANSII850", code 0x40).
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    if (e.path().extension() == ".MB") continue;
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    f.read(head.data(), std::streamsize(head.size()));
    f.clear();
    f.seekp(0x29);
    f.put(char(0x40));
    size_t at = head.find(std::string("ANSII850\0", 9));
    if (at != std::string::npos) {
      f.seekp(std::streamoff(at));
      f.write("DBWINWE0", 8);
    }
  }
  EXPECT_EQ(LoadTableHeader(db).sort_order_id, "DBWINWE0");
  ExpectSound(db);
  try {
    TableWriter w(db);
    FAIL() << "opened a table with a text index in an unknown order";
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("DBWINWE0"), std::string::npos) << e.what();
    EXPECT_EQ(e.kind(), ErrorKind::kUnknownSortOrder);
  }
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// BDE's own tables: silent on the sound ones, and the copies known to be cut
// short (or missing their .PX) are reported. Silence also means our
// re-derivation of every .PX entry and every secondary index row (contents
// and Blk Num hints) agrees with what BDE wrote.
#ifdef LUMOEX_FILE_FAULTS
// A row whose writing fails at any of its file operations (a page read
// while its index entries go in, after the table's block has changed) is
// taken back whole: written out afterwards, the table is the one before it.
TEST_F(TableWriterTest, ARowThatFailsHalfWayIsTakenBackWhole) {
  const fs::path pristine = dir_ / "pristine";
  fs::create_directories(pristine);
  CreateTable(pristine / "T.DB", PaymentSpec(1024));
  {
    TableWriter w(pristine / "T.DB");
    for (int i = 0; i < 150; ++i)
      w.Insert({Value(), Value::String(Name(i)), Value::String(Memo(i)), Value::Number(i % 17)});
  }
  const std::vector<Value> row = {Value(), Value::String(Name(7)), Value::String(Memo(5)),
                                  Value::Number(3)};
  auto fresh = [&] {
    const fs::path dir = dir_ / "copy";
    fs::remove_all(dir);
    fs::copy(pristine, dir);
    return dir / "T.DB";
  };
  uint64_t operations = 0;
  {
    TableWriter w(fresh());
    SetFileFaultPlan({});
    w.Insert(row);
    operations = FileOperationCount();
    SetFileFaultPlan({});
  }
  ASSERT_GT(operations, 3u);
  for (uint64_t k = 1; k <= operations; ++k) {
    SCOPED_TRACE(k);
    const fs::path db = fresh();
    {
      TableWriter w(db);
      SetFileFaultPlan({k, std::errc::io_error});
      EXPECT_THROW(w.Insert(row), TableError);
      SetFileFaultPlan({});
      w.Flush();
    }
    ExpectSound(db);
    EXPECT_EQ(TableReader(db).header().num_records, 150u);
  }
}
#endif

#ifdef LUMOEX_FILE_FAULTS
// A row that fails after rows the file's header has not reached the file for
// yet (it is kept in memory until a write-out) puts the header back as those
// rows left it: a fault at each file operation of a row that reads pages the
// cache let go of.
TEST_F(TableWriterTest, ARowThatFailsAfterRowsNotWrittenOutLeavesThemCounted) {
  TableLayout s;
  s.block_size = 1024;
  s.fields = {{"NO", FieldType::kLong, 4}, {"AD", FieldType::kAlpha, 96}};
  s.key_fields = 1;
  s.indexes = {{"AD", {"AD"}, true, false}};
  const fs::path pristine = dir_ / "pristine";
  fs::create_directories(pristine);
  CreateTable(pristine / "T.DB", s);
  {
    TableWriter w(pristine / "T.DB");
    for (int k = 0; k < 3000; k += 2) w.Insert({Value::Integer(k), Value::String(Name(k))});
  }
  const fs::path big = dir_ / "BIG.DB";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string mib(1 << 20, 'x');
    for (size_t i = 0; i <= SharedFile::kCacheBytes >> 20; ++i) out << mib;
  }
  auto forget_pages = [&] {  // reading more than the cache holds lets every clean page go
    BlockFile other(big, SharedFile::Access::kRead);
    std::string page(1 << 20, '\0');
    for (uint64_t at = 0; at + page.size() <= fs::file_size(big); at += page.size())
      other.ReadAt(at, page.data(), page.size());
  };
  auto run = [&](uint64_t fail_at) {
    const fs::path dir = dir_ / "copy";
    fs::remove_all(dir);
    fs::copy(pristine, dir);
    const fs::path db = dir / "T.DB";
    uint64_t operations = 0;
    {
      TableWriter w(db);
      w.Insert({Value::Integer(5000), Value::String("son")});  // after the last: the header waits
      if (fail_at == 0) {
        // What the file's first bytes say, read through the file, is the header as it is.
        uint8_t head[0x800];  // the header, as CreateTable makes it
        SharedFile::Open(db, SharedFile::Access::kRead)->ReadAt(0, head, sizeof head);
        EXPECT_EQ(ParseTableHeader(db.string(), head).num_records, 1501u);
      }
      forget_pages();
      SetFileFaultPlan({fail_at, std::errc::io_error});
      if (fail_at == 0) {
        w.Insert({Value::Integer(1501), Value::String("orta")});  // in the middle
      } else {
        EXPECT_THROW(w.Insert({Value::Integer(1501), Value::String("orta")}), TableError);
      }
      operations = FileOperationCount();
      SetFileFaultPlan({});
      EXPECT_EQ(w.header().num_records, fail_at == 0 ? 1502u : 1501u);
      w.Flush();
    }
    ExpectSound(db);
    EXPECT_EQ(ReadWithPxlib(db).size(), fail_at == 0 ? 1502u : 1501u);
    return operations;
  };
  const uint64_t operations = run(0);
  ASSERT_GT(operations, 1u);
  for (uint64_t k = 1; k <= operations; ++k) {
    SCOPED_TRACE(k);
    run(k);
  }
}

// Rows held in the cache reach the file when the held bytes pass their
// bound, after a row's change is committed: when that write-out fails, the
// error is the row's, yet the row is in, with the header that counts it.
TEST_F(TableWriterTest, ARowWhoseWriteOutFailsIsInAndCounted) {
  const fs::path db = dir_ / "T.DB";
  CreateTable(db, PaymentSpec(4096));
  uint32_t rows = 0;
  {
    TableWriter w(db);
    w.Insert({Value(), Value::String(Name(0)), Value::String(Memo(1)), Value::Number(0)});
    ++rows;
    // The first file operation from here on is the first write-out.
    SetFileFaultPlan({1, std::errc::no_space_on_device});
    bool failed = false;
    while (!failed && rows < 500000) {
      try {
        w.Insert({Value(), Value::String(Name(int(rows))), Value::String(Memo(int(rows))),
                  Value::Number(rows % 17)});
      } catch (const TableError&) {
        failed = true;
      }
      ++rows;
    }
    SetFileFaultPlan({});
    ASSERT_TRUE(failed);
    EXPECT_EQ(w.header().num_records, rows);
    w.Flush();
  }
  ExpectSound(db);
  EXPECT_EQ(TableReader(db).header().num_records, rows);
}
#endif  // LUMOEX_FILE_FAULTS

TEST(CheckCorpusTest, SilentOnSoundTablesReportsDamagedOnes) {
  const std::filesystem::path corpus = LUMOEX_CORPUS_DIR;
  const std::set<std::string> damaged = {"areas/ZIPCODES.DB", "db/AREACODE.DB", "areas/STATES.DB"};
  int checked = 0;
  for (const auto& dir : std::filesystem::directory_iterator(corpus)) {
    if (!dir.is_directory()) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string ext = e.path().extension().string();
      if (ext != ".DB" && ext != ".db") continue;
      std::string rel = dir.path().filename().string() + "/" + e.path().filename().string();
      SCOPED_TRACE(rel);
      auto findings = CheckTable(e.path());
      if (damaged.count(rel)) {
        EXPECT_FALSE(findings.empty());
      } else {
        EXPECT_TRUE(findings.empty()) << findings[0];
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace lumo
