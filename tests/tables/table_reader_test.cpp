/*
 * Reads real tables from the corpus directory, plus damaged copies of them, and compares what
 * comes out with known values or known error texts. Most tests go through ReadAll, which opens a
 * TableReader, steps it with Next and decodes the fields of the current record, so a fault in the
 * header, the block chain or a blob surfaces in that one call. ErrorOf turns a thrown TableError
 * into text that the tests search for a file name and a reason. Tests that change bytes work on
 * copies in a scratch directory, and the corpus files themselves are only read.
 */
#include "tables/table/table_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tables/storage/error.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"
#include "users/md5.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

fs::path Corpus(const std::string& rel) { return fs::path(LUMOEX_CORPUS_DIR) / rel; }

// Every record of a table, every field decoded.
std::vector<std::vector<Value>> ReadAll(const fs::path& p) {
  // Opening checks the header. The first record is reached by the first Next, so field must not be
  // asked for before it.
  TableReader r(p);
  std::vector<std::vector<Value>> rows;
  while (r.Next()) {
    std::vector<Value> row;
    // Decoding a blob field may go to the .MB file, so a bad blob address makes ReadAll throw even
    // when the block chain is sound.
    for (size_t i = 0; i < r.header().fields.size(); ++i) row.push_back(r.field(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Other exception types pass through and fail the test. When f succeeds, the returned text
// contains none of the expected reasons, so a missing error fails the search as well.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TableError& e) {
    return e.what();
  }
  return "(no error)";
}

// ReadAll also decodes the fields, so a right count means that no value was refused on the way.
// Secondary index files (.X06, .XG0 and the like) are read as tables too: AREACODES.XG0 holds 370
// records, as many as AREACODES.DB. A table with 0 records must end at the first Next without an
// error.
TEST(TableReader, ReadsEveryCorpusTable) {
  struct Case {
    const char* file;
    size_t records;
  };
  const Case cases[] = {
      {"areas/AREACODE.DB", 239},
      {"areas/STATES.DB", 53},
      {"db/AREACODE.DB", 135},
      {"db/AREACODES.DB", 370},
      {"db/AREACODES.XG0", 370},
      {"db/CONTACTS.DB", 55},
      {"db/CUSTOMER.DB", 20},
      {"db/CUSTOMER.X06", 20},
      {"db/DECIMAL.DB", 9},
      {"db/GENERAL.DB", 3},
      {"db/HERCULES.DB", 20},
      {"db/ORDERS.DB", 224},
      {"db/ROMAN8.db", 1},
      {"db/SERVER.DB", 4},
      {"fields/bcd.db", 3},
      {"fields/bytes.db", 1},
      {"fields/date35.db", 3},
      {"fields/date4.db", 3},
      {"fields/date5.db", 3},
      {"fields/date7.db", 5},
      {"fields/fmemo.db", 2},
      {"fields/graphic.db", 3},
      {"fields/graphic240.db", 1},
      {"fields/logical.db", 4},
      {"fields/long.db", 3},
      {"fields/memo.db", 2},
      {"fields/ole.db", 1},
      {"fields/time.db", 3},
      {"fields/timestamp.db", 2},
      {"geog/County.DB", 3218},
      {"geog/tblAC.DB", 220},
      {"geog/tblsttes.DB", 58},
      {"geog/tblZCode.XG0", 73490},
      {"joins/A.db", 3},
      {"joins/C.DB", 3},
      {"joins/C.X02", 3},
      {"joins/case.db", 1},
      {"joins/case.x01", 0},
      {"joins/fk1.db", 0},
      {"joins/fk4.db", 2},
      {"joins/fk4.XG0", 2},
      {"joins/indexed.db", 0},
      {"joins/indexed.xg0", 0},
      {"joins/joina.db", 3},
      {"joins/multiple.db", 0},
      {"joins/paradox-ascii.db", 0},
      {"joins/two.db", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ReadAll(Corpus(c.file)).size(), c.records);
  }
}

// Rows and fields are indexed from 0 in record order, so cust[19] is the last of 20 customers and
// states[52] the last of 53 states.
TEST(TableReader, ValuesOfEveryFieldType) {
  auto cust = ReadAll(Corpus("db/CUSTOMER.DB"));
  EXPECT_EQ(cust[0][0].integer(), 1);  // autoinc
  EXPECT_EQ(cust[0][1].string(), "Luke");
  EXPECT_EQ(cust[0][8].string(), "Small comment (less 100 symbols)");  // memo in its leader
  EXPECT_EQ(cust[0][9].integer(), DayNumber({1996, 2, 2}));
  EXPECT_EQ(cust[1][8].string().size(), 518u);  // sub-allocated in the .MB
  EXPECT_EQ(cust[1][8].string().substr(0, 33), "\tThe length of the leader may be ");
  EXPECT_EQ(cust[3][8].string().size(), 56864u);  // a block of its own
  EXPECT_TRUE(cust[5][8].is_blank());
  EXPECT_EQ(cust[19][5].string(), "Santa Cruz");

  auto c = ReadAll(Corpus("joins/C.DB"));
  EXPECT_EQ(c[0], (std::vector<Value>{Value::Integer(1), Value::Integer(1), Value::Integer(4)}));

  auto lng = ReadAll(Corpus("fields/long.db"));
  EXPECT_EQ(lng[1][1].integer(), 2);
  EXPECT_TRUE(lng[2][1].is_blank());

  auto logical = ReadAll(Corpus("fields/logical.db"));
  EXPECT_EQ(logical[0][0], Value::Logical(true));
  EXPECT_EQ(logical[1][0], Value::Logical(false));

  auto dec = ReadAll(Corpus("db/DECIMAL.DB"));
  EXPECT_EQ(dec[0][0].number(), -200.0);
  auto general = ReadAll(Corpus("db/GENERAL.DB"));
  EXPECT_EQ(general[2][0].integer(), 333333333);
  EXPECT_EQ(general[0][2].number(), 100.0);  // currency

  auto time = ReadAll(Corpus("fields/time.db"));
  // A time is milliseconds since midnight: 3601000 is 3600000 + 1000, or 01:00:01.
  EXPECT_EQ(time[0][0].integer(), 3601000);
  EXPECT_TRUE(time[1][0].is_blank());
  auto ts = ReadAll(Corpus("fields/timestamp.db"));
  EXPECT_TRUE(ts[0][0].is_blank());
  // A timestamp is the day number times the milliseconds of a day, plus the time of day. The
  // product is far beyond 32 bits but well below 2^53, so a double holds it exactly and equality
  // is a fair test.
  EXPECT_EQ(ts[1][0].number(), double(DayNumber({2020, 2, 1})) * kMillisecondsPerDay + 3601000.0);
  auto date35 = ReadAll(Corpus("fields/date35.db"));
  EXPECT_EQ(date35[1][0].integer(), DayNumber({2018, 2, 1}));

  auto bcd = ReadAll(Corpus("fields/bcd.db"));
  EXPECT_EQ(bcd[0][0].string(), "1.23");
  EXPECT_EQ(bcd[1][0].string(), "-1.23");
  EXPECT_EQ(bcd[1][1].string(), "-1");
  EXPECT_TRUE(bcd[2][1].is_blank());

  auto bytes = ReadAll(Corpus("fields/bytes.db"));
  ASSERT_EQ(bytes[0][0].string().size(), 255u);
  // Each \000 uses up the three digits an octal escape may have, so the digit after it is a
  // character of its own: '1', NUL, '2', NUL, '3', NUL. The length 6 must be given, or the string
  // would end at the first NUL.
  EXPECT_EQ(bytes[0][0].string().substr(0, 6), std::string("1\0002\0003\0", 6));

  auto states = ReadAll(Corpus("areas/STATES.DB"));
  EXPECT_EQ(states[0][1].string(), "Alaska");
  EXPECT_EQ(states[52][0].string(), "WY");
}

TEST(TableReader, BlobsFromTheMbFile) {
  // The same picture stored once with no leader and once with a 240-byte leader.
  auto g = ReadAll(Corpus("fields/graphic.db"));
  auto g240 = ReadAll(Corpus("fields/graphic240.db"));
  const std::string& bmp = g[0][1].string();
  EXPECT_EQ(bmp.size(), 20078u);
  // A bitmap whose own size field (bytes 2..5) equals the value's length:
  // the eight-byte prefix in the .MB is not part of the value.
  ASSERT_EQ(bmp.substr(0, 2), "BM");
  // The size field is little-endian: 20078 is 0x4E6E, stored as 6E 4E 00 00.
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(bmp.data()) + 2), bmp.size());
  // The leader repeats the first bytes of a value held in the .MB, so it must not be joined to it:
  // that would give 20078 + 240 = 20318 bytes.
  EXPECT_EQ(g240[0][1].string(), bmp);
  EXPECT_EQ(g[1][1].string().substr(0, 2), "BM");
  EXPECT_EQ(g[2][1].string().size(), 2074678u);

  auto memo = ReadAll(Corpus("fields/memo.db"));
  EXPECT_EQ(memo[0][1].string().size(), 555u);
  EXPECT_EQ(memo[1][1].string(), "01234567890\n");

  auto ole = ReadAll(Corpus("fields/ole.db"));
  EXPECT_EQ(ole[0][1].string().size(), 365920u);

  auto fmemo = ReadAll(Corpus("fields/fmemo.db"));
  EXPECT_NE(fmemo[1][1].string().find("0123456789"), std::string::npos);
}

