/*
 * Holds the binary form of table files to exact bytes: file headers, the head of a block, field
 * values inside a record and the references memo fields store. Headers are parsed and serialized
 * again, from real files of the corpus and from ones NewTable builds, and damaged copies must be
 * refused with a reason. Field values are checked in both directions against literal bytes, so an
 * encoder and a decoder that share a mistake do not pass. The tests share no state, but those that
 * read real files need the corpus under LUMOEX_CORPUS_DIR.
 */
#include "tables/format/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tables/storage/block_file.h"
#include "tables/storage/block_head.h"
#include "tables/storage/error.h"

namespace lumo {
namespace {

// A file that cannot be opened is recorded as a failure and read as empty; the caller goes on, so
// the parser's own error may follow. Binary mode keeps the bytes untranslated on platforms that
// convert line ends.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Corpus(const std::string& rel) { return std::string(LUMOEX_CORPUS_DIR) + "/" + rel; }

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Byte strings are compared in this form so that a failure prints readable hex, such as "80 01".
// The buffer fits its longest piece exactly: a space, two digits and the terminating NUL.
std::string HexOf(const uint8_t* p, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

// Every header BDE and Paradox wrote, of every level and file kind, reads and
// is written back byte for byte.
TEST(TableHeader, CorpusHeadersRoundTripExactly) {
  const char* files[] = {
      "areas/AREACODE.DB", "areas/STATES.DB",      "areas/ZIPCODES.DB",
      "areas/ZIPCODES.PX", "db/AREACODES.DB",      "db/AREACODES.PX",
      "db/AREACODES.XG0",  "db/AREACODES.YG0",     "db/CUSTOMER.DB",
      "db/CUSTOMER.PX",    "db/CUSTOMER.X06",      "db/CUSTOMER.Y06",
      "db/GENERAL.DB",     "db/ROMAN8.db",         "fields/bcd.db",
      "fields/date35.db",  "fields/memo.db",       "fields/fmemo.px",
      "geog/County.DB",    "geog/tblZCode.XG1",    "geog/tblZCode.YG1",
      "joins/C.DB",        "joins/C.X02",          "joins/C.Y02",
      "joins/case.x01",    "joins/fk4.XG0",        "joins/indexed.xg0",
      "joins/fk1.db",      "encrypt/encrypted.db", "encrypt/encrypted35.db",
  };
  for (const char* f : files) {
    SCOPED_TRACE(f);
    // The whole file is read, but the comparison covers the header alone, as SerializeTableHeader
    // returns header_size bytes.
    std::vector<uint8_t> bytes = ReadFile(Corpus(f));
    TableHeader h = ParseTableHeader(f, bytes);
    std::vector<uint8_t> out = SerializeTableHeader(h);
    ASSERT_EQ(out.size(), h.header_size);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], bytes[i]) << "first difference at offset 0x" << std::hex << i;
    // The size worked out from the parsed fields and names must match the one the file records. At
    // level 3.0 that is the header size itself; at the later levels it is the separate
    // real_header_size, as header_size may be larger than what is in use.
    EXPECT_EQ(RequiredHeaderSize(h),
              h.file_version == kVersion30 ? h.header_size : h.real_header_size);
  }
}

TEST(TableHeader, ReadsWhatTheFilesSay) {
  std::vector<uint8_t> c = ReadFile(Corpus("joins/C.DB"));
  TableHeader h = ParseTableHeader("C.DB", c);
  EXPECT_EQ(LevelName(h.file_version), "5.0");
  EXPECT_EQ(h.file_type, FileType::kKeyedTable);
  EXPECT_EQ(h.BlockSize(), 2048u);
  EXPECT_EQ(h.num_records, 3u);
  EXPECT_EQ(h.key_fields, 1);
  EXPECT_EQ(h.code_page, 1252);
  EXPECT_EQ(h.sort_order, 0x11);
  EXPECT_EQ(h.sort_order_id, "ANSII850");
  // The name comes from the header, not from the path: this file is C.DB, yet it records another
  // name.
  EXPECT_EQ(h.table_name, "resttemp.DB");
  ASSERT_EQ(h.fields.size(), 3u);
  EXPECT_EQ(h.fields[1].name, "A");
  EXPECT_EQ(h.fields[1].type, FieldType::kLong);
  EXPECT_EQ(h.fields[2].id, 3);
  EXPECT_FALSE(h.IsEncrypted());

  std::vector<uint8_t> cust = ReadFile(Corpus("db/CUSTOMER.DB"));
  h = ParseTableHeader("CUSTOMER.DB", cust);
  EXPECT_EQ(LevelName(h.file_version), "7.0");
  EXPECT_EQ(h.autoinc, 44u);
  EXPECT_EQ(h.fields[0].type, FieldType::kAutoInc);
  EXPECT_EQ(h.fields[8].type, FieldType::kMemo);
  // The leader is the start of the memo kept in the record itself. It is shorter than the field,
  // whose last 10 bytes are the reference that the BlobRef test at the end spells out.
  EXPECT_EQ(h.fields[8].LeaderSize(), 100);

  std::vector<uint8_t> states = ReadFile(Corpus("areas/STATES.DB"));
  h = ParseTableHeader("STATES.DB", states);
  EXPECT_EQ(LevelName(h.file_version), "3.0");
  EXPECT_EQ(h.header_size, 0xDD);
  EXPECT_EQ(h.fields[3].name, "Zip To");
  EXPECT_EQ(h.code_page, 0);  // 3.x tables do not record one

  std::vector<uint8_t> xg = ReadFile(Corpus("db/AREACODES.XG0"));
  h = ParseTableHeader("AREACODES.XG0", xg);
  EXPECT_EQ(h.index_name, "ste");
  EXPECT_EQ(h.fields[2].name, "Blk Num");
}

TEST(TableHeader, RecognisesPasswordProtectionAtEveryLevel) {
  for (const char* f :
       {"encrypt/encrypted.db", "encrypt/encrypted35.db", "encrypt/encryptedmemo.db"}) {
    std::vector<uint8_t> bytes = ReadFile(Corpus(f));
    EXPECT_TRUE(ParseTableHeader(f, bytes).IsEncrypted()) << f;
  }
  // Unprotected files of several levels and an index, so that a check which always says yes would
  // fail.
  for (const char* f : {"fields/date35.db", "fields/date4.db", "joins/C.PX", "db/CUSTOMER.DB"}) {
    std::vector<uint8_t> bytes = ReadFile(Corpus(f));
    EXPECT_FALSE(ParseTableHeader(f, bytes).IsEncrypted()) << f;
  }
}

// Builds a header with the least a caller must set; offsets and field numbers are left to the
// serializer. A table gets three fields and a record of 4 + 30 + 8 = 42 bytes. The text settings
// differ from those of the corpus file C.DB, so defaults taken from there would show.
TableHeader NewTable(uint8_t version, FileType type) {
  TableHeader h;
  h.file_version = version;
  h.file_type = type;
  h.fields = {{"SN", FieldType::kLong, 4, 0},
              {"ACIKLAMA", FieldType::kAlpha, 30, 0},
              {"TUTAR", FieldType::kNumber, 8, 0}};
  // A file that is not laid out as a table keeps the first field alone and without a name. Its
  // records carry 6 bytes more than their fields, which makes 4 + 6 = 10 for the index built here.
  if (!IsTableLayout(type)) {
    h.fields.resize(1);
    for (FieldDesc& f : h.fields) f.name.clear();
  }
  h.record_size = uint16_t(FieldsSize(h.fields) + (IsTableLayout(type) ? 0 : 6));
  h.key_fields = type == FileType::kKeyedTable ? 1 : 0;
  h.table_name = "Lumom.DB";
  h.code_page = 1254;
  h.sort_order_id = "ANTURK";
  h.sort_order = 0xD5;
  // Has to come last, because the size is computed from the fields and names set above. Later
  // levels keep the default header size.
  if (version == kVersion30) h.header_size = RequiredHeaderSize(h);
  return h;
}

// Headers made from scratch for each level and file kind read back the same,
// with the self-describing offsets where BDE puts them.
TEST(TableHeader, NewHeadersOfEveryLevelReadBack) {
  // Five levels times three file kinds, so 15 headers, each named in the trace by its version byte
  // and type.
  for (uint8_t v : {kVersion30, kVersion35, kVersion40, kVersion50, kVersion70}) {
    for (FileType t : {FileType::kKeyedTable, FileType::kUnkeyedTable, FileType::kPrimaryIndex}) {
      SCOPED_TRACE(std::to_string(v) + "/" + std::to_string(int(t)));
      TableHeader h = NewTable(v, t);
      std::vector<uint8_t> bytes = SerializeTableHeader(h);
      TableHeader back = ParseTableHeader("new.DB", bytes);
      ASSERT_EQ(back.fields.size(), h.fields.size());
      for (size_t i = 0; i < h.fields.size(); ++i) {
        EXPECT_EQ(back.fields[i].name, h.fields[i].name);
        EXPECT_EQ(back.fields[i].type, h.fields[i].type);
        EXPECT_EQ(back.fields[i].size, h.fields[i].size);
      }
      EXPECT_EQ(back.table_name, "Lumom.DB");
      EXPECT_EQ(back.record_size, h.record_size);
      EXPECT_EQ(back.key_fields, h.key_fields);
      // Level 3.0 and index files must answer false here: the former records no code page, and the
      // latter has a single field, while the checks below read the third.
      if (back.HasDataHeader()) {
        EXPECT_EQ(back.code_page, 1254);
        EXPECT_EQ(back.sort_order_id, "ANTURK");
        // NewTable sets no field numbers, yet the third field reads back as 3 and the next free
        // number is 4: they are given out in order from 1.
        EXPECT_EQ(back.fields[2].id, 3);
        EXPECT_EQ(back.next_field_id, 4);
        // Field numbers right after the names, the sort order name after them.
        size_t names = 0x78 + 6 * 3 + 4 + size_t(back.TableNameLength());
        // The names are stored one after the other, each with its NUL: SN takes 3 bytes, ACIKLAMA
        // 9 and TUTAR 6.
        size_t numbers = names + 3 + 9 + 6;
        // The words at 0x66 and 0x6E count from 0x58, not from the start of the file, hence the
        // added 0x58. Three field numbers of two bytes each put the sort order name 6 bytes after
        // the first number.
        EXPECT_EQ(GetLe16(&bytes[0x66]) + 0x58u, numbers);
        EXPECT_EQ(GetLe16(&bytes[0x6E]) + 0x58u, numbers + 6);
        // This word counts from the start of the file and marks the end of what is in use: past
        // the 6 bytes of field numbers and the 7 of ANTURK with its NUL.
        EXPECT_EQ(GetLe16(&bytes[0x51]), numbers + 6 + 7);
      }
    }
  }
}

TEST(TableHeader, NamedIndexKeepsItsName) {
  TableHeader h = NewTable(kVersion70, FileType::kMaintainedCompositeIndex);
  h.index_name = "ALTNO";
  std::vector<uint8_t> bytes = SerializeTableHeader(h);
  TableHeader back = ParseTableHeader("x.XG0", bytes);
  EXPECT_EQ(back.index_name, "ALTNO");
  // The word at 0x68 gives the start of the index name, counted from 0x58. ALTNO and its NUL take
  // 6 bytes and are the last thing in the header, so the end recorded at 0x51 lies right behind
  // them.
  EXPECT_EQ(GetLe16(&bytes[0x51]), GetLe16(&bytes[0x68]) + 0x58u + 6);
}

TEST(TableHeader, RefusesWhatDoesNotFit) {
  TableHeader h = NewTable(kVersion70, FileType::kKeyedTable);
  // The level 7.0 header with its names needs more than 0x180 bytes; a size that is set too small
  // must be refused, not cut.
  h.header_size = 0x180;
  EXPECT_THROW(SerializeTableHeader(h), TableError);
  h = NewTable(kVersion70, FileType::kKeyedTable);
  // The length is passed because the literal would otherwise end at its NUL. Names are told apart
  // by their NULs, so this one would read back as A and push B into the place of the next field's
  // name.
  h.fields[0].name = std::string("A\0B", 3);
  EXPECT_THROW(SerializeTableHeader(h), TableError);
}

// Damaged headers: each gives an error naming the file and the fault.
TEST(TableHeader, DamagedHeadersAreRefusedWithAReason) {
  const std::vector<uint8_t> good = ReadFile(Corpus("joins/C.DB"));
  // A case edits a copy of the good header in place and gives a piece of the reason expected, so
  // the rest of the wording is free to change.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expect;
  };
  // The good file has three fields, which puts its names at 0xDD: 0xE0 cuts inside them, and a
  // header size of 0xD0 ends before they start. Four key fields are one more than there are
  // fields. The byte at 0x05 is the block size in KiB, with 1 to 32 accepted. The last case
  // overwrites everything from 0xDD to the header's end at 0x800, so that no NUL is left to stop a
  // name.
  const Case cases[] = {
      {"cut inside the fixed part", [](auto& b) { b.resize(0x40); }, "too short"},
      {"cut inside the names", [](auto& b) { b.resize(0xE0); }, "shorter"},
      {"unknown level", [](auto& b) { b[0x39] = 0x0D; }, "unknown table level"},
      {"unknown file type", [](auto& b) { b[0x04] = 9; }, "unknown file type"},
      {"block size 0", [](auto& b) { b[0x05] = 0; }, "block size"},
      {"block size 33", [](auto& b) { b[0x05] = 33; }, "block size"},
      {"no fields", [](auto& b) { b[0x21] = 0; }, "number of fields"},
      {"more key fields than fields", [](auto& b) { b[0x23] = 4; }, "key fields"},
      {"unknown field type", [](auto& b) { b[0x78] = 0x07; }, "unknown type"},
      {"long of size 3", [](auto& b) { b[0x79] = 3; }, "must be 4"},
      {"record size", [](auto& b) { b[0x00] = 13; }, "record size 13"},
      {"header size below the fixed part", [](auto& b) { PutLe16(&b[2], 0x40); }, "header size"},
      {"header too small for the names", [](auto& b) { PutLe16(&b[2], 0xD0); }, "header too small"},
      {"names never end", [](auto& b) { std::memset(&b[0xDD], 'x', 0x800 - 0xDD); },
       "runs past the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case; otherwise the damage would add up and a later case could fail
    // for an earlier reason.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    try {
      ParseTableHeader("C.DB", bytes);
      ADD_FAILURE() << "accepted";
    } catch (const TableError& e) {
      EXPECT_EQ(e.file(), "C.DB");
      EXPECT_NE(e.reason().find(c.expect), std::string::npos) << e.reason();
    }
  }
}

