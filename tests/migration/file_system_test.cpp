/*
 * Checks the path helpers a migration relies on to turn names and entries from legacy data into
 * places on disk, and the helpers that create directories and copy files. The name checks work on
 * text alone and need no fixture; the rest build small trees in a scratch directory and look at
 * what a call returned and what it left there. Lookups are tried with the wrong case, the wrong
 * separators and names that try to climb out. In builds with file faults, one more test follows a
 * new directory and a copied file from the list of unsynced changes to the sync that empties it.
 */
#include "migration/run/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "tables/storage/durability.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class TempDir : public testing::ScratchDir {
 protected:
  void Write(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call looks at it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const fs::path& path) {
    // A missing file reads as an empty string, so a test for absence has to ask fs::exists
    // instead.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(FileNames, PlainNamesOnly) {
  // Near misses: "..a" only begins with dots, "CONSOLE" only begins with a device name, and COM0
  // is accepted although COM1 to COM9 are devices.
  for (const char16_t* good : {u"MERKEZ", u"Şube 2", u"a.b", u"..a", u"CONSOLE", u"COM0"}) {
    EXPECT_TRUE(IsPlainName(good)) << TextFromPath(PathFromText(good)).size();
  }
  // A device name stays reserved in any case, with an extension ("nul.txt") or with a trailing
  // blank ("aux ").
  for (const char16_t* bad :
       {u"", u".", u"..", u"a\\b", u"a/b", u"C:", u"x:y", u"a<b", u"a>b", u"a\"b", u"a|b", u"a?b",
        u"a*b", u"a\tb", u"CON", u"nul.txt", u"Lpt3", u"aux "}) {
    EXPECT_FALSE(IsPlainName(bad)) << PathFromText(bad);
  }
}

TEST(FileNames, RelativeEntriesStayInside) {
  // A ".." may take back only what the entry itself went down: "sub/../a.DB" goes to depth 1, back
  // to 0, and stays inside.
  for (const char16_t* good : {u"Lumom.DB", u"sub\\a.DB", u"sub/../a.DB", u".\\a.DB", u""}) {
    EXPECT_TRUE(StaysInside(good)) << PathFromText(good);
  }
  // "sub\..\..\a.DB" reaches depth -1. "C:a.DB" has no separator after the colon but still names a
  // drive, and "a?.DB" is refused for its wildcard though it leads nowhere.
  for (const char16_t* bad : {u"..\\a.DB", u"sub\\..\\..\\a.DB", u"\\a.DB", u"/etc/passwd",
                              u"C:\\a.DB", u"C:a.DB", u"\\\\server\\share\\a.DB", u"a?.DB"}) {
    EXPECT_FALSE(StaysInside(bad)) << PathFromText(bad);
  }
  // What such an entry names, without "." and with each ".." taken back.
  using Parts = std::vector<std::u16string>;
  // In "ek\..\a//b.txt", "ek" is added and taken back, the empty part between the slashes is
  // dropped, and "a" and "b.txt" remain.
  struct Case {
    const char16_t* entry;
    Parts parts;
  } cases[] = {{u"Lumom.DB", {u"Lumom.DB"}},
               {u"ek\\alt/not.txt", {u"ek", u"alt", u"not.txt"}},
               {u"ek\\..\\a//b.txt", {u"a", u"b.txt"}},
               {u".\\ek\\.\\a.txt\\", {u"ek", u"a.txt"}},
               {u"ek\\..", {}}};
  for (const Case& c : cases)
    EXPECT_EQ(InsideComponents(c.entry), c.parts) << PathFromText(c.entry);
}

