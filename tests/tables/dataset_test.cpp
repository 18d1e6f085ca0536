/*
 * Exercises the Table and Query handles against real table files that the tests create in a
 * scratch directory. Col and Make build a table through CreateTable and TableWriter. A test then
 * drives a handle through Open, Append or Edit, field setters, Post and Next, and compares what it
 * reads with expected values or with what LoadTable and TableReader find in the file. LinkTest
 * adds a master and a detail table joined through a DataSource, and checks that the detail's rows
 * follow the master's current row whether the secondary index is present, missing, stale or
 * damaged. The last tests read files from a corpus directory instead of generated ones.
 */
#include "tables/dataset/dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "tables/check/checker.h"
#include "tables/format/codepage.h"
#include "tables/table/family.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// The size argument counts for alpha, memo, formatted memo and blob columns and is ignored for the
// rest, whose width follows from the type: 2 for a short, 1 for a logical, 8 for a number or
// currency, and 4 for what falls to the default, such as a long, an AutoInc or a date.
FieldDesc Col(std::string name, FieldType type, int size = 0) {
  FieldDesc f;
  f.name = std::move(name);
  f.type = type;
  switch (type) {
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
    case FieldType::kBlob:
      f.size = static_cast<uint8_t>(size);
      break;
    case FieldType::kShort:
      f.size = 2;
      break;
    case FieldType::kLogical:
      f.size = 1;
      break;
    case FieldType::kNumber:
    case FieldType::kCurrency:
      f.size = 8;
      break;
    default:
      f.size = 4;
  }
  return f;
}

class DataSetTest : public testing::ScratchDir {
 protected:
  // Creates the table and, if rows are given, stores them through a TableWriter whose scope ends
  // before the path is returned, so the writer is gone by the time a test opens its handle. Row
  // values go in as given, AutoInc columns included: after rows numbered 3 and 7 the next number
  // handed out is 8.
  fs::path Make(const std::string& file, std::vector<FieldDesc> fields, int key_fields = 0,
                std::vector<IndexLayout> indexes = {},
                const std::vector<std::vector<Value>>& rows = {}) {
    TableLayout layout;
    layout.fields = std::move(fields);
    layout.key_fields = key_fields;
    layout.indexes = std::move(indexes);
    fs::path db = dir_ / file;
    CreateTable(db, layout);
    if (!rows.empty()) {
      TableWriter w(db);
      for (const auto& r : rows) w.Insert(r);
    }
    return db;
  }
};

Value I(int64_t v) { return Value::Integer(v); }
Value N(double v) { return Value::Number(v); }
Value S(std::string v) { return Value::String(std::move(v)); }

// A table of every kind the migration declares, with one blank row and one
// written through the handle.
TEST_F(DataSetTest, BlankFieldsReadAsZeroAndWrittenZerosAreValues) {
  // SN is the one column no test step writes: its numbers 1 and 2 come from the two posts.
  Make("Kinds.DB",
       {Col("SN", FieldType::kAutoInc), Col("I", FieldType::kLong), Col("S", FieldType::kShort),
        Col("F", FieldType::kNumber), Col("C", FieldType::kCurrency), Col("D", FieldType::kDate),
        Col("B", FieldType::kLogical), Col("A", FieldType::kAlpha, 10),
        Col("M", FieldType::kMemo, 20)});
  Table t;
  t.SetDatabaseName(dir_);
  // The file was created as Kinds.DB; the lower-case name must find it as well.
  t.SetTableName("kinds.db");
  t.Open();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecordCount(), 0);

  t.Append();  // a blank row, posted as it is
  t.Post();
  t.Append();
  t.FieldByName("I").SetAsInteger(0);
  t.FieldByName("S").SetAsInteger(0);
  t.FieldByName("F").SetAsFloat(0.0);
  t.FieldByName("C").SetAsFloat(0.0);
  t.FieldByName("D").SetAsDateTime(0.0);
  t.FieldByName("B").SetAsBoolean(false);
  t.Post();
  t.Close();

  // Reopening makes the checks below read what the file holds and not what the handle still had in
  // its record buffer.
  t.Open();
  ASSERT_EQ(t.RecordCount(), 2);
  for (const char* name : {"I", "S", "F", "C", "D", "B", "A", "M"}) {
    Field& f = t.FieldByName(name);
    // A blank field is null and gives empty text, yet its numeric, date and boolean getters below
    // return zero or false instead of throwing.
    EXPECT_TRUE(f.IsNull()) << name;
    EXPECT_EQ(f.AsAnsiString(), "") << name;
    EXPECT_EQ(f.AsString(), u"") << name;
  }
  EXPECT_EQ(t.FieldByName("I").AsInteger(), 0);
  EXPECT_EQ(t.FieldByName("F").AsFloat(), 0.0);
  EXPECT_EQ(t.FieldByName("C").AsFloat(), 0.0);
  EXPECT_EQ(t.FieldByName("D").AsDateTime(), 0.0);  // 30 December 1899
  EXPECT_FALSE(t.FieldByName("B").AsBoolean());
  EXPECT_EQ(t.FieldByName("SN").AsInteger(), 1);

  t.Next();
  // A and M are left out because the second row never set them. The other six were given a zero or
  // false, which must be stored as a value distinct from blank.
  for (const char* name : {"I", "S", "F", "C", "D", "B"}) {
    EXPECT_FALSE(t.FieldByName(name).IsNull()) << name;
  }
  EXPECT_EQ(t.FieldByName("D").AsDateTime(), 0.0);
  EXPECT_EQ(t.FieldByName("F").AsString(), u"0");
  EXPECT_EQ(t.FieldByName("SN").AsInteger(), 2);
  t.Next();
  EXPECT_TRUE(t.Eof());
}

