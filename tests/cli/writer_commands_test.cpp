// lumoex create, insert and check, end to end through the command functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "tables/format/codepage.h"
#include "tables/index/collation.h"
#include "tests/cli/command_call.h"
#include "tests/scratch_dir.h"
#include "tests/tables/pxdoc.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

using testing::Call;
using testing::Result;

// Runs the insert command on `rows` as if they were piped in. The rewind matters: after the write
// the stream stands at its end, and the command would read no rows. InsertRows takes no output
// stream, so the result's output is always empty; ReadAndClose closes the error stream, and only
// the input is closed here.
Result Insert(const std::string& table, const std::string& rows) {
  std::FILE* in = std::tmpfile();
  std::fwrite(rows.data(), 1, rows.size(), in);
  std::rewind(in);
  std::FILE* err = std::tmpfile();
  int code = cli::InsertRows({table}, in, err);
  std::fclose(in);
  return {code, "", testing::ReadAndClose(err)};
}

// Write places a file in the fixture's directory and returns its path, ready to be a command
// argument. The unnamed stream is destroyed at the end of its statement, so the text is on disk
// before a command opens it.
class WriterCommands : public testing::ScratchDir {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
};

// One field for each case the first test needs: an autoinc key the rows may leave out, a memo
// longer than its 20-byte size, and two indexes, one named and one without a name that ignores
// case.
const char* kSchema =
    R"({"level": "7.0", "block_size": 4096, "code_page": 1254, "sort_order": "ANTURK",
  "fields": [{"name": "SN", "type": "autoinc"}, {"name": "AD", "type": "alpha", "size": 30},
             {"name": "ACIKLAMA", "type": "memo", "size": 20}, {"name": "ALT_NO", "type": "number"},
             {"name": "TARIH", "type": "date"}, {"name": "DURUM", "type": "logical"}],
  "key_fields": 1,
  "indexes": [{"name": "ALTNO", "fields": ["ALT_NO"]},
              {"fields": ["AD"], "case_insensitive": true}]})";

// Takes one table through create, insert, check and dump, each step working on the files the step
// before left behind. The ASSERTs stop the test where a failure would make the later steps
// meaningless.
TEST_F(WriterCommands, CreateInsertDumpCheck) {
  std::string table = (dir_ / "personel_alt.db").string();
  Result c = Call(cli::Create, {table, "--schema", Write("s.json", kSchema)});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_TRUE(fs::exists(dir_ / "personel_alt.PX"));
  EXPECT_TRUE(fs::exists(dir_ / "personel_alt.XG0"));
  EXPECT_TRUE(fs::exists(dir_ / "personel_alt.YG1"));
  EXPECT_TRUE(fs::exists(dir_ / "personel_alt.MB"));

  // The 300 x's do not fit the memo's size of 20, so the value has to come back through the .MB
  // file. The empty line between the rows must be skipped, and the three rows leave out SN, give
  // it, and leave it out again.
  std::string rows = "{\"AD\": \"Şükrü Öztürk\", \"ACIKLAMA\": \"" + std::string(300, 'x') +
                     "\", \"ALT_NO\": 3, \"TARIH\": \"2024-01-01\", \"DURUM\": true}\n"
                     "\n"
                     "{\"SN\": 10, \"AD\": \"ılık İnce\", \"ALT_NO\": 1}\n"
                     "{\"AD\": \"çay\"}\n";
  Result i = Insert(table, rows);
  ASSERT_EQ(i.code, 0) << i.err;
  // A sound table means both exit code 0 and no output at all; the output is what explains a
  // failure.
  Result check = Call(cli::Check, {table});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "");

  Result d = Call(cli::Dump, {table});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(
      d.out.find("\"SN\": 1, \"AD\": \"Şükrü Öztürk\", \"ACIKLAMA\": \"" + std::string(300, 'x') +
                 "\", \"ALT_NO\": 3, \"TARIH\": \"2024-01-01\", \"DURUM\": true"),
      std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("\"SN\": 10, \"AD\": \"ılık İnce\""), std::string::npos) << d.out;
  // The autoinc goes on from the highest value stored: after the explicit 10 the next row without
  // SN gets 11, not 2. A field the row does not mention is stored as null.
  EXPECT_NE(d.out.find("\"SN\": 11, \"AD\": \"çay\", \"ACIKLAMA\": null"), std::string::npos)
      << d.out;

  // dump's output goes back in: the header line is skipped, the keys clash.
  Result again = Insert(table, d.out);
  EXPECT_EQ(again.code, 65);
  EXPECT_NE(again.err.find("line 2"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("key violation"), std::string::npos) << again.err;
}