TEST_F(TempDir, CompanyNamesNeverLeadOutOfTheLegacyRoot) {
  fs::create_directories(dir_ / "v6" / "MERKEZ");
  fs::create_directories(dir_ / "v6" /
                         "\xC5\x9E"
                         "UBE");  // "ŞUBE" in UTF-8
  // The byte DE is Ş in code page 1254, so the name must be converted before it can match the
  // directory. Names such as ".. " and "..." are nothing but dots and blanks, which the trimming
  // that lets "MERKEZ. " match must not turn into the root or its parent.
  struct Case {
    std::string name;  // code page 1254
    std::optional<fs::path> dir;
  } cases[] = {
      {"MERKEZ", dir_ / "v6" / "MERKEZ"},
      {"merkez", dir_ / "v6" / "MERKEZ"},
      {"MERKEZ. ", dir_ / "v6" / "MERKEZ"},  // Windows drops trailing dots and blanks
      {"\xDEUBE", dir_ / "v6" /
                      "\xC5\x9E"
                      "UBE"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {".. ", std::nullopt},
      {"...", std::nullopt},
      {"../v7", std::nullopt},
      {"..\\v7", std::nullopt},
      {"C:\\Windows", std::nullopt},
      {"/etc", std::nullopt},
      {"CON", std::nullopt},
      {"a*b", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LegacyCompanyDirectory(dir_ / "v6", c.name), c.dir) << c.name;
  }
}

TEST_F(TempDir, ResolvesEveryComponentWithoutRegardToCase) {
  fs::create_directories(dir_ / "DBS");
  Write(dir_ / "DBS" / "Kblg.DB", "x");
  EXPECT_EQ(ResolvePath(dir_, u"dbs\\kblg.DB"), dir_ / "DBS" / "Kblg.DB");
  EXPECT_TRUE(IsFile(ResolvePath(dir_, u"dbs\\KBLG.db")));
  // Nothing matches: the spelling given is kept.
  EXPECT_EQ(ResolvePath(dir_, u"dbs\\Users.DB"), dir_ / "DBS" / "Users.DB");
  // The path returned for an unmatched name may not exist, so a caller has to test it before
  // opening.
  EXPECT_FALSE(IsFile(ResolvePath(dir_, u"dbs\\Users.DB")));
}

TEST_F(TempDir, DirectoriesAreNotFiles) {
  fs::create_directories(dir_ / "d");
  Write(dir_ / "f", "x");
  EXPECT_TRUE(IsDirectory(dir_ / "d"));
  EXPECT_FALSE(IsFile(dir_ / "d"));
  EXPECT_TRUE(IsFile(dir_ / "f"));
  EXPECT_FALSE(IsDirectory(dir_ / "f"));
  EXPECT_FALSE(IsFile(dir_ / "missing"));
  EXPECT_FALSE(IsDirectory(dir_ / "missing"));
}

TEST_F(TempDir, CreatesOneLevelAndRefusesAnExistingName) {
  EXPECT_TRUE(CreateOneDirectory(dir_ / "1"));
  EXPECT_FALSE(CreateOneDirectory(dir_ / "1"));
  Write(dir_ / "2", "file");
  EXPECT_FALSE(CreateOneDirectory(dir_ / "2"));
  // With the parent "x" missing the call fails and must not create "x" on the way.
  EXPECT_FALSE(CreateOneDirectory(dir_ / "x" / "y"));
  EXPECT_FALSE(IsDirectory(dir_ / "x"));
}

TEST_F(TempDir, CopyOverwritesAndFailsWithoutASourceFile) {
  Write(dir_ / "a", "new");
  // The old content is longer than the new, so a copy that did not truncate would leave a tail
  // behind "new".
  Write(dir_ / "b", "old and longer");
  EXPECT_TRUE(CopyFileOverwriting(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(Read(dir_ / "b"), "new");
  EXPECT_FALSE(CopyFileOverwriting(dir_ / "missing", dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "c"));
  // A directory is refused both as the source and as the target of a copy.
  fs::create_directories(dir_ / "d");
  EXPECT_FALSE(CopyFileOverwriting(dir_ / "d", dir_ / "e"));
  EXPECT_FALSE(CopyFileOverwriting(dir_ / "a", dir_ / "d"));
}

#ifdef LUMOEX_FILE_FAULTS
// A company directory and the template files copied into it are changes the
// run's final sync flushes: the new directory's name in its parent, the
// copies and their names.
TEST_F(TempDir, DirectoriesMadeAndFilesCopiedAreSyncedAtTheNextSyncPoint) {
  Write(dir_ / "template.DB", "template");
  // Both lists outlive a single call, so they are emptied here for the exact comparisons below to
  // see only this test's changes.
  ForgetNotedChanges();
  ForgetUnsyncedChanges();
  ASSERT_TRUE(CreateOneDirectory(dir_ / "1"));
  // The unsynced changes are compared as resolved paths; a symbolic link in the scratch path would
  // otherwise make equal places differ.
  const fs::path root = fs::weakly_canonical(dir_);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{root});
  ASSERT_TRUE(CopyFileOverwriting(dir_ / "template.DB", dir_ / "1" / "Lumom.DB"));
  // The root is still waiting for the name "1", directory "1" now waits for the name "Lumom.DB",
  // and the file for its bytes: one file and two directories to sync.
  EXPECT_EQ(UnsyncedChanges(), (std::vector<fs::path>{root, root / "1", root / "1" / "Lumom.DB"}));
  const SyncSummary synced = SyncNotedChanges();
  EXPECT_EQ(synced.files, 1u);
  EXPECT_EQ(synced.directories, 2u);
  EXPECT_EQ(UnsyncedChanges(), std::vector<fs::path>{});
}
#endif

}  // namespace
}  // namespace lumo
