#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tables/check/checker.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class FileLookupTest : public testing::ScratchDir {
 protected:
  void Touch(const fs::path& name) { std::ofstream(dir_ / name) << "x"; }
};

// Runs with the process's current directory set to `dir`, and puts it back.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(FileNameFolding, UpperCaseAsNtfsWhateverTheLanguage) {
  struct Case {
    char16_t c, folded;
  } cases[] = {
      {u'i', u'I'},
      {u'I', u'I'},
      {u'ı', u'ı'},  // dotless i is its own letter
      {u'İ', u'İ'},
      {u'ş', u'Ş'},
      {u'Ş', u'Ş'},
      {u'ç', u'Ç'},
      {u'ö', u'Ö'},
      {u'ü', u'Ü'},
      {u'ğ', u'Ğ'},
      {u'é', u'É'},
      {u'ÿ', u'Ÿ'},
      {u'ß', u'ß'},
      {u'÷', u'÷'},
      {u'ľ', u'Ľ'},
      {u'ž', u'Ž'},
      {u'ŋ', u'Ŋ'},
      {u'ĸ', u'ĸ'},
      {u'ſ', u'ſ'},
      {u'[', u'['},
      {u'{', u'{'},
      {u'z', u'Z'},
      {u'@', u'@'},
      {u'ς', u'Σ'},
      {u'ά', u'Ά'},
      {u'ж', u'Ж'},
      {u'ё', u'Ё'},
      {char16_t(0xDCFE), char16_t(0xDCFE)},  // a byte that is not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int(FoldFileNameChar(c.c)), int(c.folded)) << std::hex << int(c.c);
  }

  struct Names {
    const char16_t *a, *b;
    bool same;
  } names[] = {
      {u"kblg.DB", u"Kblg.db", true},
      {u"ŞİRKET_ğ", u"şİrket_Ğ", true},
      {u"mi", u"MI", true},
      {u"mı", u"MI", false},
      {u"mi", u"Mİ", false},
      {u"Kblg.DB", u"Kblg.DB ", false},
      {u"museri_cek.DB", u"musteri_cek.DB", false},
      {u"[", u"{", false},  // 0x5B and 0x7B differ by the case bit only
  };
  for (const Names& n : names) {
    EXPECT_EQ(SameFileName(n.a, n.b), n.same)
        << PathToUtf8(PathFromFileNameText(n.a)) << " / " << PathToUtf8(PathFromFileNameText(n.b));
  }
}

#ifndef _WIN32
TEST(FileNameText, BytesThatAreNotUtf8ComeBackUnchanged) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xFEi", u"\xDCFEi"},                              // "şi" in code page 1254
      {"\xC5\x9E", u"Ş"},                                 // UTF-8
      {"a\xC5", u"a\xDCC5"},                              // a sequence cut short
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // an overlong "/"
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},              // beyond the BMP
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameText(fs::path(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(PathFromFileNameText(c.text).native(), c.bytes) << c.bytes;
    EXPECT_EQ(PathFromUtf8(c.bytes).native(), c.bytes);
    EXPECT_EQ(PathToUtf8(fs::path(c.bytes)), c.bytes);
  }
  // The folding leaves such bytes alone and folds the letters around them.
  EXPECT_TRUE(SameFileName(fs::path("\xFEirket"), fs::path("\xFEIRKET")));
  EXPECT_FALSE(SameFileName(fs::path("\xFEirket"), fs::path("\xDEirket")));  // ş / Ş in 1254
}
#endif

TEST(DecomposedName, TurkishAndWesternLetters) {
  EXPECT_EQ(DecomposedName(u"ÇçĞğİÖöŞşÜü"),
            u"C\u0327c\u0327G\u0306g\u0306I\u0307O\u0308o\u0308S\u0327s\u0327U\u0308u\u0308");
  EXPECT_EQ(DecomposedName(u"ıÂéÿŸŽ-ß"), u"ıA\u0302e\u0301y\u0308Y\u0308Z\u030C-ß");
  EXPECT_EQ(DecomposedName(u"MERKEZ"), u"MERKEZ");
}

TEST_F(FileLookupTest, MatchesWithoutRegardToCase) {
  Touch("Kblg.DB");
  Touch("personel_bilgi.db");
  Touch("ŞUBE.DB");
  fs::create_directory(dir_ / "Lumom.DB");  // a directory is not a table file

  struct Case {
    const char* asked;
    const char* found;  // nullptr: none
  } cases[] = {
      {"Kblg.DB", "Kblg.DB"},  {"kblg.DB", "Kblg.DB"},
      {"KBLG.db", "Kblg.DB"},  {"PERSONEL_BILGI.DB", "personel_bilgi.db"},
      {"şube.db", "ŞUBE.DB"},  {"Lumom.DB", nullptr},
      {"Kblg", nullptr},       {"Kblg.DB.bak", nullptr},
      {"../Kblg.DB", nullptr},
  };
  for (const auto& c : cases) {
    auto found = FindFileNoCase(dir_, c.asked);
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.asked;
    } else {
      ASSERT_TRUE(found.has_value()) << c.asked;
      EXPECT_EQ(*found, dir_ / c.found) << c.asked;
    }
  }
  EXPECT_EQ(FindEntryNoCase(dir_, "LUMOM.db"), dir_ / "Lumom.DB");
  EXPECT_FALSE(FindFileNoCase(dir_ / "missing", "Kblg.DB").has_value());

  // Named without a directory: found in the current directory, and given
  // back without one.
  InDirectory here(dir_);
  EXPECT_EQ(FindFileNoCase("", "KBLG.db"), fs::path("Kblg.DB"));
  EXPECT_EQ(FileAsOnDisk("PERSONEL_BILGI.DB"), fs::path("personel_bilgi.db"));
  EXPECT_EQ(FileAsOnDisk("missing.DB"), fs::path("missing.DB"));
}

