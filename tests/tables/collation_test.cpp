#include "tables/index/collation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "tables/index/index_layout.h"
#include "tables/storage/block_file.h"
#include "tables/table/family.h"
#include "tables/table/table_file.h"

namespace lumo {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Two texts in a named order: Compare(a, b) has the sign of expected, and
// Compare(b, a) the opposite one.
struct OrderCase {
  const char* order;
  const char* a;
  const char* b;
  bool ci;
  int expected;
};

void ExpectOrdered(const OrderCase& c, std::string_view a, std::string_view b) {
  SCOPED_TRACE(std::string(c.order) + ": " + c.a + " vs " + c.b);
  const Collation* order = Collation::Find(c.order);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(Sign(order->Compare(a, b, c.ci)), c.expected);
  EXPECT_EQ(Sign(order->Compare(b, a, c.ci)), -c.expected);
}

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
  EXPECT_EQ(Collation::Find("DBWINWE0"), nullptr);
  EXPECT_NE(Collation::Find("ascii"), nullptr);
}

// The code page 1252 orders. \xC5 Å, \xC9 É, \xE9 é, \xDC Ü, \xFC ü, \xDF ß.
TEST(CollationTest, AnsiOrders) {
  const OrderCase cases[] = {
      // Dictionary orders: accents sort with their letter, case and accent
      // only break ties, and a shorter text sorts first whatever its accents.
      {"ANSII850",
       "\xC9"
       "cole",
       "Fabrik", false, -1},
      {"ANSII850", "eclair",
       "\xC9"
       "clair",
       false, -1},
      {"ANSII850", "apple", "Apple", false, -1},
      {"ANSII850", "Apple", "apples", false, -1},
      {"ANSII850", "abc", "[x", false, -1},  // letters before brackets
      // Ü counts as UE, ß as SS: the spelt-out form first.
      {"ANSII850",
       "M\xFC"
       "ller",
       "Mulder", false, -1},
      {"ANSII850", "Mueller",
       "M\xFC"
       "ller",
       false, -1},
      {"ANSII850", "Strasse",
       "Stra\xDF"
       "e",
       false, -1},
      {"ANSII850",
       "\xC5"
       "se",
       "Zoo", false, -1},  // Å is an A
      {"ANSII850",
       "m\xFC"
       "ller",
       "M\xDC"
       "LLER",
       true, 0},
      {"ANSII850", "\xE9t\xE9", "ETE", true, 1},  // case folds, accents still count
      {"ANSIINTL",
       "\xC9"
       "cole",
       "Fabrik", false, -1},
      {"ANSIINTL",
       "M\xFC"
       "ller",
       "Mulder", false, -1},
      {"ANSIINTL", "apple", "Apple", false, -1},
      {"ANSIINTL", "Zoo",
       "\xC5"
       "se",
       false, -1},  // Å is a letter after Z
      {"ANSIINTL",
       "\xC5"
       "se",
       "[x", false, -1},
      {"ANSIINTL",
       "\xE5"
       "se",
       "\xC5"
       "SE",
       true, 0},
      // The ANSI counterpart of "ascii": byte order.
      {"DBWINUS0", "Zebra", "apple", false, -1},
      {"DBWINUS0", "Fabrik",
       "\xC9"
       "cole",
       false, -1},
      {"DBWINUS0", "zebra", "ZEBRA", true, 0},
  };
  for (const auto& c : cases) ExpectOrdered(c, c.a, c.b);
}