TEST(TableReader, RefusesProtectedAndBrokenCorpusTables) {
  for (const char* f :
       {"encrypt/encrypted.db", "encrypt/encrypted35.db", "encrypt/encryptedmemo.db"}) {
    // Constructing the reader is enough to be refused here, before a record is asked for.
    // ZIPCODES.DB below needs the full walk, because its fault shows only when the chain is
    // followed.
    std::string e = ErrorOf([&] { TableReader r(Corpus(f)); });
    EXPECT_NE(e.find(fs::path(f).filename().string()), std::string::npos) << e;
    EXPECT_NE(e.find("password protected"), std::string::npos) << e;
  }
  // Its last block is missing: the chain leads past the end of the file.
  std::string e = ErrorOf([] { ReadAll(Corpus("areas/ZIPCODES.DB")); });
  EXPECT_NE(e.find("ZIPCODES.DB: block chain points to block 686, past the end"), std::string::npos)
      << e;
  // A primary index is refused, unlike the secondary index files, which open as tables.
  e = ErrorOf([] { TableReader r(Corpus("joins/C.PX")); });
  EXPECT_NE(e.find("not a table"), std::string::npos) << e;
  e = ErrorOf([] { TableReader r(Corpus("joins/none.db")); });
  EXPECT_NE(e.find("none.db: cannot open"), std::string::npos) << e;
}