TEST_F(DataSetTest, TextIsCutToTheFieldAndAtNulAndMemosReadWhole) {
  Make("Text.DB", {Col("A", FieldType::kAlpha, 5), Col("M", FieldType::kMemo, 20)});
  // Far longer than the 20 bytes the memo column has in the record, so reading it back whole shows
  // that the rest is stored and fetched too.
  const std::string long_memo(5000, 'x');
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("Text.DB");
  // The declared sizes do not limit the text: the memo is declared with 10 here and 20 in the
  // table and still returns 5000 characters.
  t.AddField("A", FieldKind::String, 5);
  t.AddField("M", FieldKind::Memo, 10);
  t.Open();
  // The length passed with "ab\0cd" keeps the NUL inside the string; without it the literal would
  // end at "ab" and the cut at NUL would not be tested.
  struct Case {
    std::string written;
    std::string stored;
  } cases[] = {
      {"abcdefgh", "abcde"},
      {std::string("ab\0cd", 5), "ab"},
      {"DEV\xDDR", "DEV\xDDR"},  // exactly five bytes: kept whole
      {"\xDE\xDE\xDE\xDE\xDE\xDE", "\xDE\xDE\xDE\xDE\xDE"},
  };
  for (const auto& c : cases) {
    t.Append();
    t.FieldByName("A").SetAsAnsiString(c.written);
    t.FieldByName("M").SetAsAnsiString(long_memo);
    t.Post();
    // Right after Post the field already gives the stored text, "abcde" for "abcdefgh", and not
    // the longer text that was assigned.
    EXPECT_EQ(t.FieldByName("A").AsAnsiString(), c.stored);
  }
  t.Close();
  t.Open();
  // The table has no primary key, so the rows come back in the order they were appended and can be
  // matched with the cases one by one.
  for (const auto& c : cases) {
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(t.FieldByName("A").AsAnsiString(), c.stored);
    EXPECT_EQ(t.FieldByName("M").AsAnsiString(), long_memo);
    // Each 'x' is one byte and one UTF-16 unit, so both forms of the memo have the same length.
    EXPECT_EQ(t.FieldByName("M").AsString().size(), long_memo.size());
    t.Next();
  }
}

TEST_F(DataSetTest, TextCrossesToTheUserInterfaceInTheAnsiCodePage) {
  // Code page 1254 decides what the bytes mean: 0xDD is U+0130 and 0xDE is U+015E. Under another
  // code page the expected UTF-16 text would differ.
  setenv("LUMOEX_CODEPAGE", "1254", 1);
  Make("Tr.DB", {Col("A", FieldType::kAlpha, 10)}, 0, {}, {{S("DEV\xDDR")}});
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("Tr.DB");
  t.Open();
  EXPECT_EQ(t.FieldByName("A").AsString(), u"DEV\u0130R");
  t.Edit();
  t.FieldByName("A").SetAsString(u"\u015eube");
  t.Post();
  // The UTF-16 text set above must come back as code page bytes, with U+015E as the single byte
  // 0xDE.
  EXPECT_EQ(t.FieldByName("A").AsAnsiString(),
            "\xDE"
            "ube");
}

