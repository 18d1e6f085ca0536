/*
 * Checks how the raw bytes of a template list become UTF-16 entries. Two tests hand bytes straight
 * to ParseTemplateList and compare the whole result, one for line breaks and one for encodings.
 * The third goes through LoadTemplateList, which reads LISTE.TXT from a directory and must throw
 * TableError when the list is absent or too large.
 */
#include "migration/company/template_list.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tables/storage/error.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using List = std::vector<std::u16string>;

// A break ends an entry, so "\n\n" is two blank ones, yet a single break alone gives none. CR LF
// is one break but LF CR is two, hence the blank entry in "a\n\rb". Spaces and duplicates are
// kept.
TEST(TemplateList, LineEndingsBlankLinesAndTheLastBreak) {
  struct Case {
    std::string bytes;
    List entries;
  } cases[] = {
      {"", {}},
      {"\r\n", {}},  // nothing but the last break: no entry
      {"\n", {}},
      {"\n\n", {u"", u""}},
      {"a.DB", {u"a.DB"}},
      {"a.DB\r\nb.PX\r\n", {u"a.DB", u"b.PX"}},
      {"a\rb\nc\r\nd", {u"a", u"b", u"c", u"d"}},
      {"a\r\r\nb", {u"a", u"", u"b"}},
      {"a\n\rb", {u"a", u"", u"b"}},
      {" a.DB \r\n\r\n a.DB", {u" a.DB ", u"", u" a.DB"}},
      {"\r", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTemplateList(c.bytes), c.entries) << c.bytes;
}

TEST(TemplateList, ByteOrderMarksSelectTheEncoding) {
  // "Şirket.DB" / "ç.db" in each encoding; the ANSI form is code page 1254.
  const List expected = {u"Şirket.DB", u"ç.db"};
  EXPECT_EQ(ParseTemplateList("\xDEirket.DB\r\n\xE7.db\r\n"), expected);
  EXPECT_EQ(ParseTemplateList("\xEF\xBB\xBF\xC5\x9Eirket.DB\r\n\xC3\xA7.db\r\n"), expected);
  // The length is given because the text is full of zero bytes: 2 for the mark, 22 for the first
  // line with its break, 8 for the second.
  EXPECT_EQ(ParseTemplateList(std::string("\xFF\xFE\x5E\x01i\0r\0k\0e\0t\0.\0D\0B\0\r\0\n\0"
                                          "\xE7\0.\0d\0b\0",
                                          32)),
            expected);
  EXPECT_EQ(ParseTemplateList(std::string("\xFE\xFF\x01\x5E\0i\0r\0k\0e\0t\0.\0D\0B\0\r\0\n"
                                          "\0\xE7\0.\0d\0b",
                                          32)),
            expected);
  // A mark alone is an empty list.
  EXPECT_EQ(ParseTemplateList("\xEF\xBB\xBF"), List{});
  EXPECT_EQ(ParseTemplateList("\xFF\xFE"), List{});
}

TEST(TemplateList, LoadsFromTheDirectoryAndNamesTheFileOnError) {
  fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "TemplateListLoad";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_THROW(LoadTemplateList(dir), TableError);
  std::ofstream(dir / "LISTE.TXT", std::ios::binary) << "Lumom.DB\r\nLumom.PX\r\n";
  EXPECT_EQ(LoadTemplateList(dir), (List{u"Lumom.DB", u"Lumom.PX"}));

  // One byte above the limit is the smallest size that must be refused.
  std::ofstream(dir / "LISTE.TXT", std::ios::binary) << std::string(kMaxTemplateListBytes + 1, 'a');
  try {
    LoadTemplateList(dir);
    ADD_FAILURE() << "an oversized list was read";
  } catch (const TableError& e) {
    EXPECT_NE(e.file().find("LISTE.TXT"), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumo
