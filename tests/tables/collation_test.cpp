#include "tables/collation.h"

#include <gtest/gtest.h>

namespace lumo::px {
namespace {

// Text in code page 1254: \xC7 Ç, \xE7 ç, \xD0 Ğ, \xF0 ğ, \xDD İ, \xFD ı,
// \xD6 Ö, \xF6 ö, \xDE Ş, \xFE ş, \xDC Ü, \xFC ü.
TEST(CollationTest, TurkishOrder) {
  const Collation* tr = Collation::Find("ANTURK");
  ASSERT_NE(tr, nullptr);
  struct Case {
    const char* a;
    const char* b;
    bool ci;
    int expected;  // sign of Compare(a, b)
  } cases[] = {
      {"Cep",
       "\xC7"
       "ay",
       false, -1},  // C < Ç
      {"\xC7"
       "ay",
       "Dal", false, -1},  // Ç < D
      {"Gol",
       "\xD0"
       "ol",
       false, -1},  // G < Ğ < H
      {"\xF0"
       "ol",
       "Hal", false, -1},
      {"Irmak",
       "\xDD"
       "nce",
       false, -1},  // I < İ
      {"\xFD"
       "l\xFD"
       "k",
       "iyi", false, -1},  // ı < i
      {"Oz",
       "\xD6"
       "z",
       false, -1},  // O < Ö < P
      {"\xD6"
       "z",
       "Pul", false, -1},
      {"Sulu",
       "\xDE"
       "eker",
       false, -1},  // S < Ş < T
      {"\xDE"
       "eker",
       "Tuz", false, -1},
      {"Uzun",
       "\xDC"
       "z\xFC"
       "m",
       false, -1},                // U < Ü < V
      {"abc", "ABC", false, -1},  // case breaks ties only
      {"ABC", "abd", false, -1},
      {"ab", "abc", false, -1},  // a shorter text first
      {"istanbul",
       "\xDD"
       "STANBUL",
       true, 0},  // i folds to İ, not I
      {"\xFD"
       "rmak",
       "IRMAK", true, 0},  // ı folds to I
      {"istanbul", "ISTANBUL", true, 1},
      {"\xE7"
       "ay",
       "\xC7"
       "AY",
       true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int r = tr->Compare(c.a, c.b, c.ci);
    EXPECT_EQ((r > 0) - (r < 0), c.expected);
    int back = tr->Compare(c.b, c.a, c.ci);
    EXPECT_EQ((back > 0) - (back < 0), -c.expected);
  }
  // A field compares up to its first NUL: what follows is padding.
  EXPECT_EQ(tr->Compare(std::string_view("ayn\0zz", 6), "ayn", false), 0);
  EXPECT_EQ(Collation::Find("DBWINUS0"), nullptr);
  EXPECT_NE(Collation::Find("ascii"), nullptr);
}

}  // namespace
}  // namespace lumo::px