// Each refusal is checked twice: by exit code (64 for wrong arguments, 65 for bad data, 66 for an
// input that is not there) and, for bad data, by a piece of the message that says what is wrong.
TEST_F(WriterCommands, RefusalsNameTheProblem) {
  std::string table = (dir_ / "T.DB").string();
  struct Case {
    const char* schema;
    const char* says;
  } cases[] = {
      {"{\"fields\": [{\"name\": \"A\", \"type\": \"text\", \"size\": 3}]}", "unknown type"},
      {"{\"fields\": [{\"name\": \"A\", \"type\": \"alpha\"}]}", "needs a size"},
      {"{\"fields\": [{\"name\": \"A\", \"type\": \"long\"}], \"sort_order\": \"xx\"}",
       "sort order"},
      {"{\"fields\": [{\"name\": \"A\", \"type\": \"long\"}], \"level\": \"6.0\"}", "level"},
      {"{\"fields\": [", "character"},
  };
  // Every case aims at the same T.DB, so a refused schema must leave no table behind. The create
  // further down relies on that path still being free.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    Result r = Call(cli::Create, {table, "--schema", Write("bad.json", c.schema)});
    EXPECT_EQ(r.code, 65);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(table));
  }
  // Calls without a schema or without a table are usage errors; a path that names no file is a
  // missing input, whether it is the table or the schema.
  EXPECT_EQ(Call(cli::Create, {table}).code, 64);
  EXPECT_EQ(Call(cli::Check, {}).code, 64);
  EXPECT_EQ(Call(cli::Check, {(dir_ / "yok.DB").string()}).code, 66);
  EXPECT_EQ(Call(cli::Create, {table, "--schema", (dir_ / "yok.json").string()}).code, 66);
  EXPECT_EQ(Insert((dir_ / "yok.DB").string(), "{}\n").code, 66);

  ASSERT_EQ(Call(cli::Create, {table, "--schema",
                               Write("ok.json",
                                     "{\"fields\": [{\"name\": \"N\", \"type\": \"long\"},"
                                     "{\"name\": \"D\", \"type\": \"date\"}]}")})
                .code,
            0);
  Result bad = Insert(table, "{\"N\": 1}\n{\"N\": 2, \"D\": \"2024-02-30\"}\n{\"X\": 1}\n");
  EXPECT_EQ(bad.code, 65);
  EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("no such date"), std::string::npos) << bad.err;
  Result d = Call(cli::Dump, {table});
  EXPECT_NE(d.out.find("\"records\": 1"), std::string::npos) << d.out;  // the first row stays
}

