/*
 * Checks finding a file by name regardless of ASCII case, against real files created in a scratch
 * directory. The fixture creates the files, the lookup returns an optional path, and the name
 * comparison is also tested alone.
 */
#include "tables/file_lookup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class FileLookupTest : public testing::ScratchDir {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // lookup.
  void Touch(const fs::path& name) { std::ofstream(dir_ / name) << "x"; }
};

TEST_F(FileLookupTest, MatchesWithoutRegardToCase) {
  Touch("Kblg.DB");
  Touch("personel_bilgi.db");
  fs::create_directory(dir_ / "Lumom.DB");  // a directory is not a table file

  struct Case {
    const char* asked;
    const char* found;  // nullptr: none
  } cases[] = {
      {"Kblg.DB", "Kblg.DB"},   {"kblg.DB", "Kblg.DB"},
      {"KBLG.db", "Kblg.DB"},   {"PERSONEL_BILGI.DB", "personel_bilgi.db"},
      {"Lumom.DB", nullptr},    {"Kblg", nullptr},
      {"Kblg.DB.bak", nullptr}, {"../Kblg.DB", nullptr},
  };
  for (const auto& c : cases) {
    auto found = FindFileNoCase(dir_, c.asked);
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.asked;
    } else {
      ASSERT_TRUE(found.has_value()) << c.asked;
      // The result must carry the spelling on disk, not the one asked for.
      EXPECT_EQ(found->filename(), fs::path(c.found)) << c.asked;
    }
  }
  EXPECT_FALSE(FindFileNoCase(dir_ / "missing", "Kblg.DB").has_value());
}

// Needs a case-sensitive file system, where the three names are separate files. No file is spelled
// uSERS.db, so byte order decides: capitals sort before small letters, which puts USERS.DB first.
TEST_F(FileLookupTest, SeveralMatchesChooseExactThenByteOrder) {
  Touch("users.db");
  Touch("USERS.DB");
  Touch("Users.DB");
  EXPECT_EQ(FindFileNoCase(dir_, "Users.DB")->filename(), fs::path("Users.DB"));
  EXPECT_EQ(FindFileNoCase(dir_, "uSERS.db")->filename(), fs::path("USERS.DB"));
}

TEST(SameFileName, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameFileName("Lumom.DB", "LUMOM.db"));
  EXPECT_FALSE(SameFileName("Lumom.DB", "Lumom.DBX"));
  EXPECT_FALSE(SameFileName("a_b", "a-b"));
  EXPECT_FALSE(SameFileName("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

}  // namespace
}  // namespace lumo