// A table's text as its code page holds it: an ANSI table (whatever ANSI
// code page its header names) moves its bytes unchanged; an OEM table is
// translated to the ANSI code page when read and back when written, a letter
// the OEM code page lacks becoming '?' and counted. Alpha fields and memos
// are text; a formatted memo (its lengths and offsets are bytes above 0x7F as
// well) and a blob keep their bytes in every table.
TEST_F(DataSetTest, TextOfOemTablesIsTranslatedAndOfAnsiTablesMovesUnchanged) {
  setenv("LUMOEX_CODEPAGE", "1254", 1);
  // The 1252 case has the same expectations as the 1254 one, since neither is translated. In the
  // 857 case the same letters have other bytes in the file, 0x98 for 0xDD and 0x9E for 0xDE, and
  // the euro sign has none.
  struct Case {
    uint16_t code_page;
    const char* sort_order;
    std::string stored;   // "DEVİR" as the file holds it
    std::string written;  // "Şube €" as the file gets it
    int64_t substituted;  // values written with a '?'
  } cases[] = {
      {1254, "ANTURK", "DEV\xDDR",
       "\xDE"
       "ube \x80",
       0},
      {1252, "ANSIINTL", "DEV\xDDR",
       "\xDE"
       "ube \x80",
       0},  // bytes, as BDE moved them
      {857, "turk", "DEV\x98R",
       "\x9E"
       "ube ?",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    TableLayout layout;
    layout.fields = {Col("A", FieldType::kAlpha, 10), Col("M", FieldType::kMemo, 11),
                     Col("F", FieldType::kFmtMemo, 10), Col("B", FieldType::kBlob, 10)};
    layout.code_page = c.code_page;
    layout.sort_order = c.sort_order;
    // The code page is part of the file name, so the three cases do not collide in the one scratch
    // directory.
    const fs::path db = dir_ / ("T" + std::to_string(c.code_page) + ".DB");
    CreateTable(db, layout);
    // A formatted memo's header words, its text in the table's code page.
    const std::string formatted = std::string("\x07\x00\xCF\x04\x80\x01\x9E", 7) + c.stored;
    // The explicit length keeps the zero byte, and the bytes 0x98 and 0x9E would change if a blob
    // in the 857 table were translated.
    const std::string blob("\x98\xDD\x81\xFF\x00\x9E", 6);
    // The writer takes the bytes in the table's own code page, without the translation the handle
    // applies. It is a temporary, destroyed at the end of this statement, before the handle opens
    // the file.
    TableWriter(db).Insert({S(c.stored), S(c.stored + " uzun bir not"), S(formatted), S(blob)});
    Table t;
    t.SetDatabaseName(dir_);
    t.SetTableName(db.filename().string());
    t.Open();
    EXPECT_EQ(t.FieldByName("A").AsAnsiString(), "DEV\xDDR");
    EXPECT_EQ(t.FieldByName("M").AsAnsiString(), "DEV\xDDR uzun bir not");
    // UTF-16 text is made from the ANSI bytes by the configured code page, so the table whose
    // header names 1252 also yields U+0130 here.
    EXPECT_EQ(t.FieldByName("A").AsString(), u"DEV\u0130R");
    EXPECT_EQ(t.FieldByName("F").AsAnsiString(), formatted);
    EXPECT_EQ(t.FieldByName("B").AsAnsiString(), blob);
    // Converting a formatted memo to UTF-16 and back must give the same bytes, including those
    // above 0x7F and the embedded zero.
    EXPECT_EQ(Utf16ToAnsi(t.FieldByName("F").AsString()), formatted);
    // Reading counts no substitutions; the counter moves when text is written.
    EXPECT_EQ(t.SubstitutedTexts(), 0);
    t.Append();
    // A is set from ANSI bytes and M from UTF-16, and both must end as the same bytes in the file.
    // In the 857 table each loses its euro sign, which gives the count of 2.
    t.FieldByName("A").SetAsAnsiString(
        "\xDE"
        "ube \x80");
    t.FieldByName("M").SetAsString(u"\u015eube \u20ac");
    t.FieldByName("F").SetAsAnsiString(formatted);
    t.Post();
    EXPECT_EQ(t.SubstitutedTexts(), c.substituted);
    t.Close();
    // TableReader shows the bytes as stored, so the translation done on writing is checked without
    // the handle's own reading undoing it. The second Next reaches the appended row.
    TableReader r(db);
    ASSERT_TRUE(r.Next() && r.Next());
    EXPECT_EQ(r.field(0).string(), c.written);
    EXPECT_EQ(r.field(1).string(), c.written);
    EXPECT_EQ(r.field(2).string(), formatted);
  }
}

TEST_F(DataSetTest, FloatReadsAsIntegerHalfToEvenAndAsItsTextForm) {
  std::vector<std::vector<Value>> rows;
  // The halves show the rounding rule: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, so a tie goes
  // to the even neighbour. The last two values are there for the exponent form of the text.
  const double values[] = {2.5, 3.5, -2.5, 12.25, 1e15, 1.5e-7};
  for (double v : values) rows.push_back({N(v)});
  Make("F.DB", {Col("F", FieldType::kNumber)}, 0, {}, rows);

  setenv("LC_ALL", "C", 1);  // a full stop
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("F.DB");
  t.AddField("F", FieldKind::Float);
  t.Open();
  struct Expect {
    int32_t integer;
    const char16_t* text;
  } expect[] = {{2, u"2.5"},    {4, u"3.5"},  {-2, u"-2.5"},
                {12, u"12.25"}, {0, u"1E15"}, {0, u"1.5E-7"}};
  for (const auto& e : expect) {
    ASSERT_FALSE(t.Eof());
    // Of the listed values just 1e15 fails this test, so its integer entry of 0 is a filler that
    // is not compared.
    if (t.FieldByName("F").AsFloat() < 1e9) {
      EXPECT_EQ(t.FieldByName("F").AsInteger(), e.integer);
    } else {
      EXPECT_THROW(t.FieldByName("F").AsInteger(), TableError);  // outside 32 bits
    }
    EXPECT_EQ(t.FieldByName("F").AsString(), e.text);
    t.Next();
  }
  // The environment belongs to the process, so the setting would otherwise remain for tests that
  // run after this one.
  unsetenv("LC_ALL");
}

TEST_F(DataSetTest, OpenChecksDeclaredFieldsByKindGroupNotSize) {
  Make("Groups.DB", {Col("SN", FieldType::kAutoInc), Col("A", FieldType::kAlpha, 10),
                     Col("F", FieldType::kNumber), Col("D", FieldType::kDate),
                     Col("B", FieldType::kLogical), Col("M", FieldType::kMemo, 20)});
  // Each case declares a single field on a fresh handle. An AutoInc column accepts Integer,
  // Smallint and AutoInc, and a number accepts Currency, but a number refuses Integer and a date
  // refuses Float. A size of 200 against an alpha column of 10 still opens. TCNO is not in the
  // table at all.
  struct Case {
    const char* field;
    FieldKind kind;
    int size;
    bool opens;
  } cases[] = {
      {"SN", FieldKind::Integer, 0, true},    {"SN", FieldKind::Smallint, 0, true},
      {"sn", FieldKind::AutoInc, 0, true},    {"A", FieldKind::String, 200, true},
      {"F", FieldKind::Currency, 0, true},    {"M", FieldKind::Memo, 5, true},
      {"SN", FieldKind::Float, 0, false},     {"A", FieldKind::Memo, 10, false},
      {"F", FieldKind::Integer, 0, false},    {"D", FieldKind::Float, 0, false},
      {"B", FieldKind::Integer, 0, false},    {"M", FieldKind::String, 20, false},
      {"TCNO", FieldKind::String, 15, false},
  };
  for (const auto& c : cases) {
    Table t;
    t.SetDatabaseName(dir_);
    t.SetTableName("GROUPS.db");
    t.AddField(c.field, c.kind, c.size);
    if (c.opens) {
      EXPECT_NO_THROW(t.Open()) << c.field << " " << FieldKindName(c.kind);
    } else {
      try {
        t.Open();
        ADD_FAILURE() << c.field << " " << FieldKindName(c.kind) << " opened";
      } catch (const TableError& e) {
        // The message carries the file's name as it is on disk, Groups.DB, although the handle was
        // given GROUPS.db; it also names the declared field.
        EXPECT_NE(std::string(e.what()).find("Groups.DB"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
      }
      // An Open that throws must leave the handle closed, not half open.
      EXPECT_FALSE(t.Active());
    }
  }
}

TEST_F(DataSetTest, HandleRulesForNamesAndStates) {
  Make("Users.DB", {Col("UserName", FieldType::kAlpha, 20), Col("Ad", FieldType::kAlpha, 20)}, 0,
       {}, {{S("a"), S("b")}});
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("users.db");
  EXPECT_NO_THROW(t.Close());  // closing a closed handle does nothing
  t.Open();
  EXPECT_EQ(t.FieldByName("USERNAME").AsAnsiString(), "a");
  // One buffer naming one field, then another, then none.
  std::string name = "ad";
  EXPECT_EQ(t.FieldByName(name).AsAnsiString(), "b");
  // The same string object now holds another name. A lookup that remembered its last answer by the
  // address of the name, and not by its contents, would return the field Ad here.
  name = "UserName";
  EXPECT_EQ(t.FieldByName(name).AsAnsiString(), "a");
  name = "Yok";
  EXPECT_THROW(t.FieldByName(name), TableError);
  // Find ignores case but returns the definition with the name as the table spells it.
  EXPECT_EQ(t.FieldDefs().Find("username").name, "UserName");
  try {
    t.FieldDefs().Find("TCNO");
    ADD_FAILURE();
  } catch (const TableError& e) {
    // reason() is compared whole, while the tests of what() search for a part, since what() also
    // carries the table's name.
    EXPECT_EQ(e.reason(), "Field 'TCNO' not found");
  }
  // The database and table names are fixed while the handle is open; both setters throw until
  // Close.
  EXPECT_THROW(t.SetDatabaseName(dir_ / "x"), TableError);
  EXPECT_THROW(t.SetTableName("Other.DB"), TableError);
  EXPECT_THROW(t.FieldByName("UserName").SetAsAnsiString("b"), TableError);  // not editing
  t.Close();
  t.Close();

  Table missing;
  missing.SetDatabaseName(dir_);
  missing.SetTableName("Kblg.DB");
  try {
    missing.Open();
    ADD_FAILURE();
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("Kblg.DB"), std::string::npos);
  }
  Table path;
  path.SetDatabaseName(dir_);
  // A table name that leads out of the database directory must not open.
  path.SetTableName("../Users.DB");
  EXPECT_THROW(path.Open(), TableError);
}

// The counter table steps: Edit on an empty table starts an insert; Edit
// while inserting changes nothing; the posted row stays current.
TEST_F(DataSetTest, EditAppendPostOnACounterTable) {
  Make("ref_Users.DB", {Col("REC_ID", FieldType::kLong)});
  Table ref;
  ref.SetDatabaseName(dir_);
  ref.SetTableName("ref_Users.DB");
  ref.AddField("REC_ID", FieldKind::Integer);
  // The first pass finds no row, so Edit inserts one, and its blank REC_ID reads as 0 and becomes
  // 1. The second and third passes edit that same row to 2 and 3, which is why RecordCount stays
  // 1.
  for (int expected = 1; expected <= 3; ++expected) {
    ref.Open();
    ref.Edit();
    EXPECT_EQ(ref.State(), expected == 1 ? DataSetState::Insert : DataSetState::Edit);
    // If this second call started another insert or reloaded the row, the state or the record
    // count checked below would go wrong.
    ref.Edit();  // no effect
    ref.FieldByName("REC_ID").SetAsInteger(ref.FieldByName("REC_ID").AsInteger() + 1);
    ref.Post();
    EXPECT_EQ(ref.FieldByName("REC_ID").AsInteger(), expected);
    EXPECT_EQ(ref.RecordCount(), 1);
    ref.Close();
  }
  // Reads the file without the handle, to show that the last value, 3, reached the table.
  LoadedTable loaded = LoadTable(dir_ / "ref_Users.DB");
  ASSERT_EQ(loaded.rows.size(), 1u);
  EXPECT_EQ(loaded.rows[0][0], I(3));
}

TEST_F(DataSetTest, AppendedAutoIncIsReadableAfterPost) {
  Make("P.DB", {Col("SN", FieldType::kAutoInc), Col("AD", FieldType::kAlpha, 10)}, 1, {},
       {{I(3), S("a")}, {I(7), S("b")}});
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("P.DB");
  t.Open();
  t.Append();
  // The number is given out by Post, so until then the field is null, and setting it by hand is
  // refused.
  EXPECT_TRUE(t.FieldByName("SN").IsNull());
  EXPECT_THROW(t.FieldByName("SN").SetAsInteger(5), TableError);
  t.FieldByName("AD").SetAsAnsiString("c");
  t.Post();
  // One more than the highest number stored, 7, although the table holds just two rows before this
  // one.
  EXPECT_EQ(t.FieldByName("SN").AsInteger(), 8);
  EXPECT_EQ(t.FieldByName("AD").AsAnsiString(), "c");
  EXPECT_EQ(t.RecordCount(), 3);
}

// Two handles posting to one table in turn: each sees the other's rows, no
// row is lost and every AutoInc value is handed out once.
TEST_F(DataSetTest, TwoHandlesPostingToOneTableLoseNoRow) {
  const fs::path db =
      Make("P.DB", {Col("SN", FieldType::kAutoInc), Col("AD", FieldType::kAlpha, 10)}, 1,
           {{"", {"AD"}, true, false}});
  Table a, b;
  for (Table* t : {&a, &b}) {
    t->SetDatabaseName(dir_);
    t->SetTableName("P.DB");
    t->Open();
  }
  std::set<int32_t> keys;
  for (int i = 0; i < 60; ++i) {
    // Handle b posts when i is 1, 4, 7 and so on, 20 rows in all, and a posts the other 40. The
    // order a, b, a, a, b, a covers both a change of handle and two posts in a row by one handle.
    Table& t = i % 3 == 1 ? b : a;
    t.Append();
    t.FieldByName("AD").SetAsAnsiString("ad" + std::to_string(i));
    t.Post();
    // A set drops duplicates, so a size of 60 after 60 posts proves that no number was given out
    // twice.
    keys.insert(t.FieldByName("SN").AsInteger());
  }
  EXPECT_EQ(keys.size(), 60u);
  // Each handle must count all 60 rows, not just those it posted itself.
  EXPECT_EQ(a.RecordCount(), 60);
  EXPECT_EQ(b.RecordCount(), 60);
  a.Close();
  b.Close();
  // An empty list means the checker found nothing to report. It runs after both handles are
  // closed, on the files as they were left.
  EXPECT_EQ(CheckTable(db), std::vector<std::string>{});
  EXPECT_EQ(TableReader(db).header().num_records, 60u);
}

TEST_F(DataSetTest, QueriesSelectMaxAndAll) {
  // The highest SN is neither first nor last and one SN is blank, so max has to compare the values
  // and pass over the blank.
  Make("Lumom.DB", {Col("SN", FieldType::kLong), Col("TUR", FieldType::kAlpha, 10)}, 0, {},
       {{I(3), S("a")}, {I(12), S("b")}, {Value(), S("c")}, {I(7), S("d")}});
  Make("banka.DB", {Col("REC_ID", FieldType::kLong)});

  Query q;
  q.SetDatabaseName(dir_);
  q.AddField("MXX", FieldKind::Integer);
  q.SetSQL("Select max(SN) AS MXX FROM Lumom");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName("MXX").AsInteger(), 12);
  q.Close();
  // Over an empty table max still gives one row, whose value is null and reads as 0. Table and
  // column names match in any case, as BANKA and rec_id show.
  q.SetSQL("select MAX(rec_id) as MXX from BANKA");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_TRUE(q.FieldByName("MXX").IsNull());
  EXPECT_EQ(q.FieldByName("MXX").AsInteger(), 0);
  q.Close();

  Query all;
  all.SetDatabaseName(dir_);
  all.SetSQL("select * from lumom");
  all.Open();
  EXPECT_EQ(all.RecordCount(), 4);
  EXPECT_EQ(all.FieldDefs().Count(), 2);
  EXPECT_EQ(all.FieldDefs().Find("tur").kind, FieldKind::String);
  EXPECT_THROW(all.FieldDefs().Find("TCNO"), TableError);
  all.Close();

  // In turn: a table that does not exist, a column the table lacks, a name that leads out of the
  // directory, and a statement that returns no rows.
  const char* refused[] = {"select * from Missing", "select max(NOPE) AS M FROM Lumom",
                           "select * from ../Lumom", "delete from Lumom"};
  for (const char* sql : refused) {
    Query bad;
    bad.SetDatabaseName(dir_);
    bad.SetSQL(sql);
    EXPECT_THROW(bad.Open(), TableError) << sql;
    EXPECT_FALSE(bad.Active());
  }
}

// The handle reads rows from the files as it walks them: an edit in the
// middle of a walk goes on after the edited row, a posted row ends the walk
// it joined, and what another writer stored between two opens is seen.
TEST_F(DataSetTest, WalkFollowsTheFilesThroughEditsAppendsAndOtherWriters) {
  TableLayout layout;
  // A record takes 4 + 200 = 204 bytes and a block loses 6 to its own header, so (1024 - 6) / 204
  // leaves room for 4 rows and the nine rows need at least three blocks.
  layout.block_size = 1024;  // a few rows a block, so the walk crosses blocks
  layout.fields = {Col("SN", FieldType::kLong), Col("AD", FieldType::kAlpha, 200)};
  layout.key_fields = 1;
  CreateTable(dir_ / "T.DB", layout);
  {
    TableWriter w(dir_ / "T.DB");
    // Gives SN 10 to 90 with the letters a to i, so the string collected by a walk shows both
    // which rows were seen and in what order.
    for (int i = 1; i <= 9; ++i) w.Insert({I(i * 10), S(std::string(1, char('a' + i - 1)))});
  }
  // Starts with First, so it can be called wherever the handle stands, and leaves the handle at
  // Eof.
  auto walk = [](Table& t) {
    std::string seen;
    for (t.First(); !t.Eof(); t.Next()) seen += t.FieldByName("AD").AsAnsiString();
    return seen;
  };
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("T");
  t.Open();
  // Six steps from the first row, SN 10, lead to SN 70, whose letter is g.
  for (int i = 0; i < 6; ++i) t.Next();
  t.Edit();
  t.FieldByName("AD").SetAsAnsiString("G");
  t.Post();
  EXPECT_EQ(t.FieldByName("AD").AsAnsiString(), "G");
  t.Next();
  // Next after the post goes to SN 80, so the edited row is neither shown again nor followed by a
  // skipped one.
  EXPECT_EQ(t.FieldByName("SN").AsInteger(), 80);
  t.Append();
  // SN 5 sorts before all the other rows. Even so, Next after the post reaches Eof and does not go
  // on to SN 10; only a new walk shows the row at its place in key order.
  t.FieldByName("SN").SetAsInteger(5);
  t.FieldByName("AD").SetAsAnsiString("0");
  t.Post();
  EXPECT_EQ(t.FieldByName("AD").AsAnsiString(), "0");
  EXPECT_EQ(t.RecordCount(), 10);
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(walk(t), "0abcdefGhi");
  t.Close();

  {
    TableWriter other(dir_ / "T.DB");
    other.Update({I(90), S("i")}, {I(90), S("I")});
    other.Insert({I(1), S("-")});
  }
  t.Open();
  EXPECT_EQ(t.RecordCount(), 11);
  EXPECT_EQ(walk(t), "-0abcdefGhI");
}

// The migration reads the personnel table's columns with SELECT * and adds
// the missing ones while that query is open: the query keeps its columns and
// row, and walks on over the new files.
TEST_F(DataSetTest, QueryOpenWhileItsTableIsAltered) {
  Make("PERSONEL_BILGI.DB", {Col("SN", FieldType::kAutoInc), Col("AD", FieldType::kAlpha, 10)}, 1,
       {}, {{I(3), S("c")}, {I(7), S("g")}, {I(12), S("l")}});
  Query all;
  all.SetDatabaseName(dir_);
  all.SetSQL("select * from PERSONEL_BILGI");
  all.Open();
  // Puts the query on the row with SN 7 before the table changes under it.
  all.Next();
  Query alter;
  alter.SetDatabaseName(dir_);
  alter.SetSQL("ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15)");
  // A statement that returns no rows is run with ExecSQL and not with Open.
  alter.ExecSQL();
  // The open query keeps the two columns it started with; the third appears after it is closed and
  // opened again below.
  EXPECT_EQ(all.FieldDefs().Count(), 2);
  EXPECT_EQ(all.FieldByName("AD").AsAnsiString(), "g");
  all.Next();
  EXPECT_EQ(all.FieldByName("AD").AsAnsiString(), "l");
  all.Next();
  EXPECT_TRUE(all.Eof());
  all.Close();
  all.Open();
  EXPECT_EQ(all.FieldDefs().Count(), 3);
  EXPECT_EQ(all.RecordCount(), 3);
}

// A row posted stays current as stored (its text cut to the field, its
// AutoInc numbered), also when the table is altered before it is read.
TEST_F(DataSetTest, APostedRowReadsAsStoredAfterTheTableIsAltered) {
  Make("PERSONEL_BILGI.DB", {Col("SN", FieldType::kAutoInc), Col("AD", FieldType::kAlpha, 3)}, 1,
       {}, {{I(3), S("c")}, {I(12), S("l")}});
  Table t;
  t.SetDatabaseName(dir_);
  t.SetTableName("PERSONEL_BILGI.DB");
  t.Open();
  // One handle stays open over both passes. The first reads the row straight after Post; the
  // second alters the table in between, so the row must survive the files being rewritten. TCNO is
  // added in the second pass alone, as the column can be added just once.
  for (bool alter : {false, true}) {
    t.Append();
    t.FieldByName("AD").SetAsAnsiString("uzun");
    t.Post();
    if (alter) {
      Query q;
      q.SetDatabaseName(dir_);
      q.SetSQL("ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15)");
      q.ExecSQL();
    }
    EXPECT_EQ(t.FieldByName("AD").AsAnsiString(), "uzu") << alter;
    // The highest number at the start is 12, so the first pass gets 13 and the second 14.
    EXPECT_EQ(t.FieldByName("SN").AsInteger(), alter ? 14 : 13);
  }
}

// Master keys 3, 7, 12 with detail rows out of order and orphans.
class LinkTest : public DataSetTest {
 protected:
  // ODENEN tells where a row belongs: 31 and 32 are the rows of key 3, 71 that of key 7 and 121
  // that of key 12, while 991 and 0 must never show up under a master. ALT_NO is a floating-point
  // number and SN an integer, so the link has to compare across types.
  void MakeTables(bool detail_index) {
    Make("PERSONEL_BILGI.DB", {Col("SN", FieldType::kAutoInc), Col("AD", FieldType::kAlpha, 10)}, 1,
         {}, {{I(3), S("c")}, {I(7), S("g")}, {I(12), S("l")}});
    std::vector<IndexLayout> indexes;
    if (detail_index) indexes.push_back(IndexLayout{"ALTNO", {"ALT_NO"}, true, false});
    Make("PERSONEL_ALT.DB",
         {Col("SN", FieldType::kAutoInc), Col("ALT_NO", FieldType::kNumber),
          Col("ODENEN", FieldType::kNumber)},
         1, indexes,
         {{I(1), N(7), N(71)},
          {I(2), N(3), N(31)},
          {I(3), N(99), N(991)},  // orphan
          {I(4), N(3), N(32)},
          {I(5), Value(), N(0)},  // blank link
          {I(6), N(12), N(121)}});
  }

  // Sets names and links but opens nothing; the callers open the master first and then the detail.
  // Without detail_fields the linked column can be learned from the index ALTNO alone.
  void Bind(Table& master, DataSource& link, Table& detail, bool detail_fields) {
    master.SetDatabaseName(dir_);
    master.SetTableName("PERSONEL_BILGI.DB");
    link.SetDataSet(&master);
    detail.SetDatabaseName(dir_);
    detail.SetTableName("PERSONEL_ALT.DB");
    detail.SetMasterSource(&link);
    detail.SetMasterFields("SN");
    detail.SetIndexName("ALTNO");
    if (detail_fields) detail.SetDetailFields("ALT_NO");
  }

  // Collects from the detail's current row onwards and leaves it at Eof. It does not call First,
  // so a second call gives an empty list unless the master has moved or the caller has rewound the
  // detail.
  static std::vector<double> Paid(Table& detail) {
    std::vector<double> out;
    for (; !detail.Eof(); detail.Next()) out.push_back(detail.FieldByName("ODENEN").AsFloat());
    return out;
  }
};

TEST_F(LinkTest, DetailFollowsTheMasterWithOrWithoutTheIndex) {
  for (bool with_index : {true, false}) {
    SCOPED_TRACE(with_index ? "with ALTNO" : "without index");
    // The second pass creates the same tables again, without the index, so files from the first
    // pass must not remain.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeTables(with_index);
    Table master, detail;
    DataSource link;
    Bind(master, link, detail, /*detail_fields=*/true);
    master.Open();
    detail.Open();
    EXPECT_EQ(Paid(detail), (std::vector<double>{31, 32}));
    master.Next();
    EXPECT_EQ(Paid(detail), (std::vector<double>{71}));
    master.Next();
    // On a linked detail RecordCount counts the rows of the current master key and not the six
    // rows of the table.
    EXPECT_EQ(detail.RecordCount(), 1);
    EXPECT_EQ(Paid(detail), (std::vector<double>{121}));
    master.Next();
    EXPECT_TRUE(master.Eof());
    EXPECT_TRUE(detail.Eof());
    // Moving the master back must position the detail again, on the first row of key 3, after both
    // had reached their end.
    master.First();
    EXPECT_EQ(detail.FieldByName("ODENEN").AsFloat(), 31);
  }
}

TEST_F(LinkTest, MissingIndexWithoutDetailFieldsIsAnError) {
  MakeTables(false);
  Table master, detail;
  DataSource link;
  Bind(master, link, detail, /*detail_fields=*/false);
  master.Open();
  // Neither an index nor a detail field says which column to match, so Open has to fail instead of
  // showing unlinked rows.
  EXPECT_THROW(detail.Open(), TableError);
}

TEST_F(LinkTest, AppendOnTheDetailTakesTheMastersNewKey) {
  MakeTables(true);
  Table master, detail;
  DataSource link;
  Bind(master, link, detail, true);
  master.Open();
  detail.Open();
  master.Append();
  EXPECT_TRUE(detail.Eof());  // a master row not posted yet has no key
  master.FieldByName("AD").SetAsAnsiString("new");
  master.Post();
  EXPECT_EQ(master.FieldByName("SN").AsInteger(), 13);
  EXPECT_TRUE(detail.Eof());
  // ODENEN is the one field set here. Append fills ALT_NO from the master's current SN, 13, and
  // without that the new rows would not belong to the link.
  for (double paid : {5.0, 6.0}) {
    detail.Append();
    detail.FieldByName("ODENEN").SetAsFloat(paid);
    detail.Post();
    EXPECT_EQ(detail.FieldByName("ALT_NO").AsInteger(), 13);
  }
  master.First();
  EXPECT_EQ(detail.RecordCount(), 2);
  // The master is closed and reopened while the detail stays open, and the link must still follow
  // it to the new row.
  master.Close();
  master.Open();
  while (!master.Eof() && master.FieldByName("SN").AsInteger() != 13) master.Next();
  // The detail is rewound explicitly because Paid starts wherever the detail stands.
  detail.First();
  EXPECT_EQ(Paid(detail), (std::vector<double>{5, 6}));
  detail.Close();
  master.Close();

  // The index the writer keeps is sound.
  LoadedTable loaded = LoadTable(dir_ / "PERSONEL_ALT.DB");
  // Six rows from MakeTables and the two appended here.
  EXPECT_EQ(loaded.rows.size(), 8u);
  std::optional<IndexFiles> index = FindIndex(dir_ / "PERSONEL_ALT.DB", "altno");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->x_header.fields[0].name, "ALT_NO");
  EXPECT_TRUE(IndexIsCurrent(dir_ / "PERSONEL_ALT.DB", loaded.header, *index));
}

