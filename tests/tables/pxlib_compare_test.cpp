// Compares our reader with pxlib, an independent C reader, on every corpus
// table pxlib can read: the raw bytes of every record, in the same order, and
// the decoded value of every field that pxlib decodes without a blob file.
//
// pxlib 0.6.8 (Debian) has known faults this test steps around rather than
// reproduces: opening a real .MB aborts (so no blob file is given and only
// values kept in the record are compared), a blank long/date/time may come
// back as -2147483648 on 64-bit hosts, a bytes field whose first byte is 0
// counts as blank, and a blank number/currency/timestamp is not flagged.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tables/table/table_reader.h"
#include "tests/tables/pxdoc.h"

namespace lumo {
namespace {

std::string Corpus(const std::string& rel) { return std::string(LUMOEX_CORPUS_DIR) + "/" + rel; }

using testing::PxDoc;

// Drops a trailing point (pxlib writes "1." for no decimals) and the sign of a
// zero; returns true when the text is all digits
// (with one point and an optional leading '-').
bool CleanDecimal(std::string* s) {
  if (!s->empty() && s->back() == '.') s->pop_back();
  bool zero = s->find_first_not_of("-0.") == std::string::npos;
  if (zero && !s->empty() && (*s)[0] == '-') s->erase(0, 1);
  return s->find_first_not_of("-0123456789.") == std::string::npos;
}

struct Tally {
  int records = 0;
  int values = 0;
};

void Compare(const std::string& rel, Tally* tally) {
  SCOPED_TRACE(rel);
  const std::string path = Corpus(rel);
  PxDoc px;
  ASSERT_EQ(PX_open_file(px.get(), path.c_str()), 0) << "pxlib cannot open it";
  TableReader ours(path);
  const TableHeader& h = ours.header();
  ASSERT_EQ(PX_get_num_records(px.get()), int(h.num_records));
  ASSERT_EQ(PX_get_num_fields(px.get()), int(h.fields.size()));

  std::vector<char> buf(h.record_size);
  for (int n = 0; n < int(h.num_records); ++n) {
    SCOPED_TRACE("record " + std::to_string(n + 1));
    ASSERT_TRUE(ours.Next());
    ASSERT_NE(PX_get_record(px.get(), n, buf.data()), nullptr);
    ASSERT_EQ(std::memcmp(buf.data(), ours.record().data(), h.record_size), 0);
    ++tally->records;

    size_t offset = 0;
    for (size_t i = 0; i < h.fields.size(); ++i) {
      const FieldDesc& f = h.fields[i];
      SCOPED_TRACE(f.name);
      char* data = buf.data() + offset;
      offset += size_t(f.StoredSize());
      Value v = ours.field(i);
      ++tally->values;
      switch (f.type) {
        case FieldType::kAlpha: {
          char* s = nullptr;
          int ret = PX_get_data_alpha(px.get(), data, f.size, &s);
          if (ret <= 0) {
            EXPECT_TRUE(v.is_blank());
          } else {
            EXPECT_EQ(v.string(), std::string(s));
          }
          px.Free(s);
          break;
        }
        case FieldType::kShort: {
          short x = 0;
          if (PX_get_data_short(px.get(), data, 2, &x) <= 0) {
            EXPECT_TRUE(v.is_blank());
          } else {
            EXPECT_EQ(v.integer(), x);
          }
          break;
        }
        case FieldType::kLong:
        case FieldType::kAutoInc:
        case FieldType::kDate:
        case FieldType::kTime: {
          long x = 0;
          int ret = PX_get_data_long(px.get(), data, 4, &x);
          if (ret <= 0 || x == long(INT_MIN)) {
            EXPECT_TRUE(v.is_blank());
          } else {
            EXPECT_EQ(v.integer(), x);
          }
          break;
        }
        case FieldType::kNumber:
        case FieldType::kCurrency:
        case FieldType::kTimestamp: {
          double x = 0;
          if (PX_get_data_double(px.get(), data, 8, &x) <= 0) {
            EXPECT_TRUE(v.is_blank());
          } else {
            EXPECT_EQ(v.number(), x);
          }
          break;
        }
        case FieldType::kLogical: {
          char x = 0;
          if (PX_get_data_byte(px.get(), data, 1, &x) <= 0) {
            EXPECT_TRUE(v.is_blank());
          } else {
            EXPECT_EQ(v.logical(), x != 0);
          }
          break;
        }
        case FieldType::kBcd: {
          char* s = nullptr;
          int ret = PX_get_data_bcd(px.get(), reinterpret_cast<unsigned char*>(data), f.size, &s);
          if (ret <= 0) {
            EXPECT_TRUE(v.is_blank());
          } else {
            std::string theirs(s), mine = v.string();
            // Digits that are not decimal (seen in a 32-decimal column) are
            // read differently by both; the bytes are compared above.
            if (CleanDecimal(&theirs) && CleanDecimal(&mine)) {
              EXPECT_EQ(mine, theirs);
            }
          }
          px.Free(s);
          break;
        }
        case FieldType::kBytes: {
          char* s = nullptr;
          if (PX_get_data_bytes(px.get(), data, f.size, &s) <= 0) {
            EXPECT_TRUE(v.is_blank() || data[0] == 0);
          } else {
            EXPECT_EQ(v.string(), std::string(s, f.size));
          }
          px.Free(s);
          break;
        }
        case FieldType::kMemo:
        case FieldType::kFmtMemo:
        case FieldType::kBlob: {
          // Only values kept in the record: pxlib is given no blob file.
          BlobRef ref = ours.blob_ref(i);
          if (!ref.IsInline() || ref.length == 0) break;
          char* s = nullptr;
          int mod = 0, size = 0;
          int ret = PX_get_data_blob(px.get(), data, f.size, &mod, &size, &s);
          ASSERT_GT(ret, 0);
          EXPECT_EQ(v.string(), std::string(s, size_t(size)));
          px.Free(s);
          break;
        }
        default:
          break;  // graphic, OLE: always in the .MB in the corpus
      }
    }
  }
  EXPECT_FALSE(ours.Next());
}

TEST(PxlibComparison, EveryReadableCorpusTableAgrees) {
  const char* tables[] = {
      "areas/AREACODE.DB",   "areas/STATES.DB",   "db/AREACODE.DB",       "db/AREACODES.DB",
      "db/AREACODES.XG0",    "db/CONTACTS.DB",    "db/CUSTOMER.DB",       "db/CUSTOMER.X06",
      "db/DECIMAL.DB",       "db/GENERAL.DB",     "db/HERCULES.DB",       "db/ORDERS.DB",
      "db/ROMAN8.db",        "db/SERVER.DB",      "fields/bcd.db",        "fields/bytes.db",
      "fields/date35.db",    "fields/date4.db",   "fields/date5.db",      "fields/date7.db",
      "fields/fmemo.db",     "fields/graphic.db", "fields/graphic240.db", "fields/logical.db",
      "fields/long.db",      "fields/memo.db",    "fields/ole.db",        "fields/time.db",
      "fields/timestamp.db", "geog/County.DB",    "geog/tblAC.DB",        "geog/tblsttes.DB",
      "geog/tblZCode.XG0",   "joins/A.db",        "joins/B.db",           "joins/C.DB",
      "joins/C.X02",         "joins/C.X03",       "joins/case.db",        "joins/destination.db",
      "joins/fk4.db",        "joins/fk4.XG0",     "joins/joina.db",       "joins/joinb.db",
      "joins/origin.db",
  };
  Tally tally;
  for (const char* t : tables) Compare(t, &tally);
  // Guard against a comparison that silently compared nothing.
  EXPECT_GT(tally.records, 70000);
  EXPECT_GT(tally.values, 200000);
}

// A table pxlib writes (another writer than BDE, several blocks, blanks in
// every column) reads back with the values that were put in.
TEST(PxlibComparison, ReadsATableThatPxlibWrote) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "pxlib-written";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "yazilan.db").string();
  const int kRows = 1000;
  struct Column {
    const char* name;
    char type;
    int len;
  };
  const Column columns[] = {{"AD", pxfAlpha, 20},   {"ADET", pxfShort, 2}, {"TUTAR", pxfLong, 4},
                            {"ORAN", pxfNumber, 8}, {"TARIH", pxfDate, 4}, {"ONAY", pxfLogical, 1}};
  const int nf = 6;
  int record_size = 0;
  for (const Column& c : columns) record_size += c.len;
  {
    PxDoc px;
    pxdoc_t* doc = px.get();
    // pxlib frees the descriptors itself, so they come from its allocator.
    auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, nf * sizeof(pxfield_t), "fields"));
    for (int i = 0; i < nf; ++i) {
      fields[i].px_fname = static_cast<char*>(doc->malloc(doc, 16, "name"));
      std::strcpy(fields[i].px_fname, columns[i].name);
      fields[i].px_ftype = columns[i].type;
      fields[i].px_flen = columns[i].len;
      fields[i].px_fdc = 0;
    }
    ASSERT_EQ(PX_create_file(doc, fields, nf, path.c_str(), pxfFileTypNonIndexDB), 0);
    std::vector<char> rec(static_cast<size_t>(record_size));
    for (int n = 1; n <= kRows; ++n) {
      std::fill(rec.begin(), rec.end(), 0);  // all zeros: every field blank
      char* p = rec.data();
      std::string name = "Kay\xFDt " + std::to_string(n);
      if (n % 5) PX_put_data_alpha(doc, p, 20, name.data());
      if (n % 7) PX_put_data_short(doc, p + 20, 2, short(n % 300 - 150));
      if (n % 11) PX_put_data_long(doc, p + 22, 4, n * 1000 - 500000);
      if (n % 13) PX_put_data_double(doc, p + 26, 8, (n % 2 ? -n : n) / 8.0);
      if (n % 17) PX_put_data_long(doc, p + 34, 4, DayNumber({2020, 1, 1}) + n);
      if (n % 19) PX_put_data_byte(doc, p + 38, 1, char(n % 2));
      ASSERT_GE(PX_put_record(doc, rec.data()), 0);
    }
  }

  TableReader r(path);
  EXPECT_GT(r.header().used_blocks, 1);
  for (int n = 1; n <= kRows; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(r.Next());
    auto blank_or = [&](int every, size_t i, const Value& want) {
      Value got = r.field(i);
      if (n % every == 0) {
        EXPECT_TRUE(got.is_blank());
      } else {
        EXPECT_EQ(got, want);
      }
    };
    blank_or(5, 0, Value::String("Kay\xFDt " + std::to_string(n)));
    blank_or(7, 1, Value::Integer(n % 300 - 150));
    blank_or(11, 2, Value::Integer(n * 1000 - 500000));
    blank_or(13, 3, Value::Number((n % 2 ? -n : n) / 8.0));
    blank_or(17, 4, Value::Integer(DayNumber({2020, 1, 1}) + n));
    blank_or(19, 5, Value::Logical(n % 2 != 0));
  }
  EXPECT_FALSE(r.Next());
  fs::remove_all(dir);
}

// An alpha value as pxlib reads it: blank when its first byte is 0, whatever
// follows, else the bytes up to the first NUL.
TEST(PxlibComparison, AlphaValuesReadAsPxlibReadsThem) {
  PxDoc px;
  const FieldDesc f{"A", FieldType::kAlpha, 5, 0};
  const std::string cases[] = {
      std::string(5, '\0'),       std::string("\0QRST", 5), std::string("\0\0\0\0Z", 5),
      std::string("AB\0\0\0", 5), std::string("AB\0YZ", 5), std::string("ABCDE", 5),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    std::string copy = bytes;
    char* s = nullptr;
    const int ret = PX_get_data_alpha(px.get(), copy.data(), f.size, &s);
    const Value ours = DecodeField(f, reinterpret_cast<const uint8_t*>(bytes.data()));
    if (ret <= 0 || s == nullptr) {
      EXPECT_TRUE(ours.is_blank());
    } else {
      ASSERT_FALSE(ours.is_blank());
      EXPECT_EQ(ours.string(), std::string(s));
    }
    px.Free(s);
  }
}

}  // namespace
}  // namespace lumo