// --- Field values -------------------------------------------------------------

FieldDesc F(FieldType t, uint8_t size) { return FieldDesc{"F", t, size, 0}; }

// A head is three little-endian words: the next block, the previous one, and where the last row
// starts, counted from the first. Three rows of 10 bytes give (3 - 1) * 10 = 20, stored as 14 00.
// The same formula for no rows gives -10, stored as F6 FF, which sets an empty block apart from
// one with a single row, whose word is 0.
TEST(BlockHead, AppendedHeadsReadBackAndAreTheBytesOfTheFormat) {
  std::string raw = "xy";  // appended after what is there
  AppendBlockHead(raw, {0x0203, 0x0405, 3}, 10);
  EXPECT_EQ(raw, std::string("xy\x03\x02\x05\x04\x14\x00", 8));
  raw.clear();
  AppendBlockHead(raw, {0, 7, 0}, 10);  // empty: -record size
  EXPECT_EQ(raw, std::string("\x00\x00\x07\x00\xF6\xFF", 6));

  for (uint32_t record_size : {1u, 12u, 394u}) {
    const size_t block_size = 2048;
    // The most rows a block holds: for records of 394 bytes, 2042 / 394 gives 5. The last round of
    // the inner loop thus checks a full block, where one row more would be refused.
    const int capacity = int((block_size - kBlockHeadSize) / record_size);
    for (int rows : {0, 1, 2, capacity}) {
      SCOPED_TRACE(std::to_string(record_size) + " bytes, " + std::to_string(rows) + " rows");
      std::string block;
      AppendBlockHead(block, {9, 4, rows}, record_size);
      ASSERT_EQ(block.size(), kBlockHeadSize);
      // The head has to be decoded from a block of full size, because the row count is checked
      // against the room behind the head.
      block.resize(block_size, '\0');
      const std::optional<BlockHead> head = DecodeBlockHead(block, record_size);
      ASSERT_TRUE(head);
      EXPECT_EQ(head->next, 9);
      EXPECT_EQ(head->prev, 4);
      EXPECT_EQ(head->rows, rows);
      // Rows count from 0, so asking for the row numbered by the count gives the position just
      // past the last one, where the next would go.
      EXPECT_EQ(BlockRowAt(uint64_t(rows), record_size),
                kBlockHeadSize + size_t(rows) * record_size);
    }
  }
}

