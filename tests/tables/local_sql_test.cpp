/*
 * Checks ParseSql and IsPlainIdentifier on literal input, with no table file opened. One table of
 * texts must parse into the expected SqlStatement fields, and a second must be refused with a
 * message. The last test checks the rule for names directly, at its length limit and on single bad
 * characters.
 */
#include "tables/dataset/local_sql.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(ParseSql, TheThreeStatementForms) {
  // Fields a form does not use are expected empty, or 0 for size, so a SelectAll row also checks
  // that no column or alias is reported.
  struct Case {
    const char* text;
    SqlStatement::Kind kind;
    const char* table;
    const char* column;
    const char* alias;
    int size;
  } cases[] = {
      {"Select max(SN) AS MXX FROM Lumom", SqlStatement::Kind::SelectMax, "Lumom", "SN", "MXX", 0},
      {"select MAX ( OTO_SN )as mxx from musteri_cek", SqlStatement::Kind::SelectMax, "musteri_cek",
       "OTO_SN", "mxx", 0},
      {"  SELECT\tmax(REC_ID)\r\nAS MXX FROM banka  ", SqlStatement::Kind::SelectMax, "banka",
       "REC_ID", "MXX", 0},
      {"select * from PERSONEL_BILGI", SqlStatement::Kind::SelectAll, "PERSONEL_BILGI", "", "", 0},
      {"SELECT*FROM t", SqlStatement::Kind::SelectAll, "t", "", "", 0},
      {"ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15)", SqlStatement::Kind::AlterAddChar,
       "PERSONEL_BILGI", "TCNO", "", 15},
      {"alter table _x add SSK char ( 255 )", SqlStatement::Kind::AlterAddChar, "_x", "SSK", "",
       255},
  };
  for (const auto& c : cases) {
    // A fresh statement for each text keeps fields of the previous row from satisfying the checks.
    SqlStatement st;
    std::string error;
    // The fields are only worth comparing after a successful parse, so a refusal ends the test
    // here and prints the parser's message.
    ASSERT_TRUE(ParseSql(c.text, &st, &error)) << c.text << ": " << error;
    EXPECT_EQ(st.kind, c.kind) << c.text;
    EXPECT_EQ(st.table, c.table) << c.text;
    EXPECT_EQ(st.column, c.column) << c.text;
    // Keywords match in any case, but names must come back as typed: "as mxx" gives "mxx", not
    // "MXX".
    EXPECT_EQ(st.alias, c.alias) << c.text;
    EXPECT_EQ(st.size, c.size) << c.text;
  }
}

TEST(ParseSql, RefusesOtherStatementsAndUnsafeNames) {
  // CHAR(0) and CHAR(256) sit just outside the range, as 255 is accepted above.
  const char* cases[] = {
      "",
      "   ",
      "DELETE FROM Lumom",
      "DROP TABLE Lumom",
      "select max(SN) from Lumom",                 // no alias
      "select max(SN) AS MXX FROM Lumom;",         // trailing sign
      "select max(SN) AS MXX FROM Lumom WHERE 1",  // more than the form
      "select min(SN) AS MXX FROM Lumom",
      "select SN FROM Lumom",
      "select * from Lumom.DB",  // extension
      "select * from ../Lumom",  // path
      "select * from ..\\x",
      "select * from \"Lumom\"",
      "select * from C:x",
      "select * from 1Lumom",
      "select * from Lum\xC3\xB6m",  // non-ASCII letter
      "select * from",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(0)",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(256)",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(-1)",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(1x)",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO INTEGER",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR",
      "ALTER TABLE PERSONEL_BILGI DROP TCNO",
      "ALTER TABLE a/b ADD TCNO CHAR(15)",
      "ALTER TABLE PERSONEL_BILGI ADD \"T CNO\" CHAR(15)",
      "ALTER TABLE PERSONEL_BILGI ADD TCNO CHAR(15) CHAR(15)",
  };
  for (const char* text : cases) {
    SqlStatement st;
    // Declared inside the loop so that an earlier message cannot pass for this one.
    std::string error;
    EXPECT_FALSE(ParseSql(text, &st, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(IsPlainIdentifier, LettersDigitsUnderscoreNotLeadingDigit) {
  EXPECT_TRUE(IsPlainIdentifier("PERSONEL_BILGI"));
  EXPECT_TRUE(IsPlainIdentifier("_a1"));
  // 64 characters is the longest name accepted; one more is refused.
  EXPECT_TRUE(IsPlainIdentifier(std::string(64, 'a')));
  EXPECT_FALSE(IsPlainIdentifier(std::string(65, 'a')));
  EXPECT_FALSE(IsPlainIdentifier("1a"));
  EXPECT_FALSE(IsPlainIdentifier("a.b"));
  EXPECT_FALSE(IsPlainIdentifier(""));
  EXPECT_FALSE(IsPlainIdentifier("a b"));
}

}  // namespace
}  // namespace lumo