// Maps each file name to the file's full bytes, so comparing two snapshots shows a changed, added
// or removed file.
std::map<fs::path, std::string> Snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// ODENEN of the detail rows whose ALT_NO is `key`, in SN order, as the table
// holds them.
std::vector<double> PaidInTable(const fs::path& db, double key) {
  std::vector<double> out;
  for (const auto& row : LoadTable(db).rows) {
    if (row[1].kind() == Value::Kind::kNumber && row[1].number() == key) {
      out.push_back(row[2].number());
    }
  }
  return out;
}

// A legacy index that is out of date is not trusted: the link selects and
// orders on ALT_NO itself and leaves every file as it was.
TEST_F(LinkTest, StaleIndexOnALegacyTableFallsBackWithoutTouchingIt) {
  const fs::path detail_db = dir_ / "PERSONEL_ALT.DB";
  // Stores 7 in ALT_NO of the row SN 4 behind the index's back.
  auto patch_row = [&] {
    // Moves SN 4 from key 3 to key 7 by overwriting bytes in place. No writer is involved, so
    // neither the index nor the headers learn of it; key 3 is left with 31, and key 7 now has 71
    // and 32.
    TableReader r(detail_db);
    while (r.Next() && r.field(0) != I(4)) {
    }
    const TableHeader& h = r.header();
    // Blocks count from 1 and slots from 0; 6 skips the block's header and 4 the SN field before
    // ALT_NO. With records of 20 bytes, SN 4 in slot 3 of block 1 has its ALT_NO at header_size +
    // 6 + 60 + 4.
    uint64_t at = h.header_size + uint64_t(r.block() - 1) * h.BlockSize() + 6 +
                  uint64_t(r.slot()) * h.record_size + 4;
    uint8_t bytes[8];
    EncodeField(h.fields[1], N(7), bytes);
    // Opening for both input and output keeps the file's contents; output alone would truncate it.
    std::fstream f(detail_db, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(bytes), 8);
  };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    bool headers_agree;  // whether the headers alone tell the index is current
  } cases[] = {
      {"current index", [] {}, true},
      {"index older than its table",
       [&] {
         // Keeps the index files as they were before two rows are inserted and then puts them
         // back, so the index knows nothing of the rows 72 and 33. The writer's scope must end
         // first, or it could still write to the index files being restored.
         auto before = Snapshot(dir_);
         {
           TableWriter w(detail_db);
           w.Insert({Value(), N(7), N(72)});
           w.Insert({Value(), N(3), N(33)});
         }
         for (const char* f : {"PERSONEL_ALT.XG0", "PERSONEL_ALT.YG0"}) {
           std::ofstream out(dir_ / f, std::ios::binary | std::ios::trunc);
           out << before[f];
         }
       },
       false},
      {"row changed behind the index", patch_row, true},
      {"tree file missing", [&] { fs::remove(dir_ / "PERSONEL_ALT.YG0"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeTables(true);
    c.spoil();
    auto index = FindIndex(detail_db, "altno");
    // The index has to be found in all four cases, also when its tree file is gone; whether it is
    // usable is a separate question.
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(IndexIsCurrent(detail_db, LoadTable(detail_db).header, *index), c.headers_agree);
    // Taken after the damage is done and before the handles open, so a repair or rewrite by them
    // would show as a difference at the end.
    auto files = Snapshot(dir_);
    Table master, detail;
    DataSource link;
    Bind(master, link, detail, /*detail_fields=*/true);
    master.Open();
    detail.Open();
    // The keys are the master's SN values in order, one Next for each. After the last Next the
    // master is past its end and the detail has no row.
    for (double key : {3.0, 7.0, 12.0}) {
      EXPECT_EQ(detail.RecordCount(), int(PaidInTable(detail_db, key).size())) << key;
      EXPECT_EQ(Paid(detail), PaidInTable(detail_db, key)) << key;
      master.Next();
    }
    EXPECT_TRUE(detail.Eof());
    detail.Close();
    master.Close();
    EXPECT_TRUE(Snapshot(dir_) == files);
  }
}

// An index is searched only once its rows have been checked against the
// table's, whatever time its header records: a damaged one as new as its
// table is passed over (its binary search would skip a row), a sound one
// older than its table is searched.
TEST_F(LinkTest, AnIndexIsTrustedByItsContentsNotByItsTime) {
  const fs::path detail_db = dir_ / "PERSONEL_ALT.DB";
  const fs::path x = dir_ / "PERSONEL_ALT.XG0";
  // Bytes of the index file: `bytes` at `offset` of X row `row` of block 1
  // (a row: ALT_NO, SN, "Blk Num"), and its update time at 0x60.
  auto patch_x = [&](int row, int offset, const std::string& bytes) {
    // Same arithmetic as for a table, since the index file is laid out as one: header, 6 bytes of
    // block header, then fixed-size rows. Row numbers start at 0 and the offset is counted within
    // the row.
    const TableHeader xh = LoadTableHeader(x);
    std::fstream f(x, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(xh.header_size + 6 + uint32_t(row) * xh.record_size + offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
  };
  auto set_time = [&](int64_t from_table) {
    // The time is set relative to the table's own, so a case can make the index older, equal or
    // newer whatever the clock says. It is stored in four bytes, lowest first.
    const uint32_t t = uint32_t(int64_t(LoadTableHeader(detail_db).update_time) + from_table);
    std::fstream f(x, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0x60);
    for (int i = 0; i < 4; ++i) f.put(char(t >> (8 * i)));
  };
  auto encoded = [](double v) {
    uint8_t bytes[8];
    // Uses the library's own encoder, so the planted key is a valid number in file form and just
    // its place in the order is wrong.
    EncodeField(FieldDesc{"ALT_NO", FieldType::kNumber, 8, 0}, N(v), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), 8);
  };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    bool searched;
  } cases[] = {
      {"sound, as new as its table", [&] { set_time(0); }, true},
      {"sound, older than its table", [&] { set_time(-86400); }, true},
      // X rows in order: blank (SN 5), 3 (SN 2), 3 (SN 4), 7, 12, 99.
      {"a row out of order, as new as its table",
       [&] {
         // Row 1 changes from 3 to 12, so the keys run blank, 12, 3, 7, 12, 99. The equal time set
         // next means that the contents alone can give the damage away.
         patch_x(1, 0, encoded(12));
         set_time(0);
       },
       false},
      {"a row's primary key changed, newer than its table",
       [&] {
         // Offset 8 is past ALT_NO, at the SN of the row for key 7, which changes from 1 to 9, a
         // number the table does not have. The bytes are 9 in file form, high byte first with the
         // sign bit flipped; the length of 4 is needed because the string contains zero bytes.
         patch_x(3, 8, std::string("\x80\x00\x00\x09", 4));
         set_time(86400);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeTables(true);
    c.spoil();
    Table master, detail;
    DataSource link;
    Bind(master, link, detail, /*detail_fields=*/true);
    master.Open();
    detail.Open();
    // Asked after Open, which is where the index is accepted or passed over. It is empty when the
    // index is used, and Close clears it, as checked further down.
    const std::optional<Table::PassedOverIndex> passed_over = detail.IndexPassedOver();
    EXPECT_EQ(!passed_over, c.searched);
    if (passed_over) {
      EXPECT_EQ(passed_over->file, x);
      EXPECT_NE(passed_over->reason.find(x.string()), std::string::npos) << passed_over->reason;
    }
    // Whether or not the index is used, the detail must show the same rows in the same order as
    // the table.
    for (double key : {3.0, 7.0, 12.0}) {
      EXPECT_EQ(Paid(detail), PaidInTable(detail_db, key)) << key;
      master.Next();
    }
    detail.Close();
    EXPECT_FALSE(detail.IndexPassedOver());
    master.Close();
  }
}

// Indexes BDE wrote are searched as they are: a detail linked through a real
// .X02 shows the rows the table holds for each key, in primary key order.
TEST_F(LinkTest, RealIndexIsSearched) {
  for (const char* f : {"C.DB", "C.PX", "C.X02", "C.Y02"}) {
    // The files are copied to the scratch directory, so the corpus itself stays as it is and M.DB
    // can be made next to them.
    fs::copy_file(fs::path(LUMOEX_CORPUS_DIR) / "joins" / f, dir_ / f);
  }
  const fs::path db = dir_ / "C.DB";
  // This index is found by the name of the table's second field, not by a name of its own.
  auto index = FindIndex(db, LoadTable(db).header.fields[1].name);
  ASSERT_TRUE(index.has_value());
  EXPECT_TRUE(IndexIsCurrent(db, LoadTable(db).header, *index));

  LoadedTable c = LoadTable(db);
  std::vector<int64_t> keys;
  // Takes one key for each detail row, so a key that occurs several times is tried several times.
  for (const auto& row : c.rows) keys.push_back(row[1].integer());
  keys.push_back(-5);  // no row
  std::vector<std::vector<Value>> masters;
  // N numbers the masters from 1 and is their primary key. Equal SN values can then stand in
  // several rows, and the master runs in the same order as keys.
  for (size_t i = 0; i < keys.size(); ++i) masters.push_back({I(int64_t(i) + 1), I(keys[i])});
  Make("M.DB", {Col("N", FieldType::kLong), Col("SN", FieldType::kLong)}, 1, {}, masters);

  Table master, detail;
  DataSource link(&master);
  master.SetDatabaseName(dir_);
  master.SetTableName("M.DB");
  detail.SetDatabaseName(dir_);
  detail.SetTableName("c.db");
  detail.SetMasterSource(&link);
  detail.SetMasterFields("SN");
  // No detail fields are set, so the column to match has to come from the index.
  detail.SetIndexName(c.header.fields[1].name);
  master.Open();
  detail.Open();
  for (int64_t key : keys) {
    std::vector<int64_t> expected, shown;
    for (const auto& row : c.rows) {
      if (row[1].integer() == key) expected.push_back(row[0].integer());
    }
    // The detail shows its primary key, which is compared in order with the rows picked from a
    // full load of the table.
    for (; !detail.Eof(); detail.Next()) shown.push_back(detail.Fields(0).AsInteger());
    EXPECT_EQ(shown, expected) << key;
    master.Next();
  }
}

TEST(DataSetCorpus, ReadsRealTables) {
  Table t;
  t.SetDatabaseName(LUMOEX_CORPUS_DIR "/db");
  t.SetTableName("customer.db");
  t.Open();
  // Without this check an empty table would pass the loop below without reading a single row.
  EXPECT_GT(t.RecordCount(), 0);
  EXPECT_GE(t.FieldDefs().IndexOf("CITY"), 0);
  int rows = 0;
  for (; !t.Eof(); t.Next()) {
    EXPECT_NO_THROW(t.Fields(0).AsString());
    ++rows;
  }
  // The number of rows walked must agree with RecordCount, so the walk neither skips a row nor
  // repeats one.
  EXPECT_EQ(rows, t.RecordCount());
}

}  // namespace
}  // namespace lumo