TEST_F(FileLookupTest, NamesThatFoldAlikeTakeTheExactSpellingOrNone) {
  Touch("Lumom.DB");
  Touch("LUMOM.DB");
  EXPECT_EQ(FindFileNoCase(dir_, "Lumom.DB"), dir_ / "Lumom.DB");
  EXPECT_EQ(FindFileNoCase(dir_, "LUMOM.DB"), dir_ / "LUMOM.DB");
  try {
    FindFileNoCase(dir_, "lumom.db");
    ADD_FAILURE() << "two names that fold alike were not refused";
  } catch (const TableError& e) {
    EXPECT_EQ(e.file(), PathToUtf8(dir_));
    EXPECT_NE(e.reason().find("\"LUMOM.DB\" and \"Lumom.DB\""), std::string::npos) << e.what();
  }

  // A family file beside its table: the one spelled as the table's wins.
  Touch("Lumom.PX");
  Touch("lumom.px");
  EXPECT_EQ(FindFamily(dir_ / "Lumom.DB").primary, dir_ / "Lumom.PX");
  Touch("lumom.db");
  EXPECT_EQ(FindFamily(dir_ / "lumom.db").primary, dir_ / "lumom.px");
  Touch("LUMOM.MB");
  Touch("Lumom.mb");
  EXPECT_THROW(FindFamily(dir_ / "lumom.db"), TableError);
}

// Every file of a family, in any letter case, found from a name in another
// case, with the directory given or as the current one; and the table reads
// (memo from the .MB) and checks (.PX, .X04/.Y04, .XG0/.YG0) that way.
TEST_F(FileLookupTest, EveryFamilyFileInAnyCase) {
  TableLayout layout;
  layout.fields = {{"SN", FieldType::kAutoInc, 4},
                   {"AD", FieldType::kAlpha, 20},
                   {"NOT", FieldType::kMemo, 11},
                   {"ALT_NO", FieldType::kLong, 4}};
  layout.key_fields = 1;
  layout.indexes = {{"ALTNO", {"ALT_NO"}, false, false}, {"", {"ALT_NO"}, false, false}};
  const fs::path made = dir_ / "made";
  fs::create_directory(made);
  const std::string memo(300, 'm');  // beyond the leader: it lives in the .MB
  CreateTable(made / "CUSTOMER.DB", layout);
  {
    TableWriter w(made / "CUSTOMER.DB");
    w.Insert({Value(), Value::String("Ayşe"), Value::String(memo), Value::Integer(7)});
    w.Flush();
  }
  std::ofstream(made / "CUSTOMER.VAL") << "v";  // only looked for, never read here

  const std::vector<std::string> extensions = {".DB",  ".PX",  ".MB",  ".X04",
                                               ".Y04", ".XG0", ".YG0", ".VAL"};
  for (const std::string& ext : extensions) ASSERT_TRUE(fs::exists(made / ("CUSTOMER" + ext)));
  struct Case {
    const char* style;
    std::vector<std::string> names;  // in the order of `extensions`
    const char* asked;
  } cases[] = {
      {"lower",
       {"customer.db", "customer.px", "customer.mb", "customer.x04", "customer.y04", "customer.xg0",
        "customer.yg0", "customer.val"},
       "CUSTOMER.DB"},
      {"upper",
       {"CUSTOMER.DB", "CUSTOMER.PX", "CUSTOMER.MB", "CUSTOMER.X04", "CUSTOMER.Y04", "CUSTOMER.XG0",
        "CUSTOMER.YG0", "CUSTOMER.VAL"},
       "customer.db"},
      {"mixed",
       {"Customer.Db", "customer.PX", "CUSTOMER.mb", "Customer.x04", "customer.Y04", "CUSTOMER.xG0",
        "customer.Yg0", "Customer.Val"},
       "cUSTOMER.dB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const fs::path dir = dir_ / c.style;
    fs::create_directory(dir);
    for (size_t i = 0; i < extensions.size(); ++i) {
      fs::copy_file(made / ("CUSTOMER" + extensions[i]), dir / c.names[i]);
    }
    for (const fs::path& base : {dir, fs::path()}) {
      SCOPED_TRACE(base.empty() ? "as the current directory" : "with its directory");
      std::optional<InDirectory> here;
      if (base.empty()) here.emplace(dir);
      const fs::path asked = base / c.asked;
      const Family family = FindFamily(asked);
      EXPECT_EQ(family.table, base / c.names[0]);
      EXPECT_EQ(family.primary, base / c.names[1]);
      EXPECT_EQ(family.blob, base / c.names[2]);
      ASSERT_EQ(family.secondaries.size(), 2u);
      EXPECT_EQ(family.secondaries[0], std::pair(base / c.names[3], base / c.names[4]));
      EXPECT_EQ(family.secondaries[1], std::pair(base / c.names[5], base / c.names[6]));
      EXPECT_EQ(family.validity, base / c.names[7]);

      TableReader reader(asked);
      ASSERT_TRUE(reader.Next());
      EXPECT_EQ(reader.field(2).string(), memo);
      const std::vector<std::string> findings = CheckTable(asked);
      EXPECT_TRUE(findings.empty()) << findings.front();
    }
  }
}

}  // namespace
}  // namespace lumo