TEST(TableReader, RewindStartsOver) {
  TableReader r(Corpus("db/ORDERS.DB"));
  int n = 0;
  while (r.Next()) ++n;
  // Asking again after the end must keep answering false, not start over or fail. Only Rewind
  // makes the records available again.
  EXPECT_FALSE(r.Next());
  r.Rewind();
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.field(0).number(), 1001.0);
  EXPECT_EQ(n, 224);
}

// Seek reaches every record the walk met, in any order, within a block and
// across blocks; past a block's rows it finds none, and a walk does not go on
// after it. A table BDE wrote, and one of 4 KiB blocks after a 2 KiB header,
// whose blocks and rows lie across pages of the cache.
class SeekTest : public testing::ScratchDir {};

TEST_F(SeekTest, SeekReachesEveryRecordInAnyOrder) {
  const fs::path written = dir_ / "T.DB";
  {
    TableLayout layout;
    layout.block_size = 4096;
    // A record is 4 + 97 = 101 bytes, so a 4096-byte block with its 6-byte head holds 40 of them
    // (4040 bytes) and the 400 rows need several blocks.
    layout.fields = {{"K", FieldType::kLong, 4}, {"PAD", FieldType::kAlpha, 97}};
    layout.key_fields = 1;
    CreateTable(written, layout);
    TableWriter w(written);
    for (int k = 0; k < 400; ++k)
      w.Insert({Value::Integer(k), Value::String("satır " + std::to_string(k * 7919 % 1000))});
  }
  for (const fs::path& table : {Corpus("db/ORDERS.DB"), written}) {
    // Where the walk met a record, and its raw bytes. They are copied out because the reader moves
    // on while the list is kept.
    struct Met {
      uint16_t block;
      int slot;
      std::vector<uint8_t> bytes;
    };
    std::vector<Met> met;
    TableReader r(table);
    while (r.Next()) met.push_back({r.block(), r.slot(), {r.record().begin(), r.record().end()}});
    // Enough records to spread over several blocks; with a single block the seeks would not test a
    // change of block.
    ASSERT_GT(met.size(), 100u);
    // Backwards, then every third from the start (slots out of order within
    // their blocks both ways).
    std::vector<size_t> order;
    // The index is unsigned, so it is tested before it is lowered: the loop runs from size - 1
    // down to 0 and does nothing for an empty list.
    for (size_t i = met.size(); i-- > 0;) order.push_back(i);
    // The three passes visit 0, 3, 6..., then 1, 4, 7..., then 2, 5, 8..., so together with the
    // backward pass each record is sought twice.
    for (size_t step = 0; step < 3; ++step)
      for (size_t i = step; i < met.size(); i += 3) order.push_back(i);
    for (size_t i : order) {
      ASSERT_TRUE(r.Seek(met[i].block, met[i].slot)) << table << " " << i;
      ASSERT_EQ(std::vector<uint8_t>(r.record().begin(), r.record().end()), met[i].bytes)
          << table << " " << i;
    }
    EXPECT_FALSE(r.Seek(met[0].block, r.records_in_block()));
    EXPECT_FALSE(r.Next());
  }
}