// Shapes BDE itself wrote (fields/fmemo.db, db/ROMAN8.db): a formatted memo
// with no leader, and a level-4 table that names no code page (its text is
// then in the DOS code page of its sort order).
TEST_F(WriterCommands, CreatesTheShapesBdeWrote) {
  // `dumped` is the piece of the dump that must appear after `row` went in. It is the row's own
  // text, so the value has to survive the trip from UTF-8 to the table's code page and back.
  struct Case {
    const char* name;
    const char* schema;
    const char* row;
    const char* dumped;
  } cases[] = {
      {"fmemo.db",
       R"({"level": "5.0", "block_size": 2048, "code_page": 850, "sort_order": "ascii",
           "fields": [{"name": "Id", "type": "autoinc"}, {"name": "FMEMO", "type": "fmtmemo", "size": 0}],
           "key_fields": 1})",
       R"({"FMEMO": "düz yazı"})", R"("FMEMO": "düz yazı")"},
      {"ROMAN8.db",
       R"({"level": "4.0", "block_size": 2048, "code_page": null, "sort_order": "ascii",
           "fields": [{"name": "A", "type": "alpha", "size": 20}]})",
       R"({"A": "ëÇü"})", R"("A": "ëÇü")"},
  };
  // Both tables stay in the directory, while s.json is overwritten by each case. ROMAN8.db is
  // dumped once more after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = (dir_ / c.name).string();
    Result made = Call(cli::Create, {table, "--schema", Write("s.json", c.schema)});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(Insert(table, std::string(c.row) + "\n").code, 0);
    EXPECT_EQ(Call(cli::Check, {table}).out, "");
    Result d = Call(cli::Dump, {table});
    EXPECT_NE(d.out.find(c.dumped), std::string::npos) << d.out;
  }
  // The level-4 table keeps its code page word 0, as BDE's does.
  EXPECT_NE(Call(cli::Dump, {(dir_ / "ROMAN8.db").string()}).out.find("\"code_page\": null"),
            std::string::npos);
}

