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

extern "C" {  // the C header has no guard of its own
#include <paradox.h>
}

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tables/table_reader.h"

namespace lumo {
namespace {

std::string Corpus(const std::string& rel) { return std::string(LUMOEX_CORPUS_DIR) + "/" + rel; }

class PxDoc {
 public:
  PxDoc() : doc_(PX_new()) {}
  ~PxDoc() {
    PX_close(doc_);
    PX_delete(doc_);
  }
  pxdoc_t* get() const { return doc_; }
  void Free(void* p) const {
    if (p) doc_->free(doc_, p);
  }

 private:
  pxdoc_t* doc_;
};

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

}  // namespace
}  // namespace lumo