TEST(BlockHead, CountsThatDoNotFitTheBlockAreRefused) {
  struct Case {
    const char* what;
    size_t block_size;
    uint32_t record_size;
    int16_t last_row;  // the third word
    std::optional<int> rows;
  };
  // A block of 36 bytes has 30 behind its head, room for three rows of 10. The last may start at
  // 20, while 30 would mean a fourth that ends at 46. The one negative word accepted is minus the
  // record size. INT16_MIN is tried because its negation does not fit 16 bits, and a record size
  // of 0 because the count comes from a division by it.
  const Case cases[] = {
      {"empty", 36, 10, -10, 0},
      {"rows fill the block", 36, 10, 20, 3},
      {"one row past the block", 36, 10, 30, std::nullopt},
      {"no whole number of rows", 36, 10, 5, std::nullopt},
      {"below empty", 36, 10, -20, std::nullopt},
      {"the most negative word", 36, 10, INT16_MIN, std::nullopt},
      {"shorter than a head", 5, 10, -10, std::nullopt},
      {"a head alone", 6, 10, -10, 0},
      {"rows of no bytes", 36, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string raw(c.block_size, '\0');
    // The 5-byte block is too short to take the word and stays all zeros; writing there would run
    // past its end.
    if (c.block_size >= kBlockHeadSize) PutLe16(raw, kBlockLastRowAt, uint16_t(c.last_row));
    const std::optional<BlockHead> head = DecodeBlockHead(raw, c.record_size);
    // Stops the test when the two disagree, so the expected count is not read below when there is
    // none.
    ASSERT_EQ(head.has_value(), c.rows.has_value());
    if (head) {
      EXPECT_EQ(head->rows, *c.rows);
    }
  }
}

TEST(BlockHead, ABadRowCountNamesTheBlockAndWhatItsHeadSays) {
  std::string raw(kBlockHeadSize, '\0');
  // 0x2000 is the 8192 of the message, which quotes the word as the head stores it.
  PutLe16(raw, kBlockLastRowAt, 0x2000);
  EXPECT_STREQ(BadRowCount("T.DB", 7, raw).what(),
               "T.DB: block 7 has a bad row count (8192 bytes past the first row)");
  EXPECT_EQ(BadRowCount("T.DB", 7, raw).kind(), ErrorKind::kDamaged);
  // Two bytes hold no third word, so the message has to leave the number out instead of reading
  // past the end.
  EXPECT_STREQ(BadRowCount("T.DB", 7, "ab").what(), "T.DB: block 7 has a bad row count");
}

TEST(FieldValue, KnownEncodingsBothWays) {
  struct Case {
    FieldDesc field;
    Value value;
    std::vector<uint8_t> bytes;
  };
  // Integers are stored high byte first with the sign bit flipped: 1000 is 03 E8 and becomes 83
  // E8, -1 is FF FF and becomes 7F FF. A double of zero or more gets its top bit set, a negative
  // one has all its bits inverted: -1.5 is BF F8 and zeros, and becomes 40 07 and FFs. A BCD
  // starts with C0 plus its decimals, followed by 32 digits; for a negative number the sign bit is
  // clear and the digits are inverted, so 12 50 turns into ED AF.
  const Case cases[] = {
      {F(FieldType::kShort, 2), Value::Integer(1), Bytes({0x80, 0x01})},
      {F(FieldType::kShort, 2), Value::Integer(-1), Bytes({0x7F, 0xFF})},
      {F(FieldType::kShort, 2), Value::Integer(1000), Bytes({0x83, 0xE8})},
      {F(FieldType::kShort, 2), Value::Integer(-1000), Bytes({0x7C, 0x18})},
      {F(FieldType::kShort, 2), Value::Integer(0), Bytes({0x80, 0x00})},
      {F(FieldType::kLong, 4), Value::Integer(123456), Bytes({0x80, 0x01, 0xE2, 0x40})},
      {F(FieldType::kLong, 4), Value::Integer(-2), Bytes({0x7F, 0xFF, 0xFF, 0xFE})},
      {F(FieldType::kAutoInc, 4), Value::Integer(1), Bytes({0x80, 0, 0, 1})},
      {F(FieldType::kNumber, 8), Value::Number(0.0), Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {F(FieldType::kNumber, 8), Value::Number(0.5), Bytes({0xBF, 0xE0, 0, 0, 0, 0, 0, 0})},
      {F(FieldType::kCurrency, 8), Value::Number(-1.5),
       Bytes({0x40, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {F(FieldType::kNumber, 8), Value::Number(1234.56),
       Bytes({0xC0, 0x93, 0x4A, 0x3D, 0x70, 0xA3, 0xD7, 0x0A})},
      {F(FieldType::kNumber, 8), Value::Number(-200),
       Bytes({0x3F, 0x96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {F(FieldType::kDate, 4), Value::Integer(DayNumber({2018, 1, 1})),
       Bytes({0x80, 0x0B, 0x3D, 0xB7})},
      {F(FieldType::kDate, 4), Value::Integer(DayNumber({1899, 12, 30})),
       Bytes({0x80, 0x0A, 0x95, 0x5A})},
      {F(FieldType::kTime, 4), Value::Integer(36000000), Bytes({0x82, 0x25, 0x51, 0x00})},
      {F(FieldType::kTime, 4), Value::Integer(86399999), Bytes({0x85, 0x26, 0x5B, 0xFF})},
      {F(FieldType::kTime, 4), Value::Integer(0), Bytes({0x80, 0, 0, 0})},
      {F(FieldType::kTimestamp, 8),
       Value::Number(double(DayNumber({2024, 1, 1})) * kMillisecondsPerDay + 12 * 3600000.0),
       Bytes({0xC2, 0xCD, 0x07, 0xEE, 0x1C, 0x2B, 0x00, 0x00})},
      {F(FieldType::kLogical, 1), Value::Logical(true), Bytes({0x81})},
      {F(FieldType::kLogical, 1), Value::Logical(false), Bytes({0x80})},
      {F(FieldType::kAlpha, 5), Value::String("AB"), Bytes({'A', 'B', 0, 0, 0})},
      {F(FieldType::kAlpha, 3), Value::String("\xDD\xFD\xDE"), Bytes({0xDD, 0xFD, 0xDE})},
      {F(FieldType::kBytes, 4), Value::String(std::string("\0\x01\0\xFF", 4)),
       Bytes({0, 1, 0, 0xFF})},
      {F(FieldType::kBcd, 2), Value::String("12.50"),
       Bytes({0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x50})},
      {F(FieldType::kBcd, 2), Value::String("-12.50"),
       Bytes({0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
              0xFF, 0xED, 0xAF})},
      {F(FieldType::kBcd, 0), Value::String("1"),
       Bytes({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(c.field.type)) + " " +
                 HexOf(c.bytes.data(), c.bytes.size()));
    // For a BCD field the size in the descriptor is the number of decimals, while 17 bytes are
    // stored whatever it says.
    ASSERT_EQ(size_t(c.field.StoredSize()), c.bytes.size());
    // Filled with a pattern so that a byte EncodeField leaves unwritten shows, such as the zeros
    // that pad a short text.
    std::vector<uint8_t> out(c.bytes.size(), 0xAA);
    EncodeField(c.field, c.value, out.data());
    EXPECT_EQ(HexOf(out.data(), out.size()), HexOf(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(DecodeField(c.field, c.bytes.data()), c.value);
  }
}

// This works because a stored zero has its top bit set, as 80 00 for a short, and false is 80. The
// output starts as AA bytes, so a blank has to be written out, not just left alone.
TEST(FieldValue, BlankIsAllZerosAndDiffersFromZero) {
  for (FieldDesc f :
       {F(FieldType::kShort, 2), F(FieldType::kLong, 4), F(FieldType::kNumber, 8),
        F(FieldType::kDate, 4), F(FieldType::kLogical, 1), F(FieldType::kAlpha, 4),
        F(FieldType::kBcd, 2), F(FieldType::kBytes, 3), F(FieldType::kTimestamp, 8)}) {
    SCOPED_TRACE(FieldTypeName(f.type));
    std::vector<uint8_t> out(size_t(f.StoredSize()), 0xAA);
    EncodeField(f, Value(), out.data());
    EXPECT_TRUE(IsBlankBytes(out.data(), out.size()));
    EXPECT_TRUE(DecodeField(f, out.data()).is_blank());
  }
  // An empty text is stored as blank: the format cannot tell them apart.
  uint8_t a[4] = {1, 1, 1, 1};
  EncodeField(F(FieldType::kAlpha, 4), Value::String(""), a);
  EXPECT_TRUE(DecodeField(F(FieldType::kAlpha, 4), a).is_blank());
}

TEST(FieldValue, TextIsCutToTheFieldAndStopsAtNul) {
  uint8_t a[3];
  // A text that fills its field has no NUL behind it: the field's size ends it when it is read.
  EncodeField(F(FieldType::kAlpha, 3), Value::String("ABCDEF"), a);
  EXPECT_EQ(DecodeField(F(FieldType::kAlpha, 3), a).string(), "ABC");
  // What follows the NUL may be left over from an earlier, longer value and must not come back.
  const uint8_t stale[5] = {'X', 0, 'Y', 'Z', 0};
  EXPECT_EQ(DecodeField(F(FieldType::kAlpha, 5), stale).string(), "X");
  // So a first byte of 0 is a blank, whatever follows; bytes keep them all.
  const uint8_t left[5] = {0, 'Q', 0, 'Z', 0};
  EXPECT_TRUE(DecodeField(F(FieldType::kAlpha, 5), left).is_blank());
  EXPECT_EQ(DecodeField(F(FieldType::kBytes, 5), left).string(), std::string("\0Q\0Z\0", 5));
}

TEST(FieldValue, RefusesWhatCannotBeStored) {
  // Large enough for the longest value tried here, a BCD of 17 bytes.
  uint8_t b[17];
  // With its sign bit flipped, -32768 would be 00 00, which is the blank. The lowest value of a
  // long is refused for the same reason, so the smallest ones that can be stored are a step
  // higher.
  EXPECT_THROW(EncodeField(F(FieldType::kShort, 2), Value::Integer(-32768), b), TableError);
  EXPECT_THROW(EncodeField(F(FieldType::kShort, 2), Value::Integer(40000), b), TableError);
  EXPECT_THROW(EncodeField(F(FieldType::kLong, 4), Value::Integer(-2147483648LL), b), TableError);
  EXPECT_THROW(EncodeField(F(FieldType::kLong, 4), Value::String("1"), b), TableError);
  // Of the 32 digits, 30 decimals leave two in front of the point, and 123 needs three.
  EXPECT_THROW(EncodeField(F(FieldType::kBcd, 30), Value::String("123.5"), b), TableError);
  EXPECT_THROW(EncodeField(F(FieldType::kBcd, 2), Value::String("1e5"), b), TableError);
  // A memo field holds a reference to its text, which EncodeBlobRef writes; a plain value cannot
  // be turned into one here.
  EXPECT_THROW(EncodeField(F(FieldType::kMemo, 20), Value::String("x"), b), TableError);
  // The extremes that are storable.
  EncodeField(F(FieldType::kShort, 2), Value::Integer(-32767), b);
  EXPECT_EQ(DecodeField(F(FieldType::kShort, 2), b).integer(), -32767);
  EncodeField(F(FieldType::kLong, 4), Value::Integer(2147483647), b);
  EXPECT_EQ(DecodeField(F(FieldType::kLong, 4), b).integer(), 2147483647);
}

// Keys can so be compared with memcmp, without decoding. Inverting the negatives is what makes it
// work: the larger the magnitude, the smaller the bytes. The values must stay in rising order, as
// each is compared with the one before it.
TEST(FieldValue, NumbersKeepByteOrderEqualToNumericOrder) {
  const double values[] = {-1e300, -200, -1.5, -1e-300, 0.0, 1e-300, 0.5, 1234.56, 1e300};
  std::vector<uint8_t> prev;
  for (double v : values) {
    std::vector<uint8_t> cur(8);
    EncodeField(F(FieldType::kNumber, 8), Value::Number(v), cur.data());
    EXPECT_EQ(DecodeField(F(FieldType::kNumber, 8), cur.data()).number(), v);
    if (!prev.empty()) {
      EXPECT_LT(std::memcmp(prev.data(), cur.data(), 8), 0) << v;
    }
    prev = cur;
  }
  uint8_t z[8];
  // Inverted like other negatives, -0.0 would be 7F and FFs and sort before 0.0 although the two
  // are equal. It is stored as plain zero instead.
  EncodeField(F(FieldType::kNumber, 8), Value::Number(-0.0), z);
  EXPECT_EQ(HexOf(z, 8), "80 00 00 00 00 00 00 00");
}

TEST(FieldValue, BcdTextForms) {
  struct Case {
    const char* in;
    int decimals;
    const char* out;
  };
  // Rounding is done on the decimal text, with halves away from zero: 1.005 gives 1.01, where a
  // double would hold slightly less than 1.005 and give 1.00. A carry may add a digit, as 9.999
  // does to give 10.00. A negative zero loses its sign. The last two cases use up all 32 digits,
  // once behind the point and once in front of it.
  const Case cases[] = {
      {"0", 2, "0.00"},
      {"-0.00", 2, "0.00"},
      {"1.005", 2, "1.01"},
      {"-1.005", 2, "-1.01"},
      {"9.999", 2, "10.00"},
      {"+7", 0, "7"},
      {".5", 1, "0.5"},
      {"0.123", 32, "0.12300000000000000000000000000000"},
      {"12345678901234567890123456789012", 0, "12345678901234567890123456789012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    uint8_t b[17];
    EncodeBcd(c.in, c.decimals, b);
    EXPECT_EQ(DecodeBcd(b, c.decimals), c.out);
  }
}

// bcd.db column C (32 decimals) as BDE stored 0.123: after eighteen digits
// come nibbles that are no decimal digits at all; they end the number.
TEST(FieldValue, BcdStopsAtTheFirstNonDecimalNibble) {
  // E0 is C0 plus 32, so all the digits stand behind the point. The nine bytes 12 to 98 give
  // eighteen of them, the 0 of 0B one more, and B ends the number. The places left are filled with
  // zeros, so the digits that come later do not count.
  const std::vector<uint8_t> stored = Bytes({0xE0, 0x12, 0x29, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                             0x98, 0x0B, 0x00, 0xE0, 0x00, 0x00, 0xBF, 0x4A});
  EXPECT_EQ(DecodeBcd(stored.data(), 32), "0.12299999999999999800000000000000");
}

// Every BCD BDE writes has bit 6 of its first byte set; a blank is all zero.
// Another program left a blank as the decimals alone with zero digits, which
// is blank as well; bit 6 clear with digits is no value BDE wrote.
TEST(FieldValue, BcdWithoutBit6IsBlankWhenItsDigitsAreZero) {
  // Builds a stored BCD that is zero but for its first byte and one byte of digits. With 6
  // decimals the last three bytes lie behind the point, so the byte at 13 holds the two digits
  // just in front of it: 0x15 there reads as 15.
  auto with = [](uint8_t first, uint8_t digit_byte, size_t at) {
    std::vector<uint8_t> b(17, 0);
    b[0] = first;
    b[at] = digit_byte;
    return b;
  };
  // In the case with 0x06 and digits the clear sign bit means negative, so the digits are inverted
  // before they are read. The leading zeros become F, which is no decimal digit, so the number
  // ends at once and reads as zero, but not as blank.
  struct Case {
    std::vector<uint8_t> stored;
    const char* reads;  // nullptr: blank
    bool unmarked;
  } cases[] = {
      {with(0x00, 0x00, 1), nullptr, false},       // BDE's blank
      {with(0x06, 0x00, 1), nullptr, false},       // another program's blank
      {with(0x86, 0x00, 1), nullptr, false},       // ... with the sign bit set
      {with(0xC6, 0x00, 1), "0.000000", false},    // BDE's zero
      {with(0xC6, 0x15, 13), "15.000000", false},  // BDE's 15
      {with(0x86, 0x15, 13), "15.000000", true},   // digits without bit 6
      {with(0x06, 0x01, 16), "0.000000", true},    // as a negative: inverted
      {with(0x40, 0x00, 1), "0.000000", false},    // bit 6 set: a value, never blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexOf(c.stored.data(), 17));
    const Value v = DecodeField(F(FieldType::kBcd, 6), c.stored.data());
    if (c.reads == nullptr) {
      EXPECT_TRUE(v.is_blank());
    } else {
      ASSERT_FALSE(v.is_blank());
      EXPECT_EQ(v.string(), c.reads);
    }
    // The tests on the raw bytes must agree with DecodeField: what it gives as blank is blank here
    // too, and a value counts as unmarked when it has digits but bit 6 is clear.
    EXPECT_EQ(IsBlankBcd(c.stored.data()), c.reads == nullptr);
    EXPECT_EQ(IsUnmarkedBcd(c.stored.data()), c.unmarked);
  }
}

TEST(Dates, DayNumbersMatchTheStoredOnes) {
  EXPECT_EQ(DayNumber({1, 1, 1}), 1);
  EXPECT_EQ(DayNumber({100, 1, 1}), 36160);
  EXPECT_EQ(DayNumber({1996, 5, 4}), 728783);
  EXPECT_EQ(DayNumber({1899, 12, 30}), 693594);  // day 0 of a TDateTime
  // Steps of 97 days reach past the year 2190 and fall on varying days and months; going to a date
  // and back must give the same number.
  for (int32_t d = 1; d < 800000; d += 97) {
    CivilDate c = CivilFromDayNumber(d);
    ASSERT_EQ(DayNumber(c), d);
  }
  // 2000 is a leap year although it ends a century, since it divides by 400.
  EXPECT_EQ(CivilFromDayNumber(DayNumber({2000, 2, 29})), (CivilDate{2000, 2, 29}));
}

TEST(BlobRef, TrailerIsLittleEndianAfterTheLeader) {
  // The 14 bytes are a leader of 4 and a trailer of 10: four bytes for the position, four for the
  // length and two for mod_number. The trailer has its low byte first, unlike the integers of
  // other fields, so a length of 555 is 2B 02 00 00.
  FieldDesc memo{"M", FieldType::kMemo, 14, 0};
  BlobRef b{"abcd", 0x103F, 555, 1};
  uint8_t rec[14];
  EncodeBlobRef(memo, b, rec);
  EXPECT_EQ(HexOf(rec, 14), "61 62 63 64 3F 10 00 00 2B 02 00 00 01 00");
  BlobRef back = DecodeBlobRef(memo, rec);
  EXPECT_EQ(back.leader, "abcd");
  // The position packs two things: its low byte is the slot, and the rest, with that byte cleared,
  // is the block's offset. 0x103F splits into 0x1000 and 0x3F.
  EXPECT_EQ(back.BlockOffset(), 0x1000u);
  EXPECT_EQ(back.Slot(), 0x3F);
  EXPECT_EQ(back.length, 555u);
  EXPECT_EQ(back.mod_number, 1);
}

}  // namespace
}  // namespace lumo