// Text in an OEM code page, with "<91>" for the byte 0x91.
std::string Oem(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>') {
      out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Paradox DOS orders whose weight tables are known, in their code pages
// 437 ("intl", "swedfin") and 865 ("nordan40"). Each pair sorts as given in
// both directions; the comment says what decides.
TEST(CollationTest, DosOrders) {
  const OrderCase cases[] = {
      // intl: cp437 <82> é, <93> ô, <81> ü, <84> ä, <8E> Ä, <E1> ß, <86> å,
      // <8F> Å, <91> æ, <A4> ñ, <80> Ç.
      {"intl", "a", "A", false, -1},  // case, after the letter
      {"intl", "A", "b", false, -1},
      {"intl", "Ab", "abc", false, -1},  // a shorter text first, whatever its case
      {"intl", "abc", "Abc", false, -1},
      {"intl", "cote", "cot<82>", false, -1},
      {"intl", "cot<82>", "c<93>te", false, -1},    // the leftmost accent decides
      {"intl", "M<81>ller", "Muller", false, -1},   // ü as ue, and e < l
      {"intl", "Mueller", "M<81>ller", false, -1},  // the spelt-out form first
      {"intl", "Strasse", "Stra<E1>e", false, -1},  // ß as ss
      {"intl", "Stra<E1>e", "Strast", false, -1},
      {"intl", "zebra", "<86>sa", false, -1},   // å after z
      {"intl", "<86>sa", "<8F>sa", false, -1},  // å and Å two letters
      {"intl", "<8F>sa", "[x", false, -1},
      {"intl", "~", "<91>ble", false, -1},  // æ after the byte 127, not as ae
      {"intl", "aeble", "<91>ble", false, -1},
      {"intl", "10", "9", false, -1},
      {"intl", "A B", "AB", false, -1},
      {"intl", "nino", "ni<A4>o", false, -1},
      {"intl", "ni<A4>o", "Nino", false, -1},
      {"intl", "<84>", "<8E>", false, -1},  // ä and Ä told apart by e < E
      {"intl", "Ca", "<80>a", false, -1},
      // swedfin: cp437 as above, <92> Æ, <ED> φ and <E8> Φ (typed for ø Ø),
      // <99> Ö.
      {"swedfin", "a", "A", false, -1},
      {"swedfin", "Zorn", "<91>ra", false, -1},
      {"swedfin", "<91>ra", "<92>ra", false, -1},  // æ, Æ, φ, Φ, å, Å: six letters
      {"swedfin", "<92>ra", "<ED>l", false, -1},
      {"swedfin", "<E8>l", "<86>sa", false, -1},
      {"swedfin", "<8F>sa", "<84>rla", false, -1},
      {"swedfin", "<84>rla", "<8E>rla", false, -1},  // ä and Ä one letter
      {"swedfin", "<99>rn", "<81>ber", false, -1},
      {"swedfin", "Muller", "M<81>ller", false, -1},  // ü a letter after ö
      // nordan40: cp865 <92> Æ, <8E> Ä, <91> æ, <9D> Ø, <99> Ö, <9B> ø, <8F> Å.
      {"nordan40", "A", "a", false, -1},  // upper case first
      {"nordan40", "Zulu", "<92>ble", false, -1},
      {"nordan40", "<91>ble", "<8E>rger", false, -1},  // æ and Ä one letter
      {"nordan40", "<91>ble", "<9D>l", false, -1},
      {"nordan40", "<9D>l", "<99>l", false, -1},  // Ø Ö ø ö one letter
      {"nordan40", "<99>l", "<9B>l", false, -1},
      {"nordan40", "<9B>l", "<8F>se", false, -1},
      {"nordan40", "Myller", "M<81>ller", false, -1},  // ü a kind of y
      {"nordan40", "M<81>ller", "Mz", false, -1},
      // Case-insensitive indexes compare each byte's upper case: the case
      // goes, an accent stays unless the upper case drops it (intl: é is E).
      {"intl", "m<81>ller", "M<9A>LLER", true, 0},
      {"intl", "<86>sa", "<8F>SA", true, 0},
      {"intl", "caf<82>", "CAFE", true, 0},
      {"intl", "ni<A4>o", "NINO", true, 1},
      {"swedfin", "caf<82>", "CAF<90>", true, 0},
      {"swedfin", "caf<82>", "CAFE", true, 1},
      {"swedfin", "<91>ra", "<92>RA", true, 0},
      {"nordan40", "a", "A", true, 0},
      {"nordan40", "<91>ble", "<92>BLE", true, 0},
      {"nordan40", "<9B>l", "<9D>l", true, 1},  // ø has no upper case in nordan40
  };
  for (const auto& c : cases) ExpectOrdered(c, Oem(c.a), Oem(c.b));
  // The DOS orders without a public weight table stay unknown: a table in
  // one of them is refused rather than written in a guessed order.
  for (const char* unknown : {"turk", "intl850", "nordan"}) {
    EXPECT_EQ(Collation::Find(unknown), nullptr) << unknown;
  }
}

// Every primary and secondary index that BDE wrote in the corpus is in the
// order our collation gives its table's sort order: rows of the table (in
// primary key order) and of each secondary index ascend strictly.
TEST(CollationTest, TheCodePageOfATablesText) {
  struct Case {
    uint8_t version;
    uint16_t code_page;
    const char* sort_name;  // level 5 and later
    uint8_t sort_byte;
    int expected;
  } cases[] = {
      {kVersion70, 1254, "ANTURK", 0xD5, 1254},  // recorded: taken as it is
      {kVersion70, 1252, "ANTURK", 0xD5, 1252},
      {kVersion50, 857, "turk", 0xC6, 857},
      {kVersion30, 0, "", 0x00, 437},  // DOS-era levels
      {kVersion35, 0, "", 0xD5, 437},
      {kVersion40, 0, "", 0xC6, 857},  // a DOS driver by its byte
      {kVersion40, 0, "", 0xB7, 437},
      {kVersion40, 0, "", 0x14, 1254},     // not a DOS driver: ANSI
      {kVersion70, 0, "turk", 0x00, 857},  // by its name from level 5 on
      {kVersion70, 0, "ANTURK", 0xD5, 1254},
  };
  for (const Case& c : cases) {
    TableHeader h;
    h.file_version = c.version;
    h.code_page = c.code_page;
    h.sort_order_id = c.sort_name;
    h.sort_order = c.sort_byte;
    EXPECT_EQ(TableTextCodePage(h, 1254), c.expected)
        << int(c.version) << " " << c.code_page << " " << c.sort_name << " " << int(c.sort_byte);
  }
}

TEST(CollationTest, CorpusIndexesAreInOurOrder) {
  const std::filesystem::path corpus = LUMOEX_CORPUS_DIR;
  std::map<std::string, int> text_pairs;  // sort order -> text keys compared
  auto expect_ascending = [&](const std::filesystem::path& file, const std::vector<KeyPart>& parts,
                              const Collation* order, const std::string& order_name) {
    SCOPED_TRACE(file.string());
    std::shared_ptr<TableFile> table = TableFile::Open(file, SharedFile::Access::kRead);
    const TableHeader& h = table->header();
    KeyCompare cmp = MakeKeyCompare(parts, order);
    const size_t key = KeyBytes(parts);
    std::string last;
    uint32_t rows = 0;
    for (BlockChain chain(table->blocks(), h.first_block, h.file_blocks); chain.Next();) {
      const uint16_t n = chain.block();
      Block b = DecodeBlock(chain.raw(), n, h.record_size, file.string());
      for (int i = 0; i < b.Count(h.record_size); ++i, ++rows) {
        std::string k = b.rows.substr(size_t(i) * h.record_size, key);
        if (rows > 0) {
          EXPECT_LT(cmp(last, k), 0) << "row " << rows;
          if (HasTextPart(parts)) ++text_pairs[order_name];
        }
        last = k;
      }
    }
    EXPECT_EQ(rows, h.num_records);
  };
  const std::set<std::string> damaged = {"areas/ZIPCODES.DB", "db/AREACODE.DB"};
  for (const auto& dir : std::filesystem::directory_iterator(corpus)) {
    if (!dir.is_directory()) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string ext = e.path().extension().string();
      std::string rel = dir.path().filename().string() + "/" + e.path().filename().string();
      if ((ext != ".DB" && ext != ".db") || damaged.count(rel)) continue;
      TableHeader h = LoadTableHeader(e.path());
      if (h.file_type != FileType::kKeyedTable || h.IsEncrypted()) continue;
      const Collation* order = Collation::Find(h.sort_order_id);
      std::vector<KeyPart> parts = PrimaryParts(h);
      if (HasTextPart(parts) && !order) continue;
      expect_ascending(e.path(), parts, order, h.sort_order_id);
      for (const auto& [x, y] : FindFamily(e.path()).secondaries) {
        TableHeader xh = LoadTableHeader(x);
        if (xh.file_type != FileType::kMaintainedSecondaryIndex &&
            xh.file_type != FileType::kMaintainedCompositeIndex)
          continue;
        SecondaryLayout layout = DescribeSecondary(h, xh, x.string());
        if (HasTextPart(layout.parts) && !order) continue;
        expect_ascending(x, layout.parts, order, h.sort_order_id);
      }
    }
  }
  // The orders the corpus carries text keys in were all compared.
  EXPECT_GT(text_pairs["ascii"], 200);
  EXPECT_GT(text_pairs["ANSII850"], 30);
  EXPECT_GT(text_pairs["DBWINUS0"], 700);
}

}  // namespace
}  // namespace lumo