// A table in the DOS order "intl" (code page 437), keyed on text and with a
// case-insensitive index, filled in random order with words whose dictionary
// order is not their byte order: case, accents, ü as ue, å after z. The
// check finds the keys and the index in order, and pxlib reads back every
// value, the rows in intl order.
TEST_F(WriterCommands, FillsATableInTheDosIntlOrder) {
  const std::string table = (dir_ / "INTL.DB").string();
  Result made = Call(cli::Create, {table, "--schema", Write("s.json", R"(
      {"level": "7.0", "block_size": 1024, "code_page": 437, "sort_order": "intl",
       "fields": [{"name": "K", "type": "alpha", "size": 24}, {"name": "AD", "type": "alpha", "size": 20},
                  {"name": "N", "type": "long"}],
       "key_fields": 1, "indexes": [{"fields": ["AD"], "case_insensitive": true}]})")});
  ASSERT_EQ(made.code, 0) << made.err;
  const char* const kWords[] = {
      "apple", "Apple", "APPLE",   "zebra",  "Zebra",  "école", "École",   "eclair", "éclair",
      "über",  "Über",  "Mueller", "Müller", "Muller", "Mz",    "Strasse", "Straße", "åsa",
      "Åsa",   "æble",  "Æble",    "aeble",  "niño",   "Niño",  "nino",    "côte",   "coté",
      "cote",  "Çay",   "cay",     "[x",     "~z",     "10",    "9",       "A B",    "AB",
  };
  struct Row {
    std::string k, ad;  // code page 437
    int32_t n;
  };
  // `rows` stays in the order built here, because N is a row's own position in it: "apple 1", the
  // first word of the second round, gets N = 36. The 36 words times 9 rounds make 324 rows. The
  // number after the word keeps K unique, as a key must be, while each AD value occurs nine times
  // in its index.
  std::vector<Row> rows;
  for (int v = 0; v < 9; ++v) {
    for (const char* w : kWords) {
      rows.push_back({Utf8ToAnsi(std::string(w) + " " + std::to_string(v), 437), Utf8ToAnsi(w, 437),
                      int32_t(rows.size())});
    }
  }
  // Only the copy is shuffled, since N must keep pointing into `rows`. The fixed seed gives the
  // same order on each run with the same standard library.
  std::vector<Row> shuffled = rows;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  std::string jsonl;
  // The command reads UTF-8, so the stored code page 437 text is turned back. None of the words
  // holds a quote or a backslash, so they go into the JSON without escaping.
  for (const Row& r : shuffled) {
    jsonl += "{\"K\": \"" + AnsiToUtf8(r.k, 437) + "\", \"AD\": \"" + AnsiToUtf8(r.ad, 437) +
             "\", \"N\": " + std::to_string(r.n) + "}\n";
  }
  Result in = Insert(table, jsonl);
  ASSERT_EQ(in.code, 0) << in.err;
  Result check = Call(cli::Check, {table});
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out, "");

  testing::PxDoc px;
  ASSERT_EQ(PX_open_file(px.get(), table.c_str()), 0);
  const int n = PX_get_num_records(px.get());
  ASSERT_EQ(n, int(rows.size()));
  std::vector<Row> read;
  for (int i = 0; i < n; ++i) {
    // pxlib hands over an array of values, and each alpha value has a buffer of its own. They are
    // released from the inside out: the two strings, the values, then the array. The text is
    // copied with its length before that.
    pxval_t** vals = PX_retrieve_record(px.get(), i);
    ASSERT_NE(vals, nullptr) << "row " << i;
    read.push_back({std::string(vals[0]->value.str.val, size_t(vals[0]->value.str.len)),
                    std::string(vals[1]->value.str.val, size_t(vals[1]->value.str.len)),
                    int32_t(vals[2]->value.lval)});
    for (int f = 0; f < 3; ++f) {
      if (f < 2) px.Free(vals[f]->value.str.val);
      px.Free(vals[f]);
    }
    px.Free(vals);
  }
  const Collation* intl = Collation::Find("intl");
  ASSERT_NE(intl, nullptr);
  // Stays true only if every neighbouring pair also rises by bytes. "Zebra" sorts before "apple"
  // by bytes but after it in intl order, so a table wrongly sorted by bytes could not pass both
  // checks.
  bool byte_order = true;
  for (size_t i = 1; i < read.size(); ++i) {
    EXPECT_LT(intl->Compare(read[i - 1].k, read[i].k, false), 0) << i;
    byte_order = byte_order && read[i - 1].k < read[i].k;
  }
  EXPECT_FALSE(byte_order);  // the words do tell the two orders apart
  for (const Row& r : read) {
    // N is read from the file, so its range is asserted before it is used as an index.
    ASSERT_GE(r.n, 0);
    ASSERT_LT(size_t(r.n), rows.size());
    EXPECT_EQ(r.k, rows[size_t(r.n)].k);
    EXPECT_EQ(r.ad, rows[size_t(r.n)].ad);
  }
  // As many different numbers as rows, all within range, means that each row came back exactly
  // once.
  std::set<int32_t> numbers;
  for (const Row& r : read) numbers.insert(r.n);
  EXPECT_EQ(numbers.size(), rows.size());
}

// The corpus directory is checked where it lies and must be sound. The damage is done to a copy in
// the scratch directory, so the corpus itself never changes.
TEST_F(WriterCommands, CheckReportsDamageAndWalksDirectories) {
  const fs::path corpus = LUMOEX_CORPUS_DIR;
  Result sound = Call(cli::Check, {(corpus / "joins").string()});
  EXPECT_EQ(sound.code, 0) << sound.out;
  for (const char* f : {"C.DB", "C.PX", "C.X02", "C.Y02", "C.X03", "C.Y03", "C.VAL"})
    fs::copy_file(corpus / "joins" / f, dir_ / f);
  // The copy takes over the permissions of the original, which may be read-only; without this the
  // stream below could not open it for writing.
  fs::permissions(dir_ / "C.X02", fs::perms::owner_write, fs::perm_options::add);
  {
    // Opening with both in and out keeps the contents; out alone would truncate the file. The
    // stream closes at the end of this block, so the changed byte is on disk before the check
    // runs.
    std::fstream x(dir_ / "C.X02", std::ios::in | std::ios::out | std::ios::binary);
    x.seekp(0x800 + 6 + 3);  // the first row's indexed value
    x.put('\x09');
  }
  Result r = Call(cli::Check, {dir_.string()});
  EXPECT_EQ(r.code, 65);
  EXPECT_NE(r.out.find("C.X02: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
}  // namespace lumo
