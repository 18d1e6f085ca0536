/*
 * Calls the dump command and compares its exit code, standard output and standard error with fixed
 * text, on corpus tables and on tables made under the build directory. Where a case needs bytes
 * that the writer did not put there, the test finishes the file first, then overwrites single
 * fields in place at header size + 6 + row * record size + field offset. Such a table is then read
 * through TableReader, the Table handle, dump and CheckTable in turn, so that a disagreement
 * between them shows.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "tables/check/checker.h"
#include "tables/dataset/dataset.h"
#include "tables/format/format.h"
#include "tables/table/family.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/cli/command_call.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

std::string Corpus(const std::string& rel) { return std::string(LUMOEX_CORPUS_DIR) + "/" + rel; }

using testing::Result;

Result Dump(const std::vector<std::string>& args) { return testing::Call(cli::Dump, args); }

// Splits at newlines for output whose last line ends in one too: "a\nb\n" gives {"a", "b"} with no
// empty entry after it. For a dump, entry 0 is therefore the header and entry n is record n.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    lines.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The whole output is compared, so this fixes the order of the header's members, the spacing and
// the rule of one JSON object a line: the table first, then its records.
TEST(Dump, WholeKeyedTable) {
  Result r = Dump({Corpus("joins/C.DB")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"table\": \"C.DB\", \"level\": \"5.0\", \"block_size\": 2048, \"records\": 3, "
            "\"key_fields\": 1, \"code_page\": 1252, \"next_autoinc\": null, \"fields\": "
            "[{\"name\": \"C\", \"type\": \"long\", \"size\": 4}, {\"name\": \"A\", \"type\": "
            "\"long\", \"size\": 4}, {\"name\": \"B\", \"type\": \"long\", \"size\": 4}]}\n"
            "{\"C\": 1, \"A\": 1, \"B\": 4}\n"
            "{\"C\": 2, \"A\": 2, \"B\": 5}\n"
            "{\"C\": 3, \"A\": 3, \"B\": 6}\n");
}

#ifndef _WIN32
// A path whose bytes are not UTF-8 is opened by those bytes: beside it, a
// folder named as it would be with them replaced by U+FFFD holds another table.
TEST(Dump, PathBytesThatAreNotUtf8AreKept) {
  const fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "dump_bytes";
  // An earlier run that stopped at a failed check may have left the folder, and copy_file throws
  // when its destination exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "\xFEi");
  fs::create_directories(dir / "\xEF\xBF\xBDi");
  fs::copy_file(Corpus("joins/C.DB"), dir / "\xFEi" / "c.db");
  fs::copy_file(Corpus("db/AREACODE.DB"), dir / "\xEF\xBF\xBDi" / "c.db");
  // The file is c.db but C.DB is asked for, so on a case-sensitive file system the name has to be
  // matched by looking through the folder, and the folder's raw byte must survive that. Opening
  // the U+FFFD folder instead would show AREACODE's rows.
  Result r = Dump({(dir / "\xFEi" / "C.DB").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 4u) << r.out;  // the header and C.DB's three rows
  EXPECT_NE(r.out.find("{\"C\": 1, \"A\": 1, \"B\": 4}"), std::string::npos) << r.out;
  fs::remove_all(dir);
}
#endif

TEST(Dump, EveryValueForm) {
  struct Case {
    const char* file;
    size_t line;  // 1 = first record
    const char* expect;
  };
  // Each expected text is only the start of a line. Some stop after a comma, and the one for bytes
  // stops inside the value, where the rest of the line is not under test. The strings are raw, so
  // the \n in the memo is the two characters of the JSON escape.
  const Case cases[] = {
      {"fields/date5.db", 3, R"({"DATE": "2018-01-02", "TIME": "09:25:25.000"})"},
      {"fields/timestamp.db", 1, R"({"Timestamp": null})"},
      {"fields/timestamp.db", 2, R"({"Timestamp": "2020-02-01T01:00:01.000"})"},
      {"fields/logical.db", 2, R"({"BOOL": false})"},
      {"fields/long.db", 3, R"({"Id": 3, "LONG": null})"},
      {"fields/bcd.db", 2, R"({"A": "-1.23", "B": "-1", )"},
      {"fields/bcd.db", 3, R"({"A": "0.00", "B": null, )"},
      {"fields/graphic.db", 1,
       R"({"Id": 1, "Graphic": {"size": 20078, "md5": "B7DD169BC89650D829667F6B00F43EA8"}, "Type": "GIF"})"},
      {"fields/memo.db", 2, R"({"Id": 2, "MEMO": "01234567890\n"})"},
      {"fields/bytes.db", 1, R"({"BYTES": "310032003300000000)"},
      {"db/DECIMAL.DB", 9, R"({"DECIMAL": -1.387})"},
      {"db/GENERAL.DB", 1, R"({"ID": 1, "NAME": "Mari", "MONEYS": 100})"},
      {"db/CUSTOMER.DB", 2, R"({"CustNo": 2, "FirstName": "Frank", )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result r = Dump({Corpus(c.file)});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_LT(c.line, lines.size());
    EXPECT_EQ(lines[c.line].substr(0, std::string(c.expect).size()), c.expect);
  }
  // The counter belongs to the header, not to a record, so it is looked for in the whole output.
  Result r = Dump({Corpus("db/CUSTOMER.DB")});
  EXPECT_NE(r.out.find(R"("next_autoinc": 45, "fields": [{"name": "CustNo", "type": "autoinc")"),
            std::string::npos);
}

// Equality is exact on purpose: the text must carry enough digits to give back the same double.
// -5e-324 is the subnormal nearest zero, and 1.0 / 3 has no finite decimal form.
TEST(Dump, NumbersReadBackToTheSameDouble) {
  for (double v : {0.1, -1.387, 200.36, 1e300, -5e-324, 123456789.123456789, 1.0 / 3}) {
    std::string text = cli::JsonNumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(cli::JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// A one-record table with Turkish text in code page 1254, under a Turkish
// file name.
fs::path TurkishTable() {
  fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "dump-test";
  fs::create_directories(dir);
  fs::path p = dir / fs::path(u8"şirket.DB");
  // The header is filled in by hand to describe one block with one 10-byte record, so the record
  // size must equal the single alpha field's size and the block counts and block numbers must all
  // be 1.
  TableHeader h;
  h.file_type = FileType::kUnkeyedTable;
  h.fields = {{"AD", FieldType::kAlpha, 10, 0}};
  h.record_size = 10;
  h.code_page = 1254;
  h.sort_order_id = "ANTURK";
  h.num_records = 1;
  h.used_blocks = h.file_blocks = h.max_blocks = 1;
  h.first_block = h.last_block = 1;
  // Differs from the file's name, which begins with ş. The dump is expected to show şirket.DB, so
  // its "table" member cannot come from this field.
  h.table_name = "sirket.DB";
  std::vector<uint8_t> bytes = SerializeTableHeader(h);
  std::vector<uint8_t> block(h.BlockSize(), 0);
  // The record starts after the block's 6-byte header, which stays zero like the rest of the
  // block. The four bytes are code page 1254 text, one byte a letter.
  EncodeField(h.fields[0], Value::String("\xDD\xFE\xC7\xF6"), &block[6]);  // İşÇö
  bytes.insert(bytes.end(), block.begin(), block.end());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

TEST(Dump, TextFollowsTheTableCodePageOrTheOption) {
  fs::path p = TurkishTable();
  std::u8string u8 = p.u8string();
  // A u8string holds char8_t and does not convert to std::string, so the UTF-8 bytes are copied
  // over one by one for the argument.
  std::string path(u8.begin(), u8.end());
  Result r = Dump({path});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"table": "şirket.DB", "level": "7.0")", 0), 0u) << r.out;
  EXPECT_EQ(Lines(r.out)[1], R"({"AD": "İşÇö"})");
  r = Dump({path, "--codepage", "1252"});
  // The stored bytes are the same, only their reading changes: 0xDD and 0xFE are İ and ş in 1254
  // but Ý and þ in 1252, while 0xC7 and 0xF6 are Ç and ö in both. The option is tried after the
  // path and, with an equals sign, before it.
  EXPECT_EQ(Lines(r.out)[1], R"({"AD": "ÝþÇö"})");
  r = Dump({"--codepage=1252", path});
  EXPECT_EQ(Lines(r.out)[1], R"({"AD": "ÝþÇö"})");
}

// A DOS-era table records no code page: its text is OEM 437 unless told.
TEST(Dump, ACodePageZeroLevel3TableIsReadAsOem437) {
  const fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "dump_oem";
  fs::create_directories(dir);
  const fs::path copy = dir / "STATES.DB";
  fs::copy_file(Corpus("areas/STATES.DB"), copy, fs::copy_options::overwrite_existing);
  {
    // Opening for both input and output keeps the contents, where output alone would truncate the
    // copy. The stream closes with this scope, so the byte is in the file before dump reads it.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t size[2];
    f.seekg(2);
    f.read(reinterpret_cast<char*>(size), 2);
    // The header's size is the little-endian 16-bit number at offset 2. From there 6 bytes of
    // block header and 1 byte for the "A" lead to the "K", which becomes 0x81, ü in code page 437.
    f.seekp((size[0] | size[1] << 8) + 7);  // "AK" of the first row: "A\x81"
    f.put('\x81');
  }
  Result r = Dump({copy.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"code_page\": null"), std::string::npos) << r.out;
  EXPECT_TRUE(Lines(r.out)[1].starts_with(R"({"Abv": "Aü", )")) << Lines(r.out)[1];
  r = Dump({copy.string(), "--codepage", "1252"});
  // Code page 1252 has no letter at 0x81, so only the absence of ü is checked, not what stands in
  // its place.
  EXPECT_EQ(Lines(r.out)[1].find("Aü"), std::string::npos) << Lines(r.out)[1];
  fs::remove_all(dir);
}

// A level-7 table that another program wrote: a blank BCD as the decimals
// alone (0x06) and zero digits, where BDE writes all zeros. It is blank to the
// reader, the handles and dump; bit 6 clear with digits is a check finding.
TEST(Dump, ABcdBlankWithoutBit6IsBlankEverywhere) {
  const fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "dump_bcd";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "TUTAR.DB";
  TableLayout layout;
  // A BCD field's size is its number of decimals, here 6, while it always takes 17 bytes in the
  // record. With the 4-byte long before it a record is 4 + 17 = 21 bytes, which the offsets below
  // rely on.
  layout.fields = {{"N", FieldType::kLong, 4, 0}, {"TUTAR", FieldType::kBcd, 6, 0}};
  CreateTable(db, layout);
  {
    TableWriter w(db);
    for (int n = 1; n <= 3; ++n) w.Insert({Value::Integer(n), Value::String("1.5")});
  }
  {
    const TableHeader h = LoadTableHeader(db);
    ASSERT_EQ(h.record_size, 21);
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    auto put_bcd = [&](int row, const std::string& bytes) {
      // Rows count from 0 and the last 4 skips N: row 1 is written at header size + 6 + 21 + 4,
      // that is 31 bytes past the header.
      f.seekp(h.header_size + 6 + row * 21 + 4);
      ASSERT_EQ(bytes.size(), 17u);
      f.write(bytes.data(), 17);
    };
    put_bcd(1, std::string("\x06") + std::string(16, '\0'));  // blank
    // 0x86 is the top bit plus 6 decimals, with bit 6 (0x40) clear. The 16 bytes after it hold two
    // digits each, so the last three are the six decimals and 0x15 just before them is the whole
    // part, giving 15.000000.
    put_bcd(2, std::string("\x86") + std::string(12, '\0') + '\x15' +
                   std::string(3, '\0'));  // 15, no bit 6
  }

  TableReader reader(db);
  std::vector<bool> blank;
  while (reader.Next()) blank.push_back(reader.field(1).is_blank());
  EXPECT_EQ(blank, (std::vector<bool>{false, true, false}));

  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName("TUTAR.DB");
  t.Open();
  std::vector<bool> null;
  for (; !t.Eof(); t.Next()) null.push_back(t.FieldByName("TUTAR").IsNull());
  t.Close();
  EXPECT_EQ(null, (std::vector<bool>{false, true, false}));

  Result r = Dump({db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // The untouched row was inserted as "1.5" and comes out with all six decimals of its field.
  EXPECT_EQ(lines[1], R"({"N": 1, "TUTAR": "1.500000"})");
  EXPECT_EQ(lines[2], R"({"N": 2, "TUTAR": null})");
  EXPECT_EQ(lines[3], R"({"N": 3, "TUTAR": "15.000000"})");

  // Exactly one finding: the blank in the second row is accepted, and only the digits without bit
  // 6 are reported. The message counts rows from 1, so its row 3 is row 2 of put_bcd.
  const std::vector<std::string> findings = CheckTable(db);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("TUTAR.DB"), std::string::npos) << findings[0];
  EXPECT_NE(findings[0].find("row 3 of block 1, field \"TUTAR\""), std::string::npos)
      << findings[0];
  fs::remove_all(dir);
}

// An alpha value ends at its first NUL: one whose first byte is 0 is blank
// whatever bytes follow it (other programs than BDE leave bytes there), and
// the bytes after a NUL are no part of a value, in keys and index rows too.
TEST(Dump, AnAlphaWhoseFirstByteIsZeroIsBlankEverywhere) {
  const fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "dump_blank_alpha";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "AD.DB";
  TableLayout layout;
  // The fields take 6 + 4 + 4 = 14 bytes, so AD starts at offset 0, N at 6 and T at 10.
  layout.fields = {{"AD", FieldType::kAlpha, 6, 0},
                   {"N", FieldType::kLong, 4, 0},
                   {"T", FieldType::kAlpha, 4, 0}};
  layout.key_fields = 1;
  layout.indexes = {{"", {"T"}, false, false}};
  CreateTable(db, layout);
  {
    TableWriter w(db);
    w.Insert({Value(), Value::Integer(1), Value::String("t1")});
    w.Insert({Value::String("abc"), Value::Integer(2), Value()});
    w.Insert({Value::String("xyz"), Value::Integer(3), Value::String("t3")});
  }
  // Shows that the table and its indexes agree before any byte is changed, so a finding at the end
  // could only come from the patched bytes.
  ASSERT_EQ(CheckTable(db), std::vector<std::string>{});
  {
    // The rows as the writer left them, in key order in block 1; the
    // primary index and the index on T hold the values' bytes, zeros after
    // the text.
    const TableHeader h = LoadTableHeader(db);
    ASSERT_EQ(h.record_size, 14);
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    // Takes a string_view built with an explicit length, because the patches contain NULs and a
    // plain literal would end at the first.
    auto put = [&](int row, int offset, std::string_view bytes) {
      f.seekp(h.header_size + 6 + row * 14 + offset);
      f.write(bytes.data(), std::streamsize(bytes.size()));
    };
    // Only the table file is patched. The blank key sorts before "abc" and "xyz", so rows 0, 1 and
    // 2 are the records in the order they were inserted.
    put(0, 0, std::string_view("\0QRST\0", 6));  // blank key, bytes after its NUL
    put(1, 10, std::string_view("\0ZZZ", 4));    // blank T
    put(2, 0, std::string_view("xyz\0Q\0", 6));  // "xyz", a byte after its NUL
  }

  TableReader reader(db);
  std::vector<std::string> read;
  while (reader.Next()) {
    for (size_t i : {size_t(0), size_t(2)}) {
      const Value v = reader.field(i);
      // A std::string compares by length as well, so "xyz" matches only if the reader cut the
      // value at its NUL and dropped the Q behind it.
      read.push_back(v.is_blank() ? "(blank)" : v.string());
    }
  }
  EXPECT_EQ(read, (std::vector<std::string>{"(blank)", "t1", "abc", "(blank)", "xyz", "t3"}));

  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName("AD.DB");
  t.Open();
  // Two entries a row, AD and then T.
  std::vector<bool> null;
  for (; !t.Eof(); t.Next()) {
    null.push_back(t.FieldByName("AD").IsNull());
    null.push_back(t.FieldByName("T").IsNull());
  }
  t.Close();
  EXPECT_EQ(null, (std::vector<bool>{true, false, false, true, false, false}));

  Result r = Dump({db.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[1], R"({"AD": null, "N": 1, "T": "t1"})");
  EXPECT_EQ(lines[2], R"({"AD": "abc", "N": 2, "T": null})");
  EXPECT_EQ(lines[3], R"({"AD": "xyz", "N": 3, "T": "t3"})");

  // Nothing is wrong with the bytes after a NUL: the key order, the primary
  // index's first keys and the index rows on T compare the values.
  EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
  fs::remove_all(dir);
}

TEST(Dump, ExitCodesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // 64 is for a command line that cannot be used, 65 for a table or code page that cannot be
  // handled, 66 for a file that cannot be opened. Thus 99999, a number but no known code page,
  // gives 65, while "x", not a number, gives 64.
  const Case cases[] = {
      {{Corpus("encrypt/encrypted.db")}, 65, "encrypted.db: table is password protected\n"},
      {{Corpus("areas/ZIPCODES.DB")}, 65, "ZIPCODES.DB: block chain points to block 686"},
      {{Corpus("joins/missing.db")},
       66,
       "missing.db: cannot open the table: No such file or directory\n"},
      {{Corpus("joins/C.DB"), "--codepage", "99999"}, 65, "code page 99999 is not known"},
      {{}, 64, "usage: lumoex dump FILE"},
      {{Corpus("joins/C.DB"), "--codepage"}, 64, "usage: lumoex dump FILE"},
      {{Corpus("joins/C.DB"), "--codepage", "x"}, 64, "needs a code page number"},
      {{Corpus("joins/C.DB"), "extra"}, 64, "usage: lumoex dump FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result r = Dump(c.args);
    EXPECT_EQ(r.code, c.code);
    // A part of the message is enough, since the path before the file name depends on where the
    // corpus lies.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first newline must be the last character, so a message never spreads over several lines.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

}  // namespace
}  // namespace lumo