// --- Damaged copies -------------------------------------------------------------

class DamagedTable : public testing::ScratchDir {
 protected:
  fs::path Copy(const std::string& rel) {
    fs::path to = dir_ / fs::path(rel).filename();
    // copy_file throws when the target exists, which is why the loops below remove their copies
    // before the next case.
    fs::copy_file(Corpus(rel), to);
    // The copy takes over the permissions of its source, and a read-only corpus file would
    // otherwise give a copy that Patch cannot open for writing.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    return to;
  }
  static void Patch(const fs::path& p, std::streamoff at, std::vector<uint8_t> bytes) {
    // Opening for both input and output keeps the existing contents, so the bytes are overwritten
    // in place and the rest of the file stays as it was. With output alone the file would be
    // emptied.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Reads the table to its end, since many of the faults show only in the walk or when a blob is
  // fetched.
  static std::string Fails(const fs::path& p) {
    return ErrorOf([&] { ReadAll(p); });
  }
};

TEST_F(DamagedTable, BrokenChainsAndCountsAreNamed) {
  // CUSTOMER.DB: 394-byte records, blocks of 2 KiB at 0x800, chain 1-2-3-4.
  struct Case {
    const char* what;
    std::streamoff at;
    std::vector<uint8_t> bytes;
    const char* expect;
  };
  // Numbers are little-endian. A block starts with its next-block link, and at offset 4 has the
  // offset of its last record, not a row count: five rows of 394 bytes give 4 * 394 = 1576. So
  // 0x2000 (8192) lies beyond a 2048-byte block, and 1 is no multiple of 394. The link at 0x800 +
  // 2 * 2048 belongs to block 3, and pointing it at 2 closes a loop. In the header, 0x05 is the
  // block size, 0x06 the record count and 0x0E the first block.
  const Case cases[] = {
      {"chain loops", 0x800 + 2 * 2048, {0x02, 0x00}, "loops back to block 2"},
      {"next past the end", 0x800, {0x63, 0x00}, "block 99, past the end"},
      {"first block 0 with records", 0x0E, {0x00, 0x00}, "hold 0 records but the header says 20"},
      {"first block past the end", 0x0E, {0x09, 0x00}, "block 9, past the end"},
      {"count too large", 0x800 + 4, {0x00, 0x20}, "bad row count"},
      {"count not a multiple", 0x800 + 4, {0x01, 0x00}, "bad row count"},
      {"header says fewer", 0x06, {19, 0, 0, 0}, "more records than the header's 19"},
      {"header says more", 0x06, {21, 0, 0, 0}, "hold 20 records but the header says 21"},
      {"block size 0", 0x05, {0x00}, "impossible block size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = Copy("db/CUSTOMER.DB");
    // Row 2 has a memo in the .MB; without this file the walk would stop there with a missing-blob
    // error before reaching the faults further on.
    fs::copy_file(Corpus("db/CUSTOMER.MB"), dir_ / "CUSTOMER.MB");
    Patch(p, c.at, c.bytes);
    std::string e = Fails(p);
    EXPECT_NE(e.find("CUSTOMER.DB: "), std::string::npos) << e;
    EXPECT_NE(e.find(c.expect), std::string::npos) << e;
    fs::remove(p);
    fs::remove(dir_ / "CUSTOMER.MB");
  }
}

TEST_F(DamagedTable, TruncatedFiles) {
  // The first three sizes end inside the 0x800-byte header, the empty file included; 0xC00 leaves
  // the header whole and cuts the first data block 1 KiB in.
  for (uintmax_t size : {uintmax_t(0), uintmax_t(0x50), uintmax_t(0x700), uintmax_t(0xC00)}) {
    SCOPED_TRACE(size);
    fs::path p = Copy("joins/C.DB");
    fs::resize_file(p, size);
    std::string e = Fails(p);
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the full path.
    EXPECT_EQ(e.rfind(p.string() + ": ", 0), 0u) << e;
    fs::remove(p);
  }
}

TEST_F(DamagedTable, StaleBytesAfterTheLastRecordAreIgnored) {
  fs::path p = Copy("joins/C.DB");
  auto before = ReadAll(p);
  // The first free byte of the block: a 6-byte block head and three 12-byte records after the
  // header, at 0x82A.
  Patch(p, 0x800 + 6 + 3 * 12, std::vector<uint8_t>(100, 0xEE));
  EXPECT_EQ(ReadAll(p), before);
}

TEST_F(DamagedTable, BlobFaultsNameTheMbFile) {
  // The trailer of row 2's memo (field 9, leader 100; the record starts at
  // 0x806 + 394): an address outside the file must be reported.
  const std::streamoff trailer = 0x806 + 394 + 4 + 51 + 50 + 100 + 30 + 15 + 20 + 10 + 100;
  struct Case {
    const char* what;
    std::vector<uint8_t> address;
    const char* expect;
  };
  // The address is little-endian with the slot in its low byte, where 0xFF means a block of its
  // own. The remaining bytes give the block's offset: 0x7F000000 in the first case, and 0 in the
  // second, which is the blob file's own header.
  const Case cases[] = {
      {"past the end", {0xFF, 0x00, 0x00, 0x7F}, "outside the blob file"},
      {"header block", {0xFF, 0x00, 0x00, 0x00}, "outside the blob file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = Copy("db/CUSTOMER.DB");
    fs::path mb = Copy("db/CUSTOMER.MB");
    Patch(p, trailer, c.address);
    std::string e = Fails(p);
    EXPECT_NE(e.find("CUSTOMER.MB: "), std::string::npos) << e;
    EXPECT_NE(e.find(c.expect), std::string::npos) << e;
    fs::remove(p);
    fs::remove(mb);
  }
}

TEST_F(DamagedTable, MissingMbFailsOnlyWhereAValueNeedsIt) {
  // Only the .DB is copied. Opening it and reading row 1, whose 32-byte memo fits the 100-byte
  // leader, must work; row 2's 518 bytes do not fit, so that field is where the error belongs.
  fs::path p = Copy("db/CUSTOMER.DB");
  TableReader r(p);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.field(8).string(), "Small comment (less 100 symbols)");  // in the leader
  ASSERT_TRUE(r.Next());
  std::string e = ErrorOf([&] { r.field(8); });
  EXPECT_NE(e.find("blob file CUSTOMER.MB is missing"), std::string::npos) << e;
}

TEST_F(DamagedTable, MbSlotAndLengthChecks) {
  // memo.db row 1: 555 bytes in slot 63 of the sub-allocated block at 0x1000.
  fs::path p = Copy("fields/memo.db");
  fs::path mb = Copy("fields/memo.mb");
  // A 12-byte block head comes before the 5-byte slot entries. An entry's first byte is where the
  // value starts and its second how long it is, both in 16-byte chunks; a start of 0 marks a free
  // slot.
  const std::streamoff slot63 = 0x1000 + 12 + 5 * 63;
  Patch(mb, slot63, {0x00});
  EXPECT_NE(Fails(p).find("memo.mb: blob at 4096/63: slot is free"), std::string::npos) << Fails(p);
  // The chunk count must suit the length in the record: 48 chunks hold 47 * 16 + 1 = 753 to 768
  // bytes, while 555 bytes need 35 chunks (545 to 560).
  Patch(mb, slot63, {0x15, 0x30});  // start 21, but 48 chunks: 753..768 bytes
  EXPECT_NE(Fails(p).find("but the record says 555"), std::string::npos) << Fails(p);
  // A file that ends right after the value's data still holds it.
  Patch(mb, slot63, {0x15, 0x23});  // 35 chunks again
  // The value starts 21 * 16 = 336 bytes into the block, so the file now ends at its last byte,
  // short of the 560 bytes that its chunks span.
  fs::resize_file(mb, 0x1000 + 21 * 16 + 555);
  EXPECT_EQ(ReadAll(p)[0][1].string().size(), 555u);
  fs::resize_file(mb, 0x1000 + 21 * 16 + 554);
  EXPECT_NE(Fails(p).find("runs past the end"), std::string::npos) << Fails(p);
  // The file is still one byte short here, so the expected message also shows that the block's
  // type is checked before the value's extent.
  Patch(mb, 0x1000, {0x02});  // the block is no longer sub-allocated
  EXPECT_NE(Fails(p).find("points at a block of type 2"), std::string::npos) << Fails(p);
}

}  // namespace
}  // namespace lumo
