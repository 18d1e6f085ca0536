// lumoex check of a directory: every table under it, its folders included,
// a link never followed but said as passed over, a last line counting the
// tables and those with findings; a directory without a table is no success.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "tests/cli/command_call.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Result;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CheckTree : public testing::ScratchDir {
 protected:
  // The family of the corpus table `name` (joins/), copied into `to`.
  void CopyFamily(const std::string& stem, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& e :
         fs::directory_iterator(fs::path(LUMOEX_CORPUS_DIR) / "joins")) {
      if (e.path().stem() == stem) {
        fs::copy_file(e.path(), to / e.path().filename());
        fs::permissions(to / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
      }
    }
  }
  Result Check(const fs::path& dir) { return testing::Call(cli::Check, {dir.string()}); }
};

TEST_F(CheckTree, ChecksEveryFolderPassesOverLinksAndCounts) {
  // site/A.db, site/dbs/1/C.DB (with its indexes), site/dbs/2/bozuk.Db (no
  // table at all); outside the site a folder and a table that only links reach,
  // and a link back to the site's root, which a walk through links would
  // never leave.
  const fs::path site = dir_ / "site";
  CopyFamily("A", site);
  CopyFamily("C", site / "dbs" / "1");
  fs::create_directories(site / "dbs" / "2");
  const fs::path damaged = site / "dbs" / "2" / "bozuk.Db";
  std::ofstream(damaged, std::ios::binary) << std::string(3000, 'x');
  std::ofstream(site / "dbs" / "2" / "notlar.txt") << "no table\n";
  CopyFamily("B", dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", site / "dbs" / "bağ");
  fs::create_symlink(dir_ / "outside" / "B.db", site / "dbs" / "1" / "B.db");
  fs::create_directory_symlink(site, site / "dbs" / "geri");

  const Result r = Check(site);
  EXPECT_EQ(r.code, 65) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines.back(), "3 tables checked, 1 with findings, 3 links passed over");
  size_t findings = 0;
  std::vector<std::string> links;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].ends_with(": a link, passed over")) {
      links.push_back(lines[i]);
    } else {
      EXPECT_TRUE(lines[i].starts_with(damaged.string() + ": ")) << lines[i];
      ++findings;
    }
  }
  EXPECT_GE(findings, 1u);
  EXPECT_EQ(links, (std::vector<std::string>{
                       (site / "dbs" / "bağ").string() + ": a link, passed over",
                       (site / "dbs" / "geri").string() + ": a link, passed over",
                       (site / "dbs" / "1" / "B.db").string() + ": a link, passed over"}));

  // Sound once the damaged table is gone: the count says so, exit 0.
  fs::remove(damaged);
  const Result sound = Check(site);
  EXPECT_EQ(sound.code, 0) << sound.out;
  EXPECT_EQ(Lines(sound.out).back(), "2 tables checked, 0 with findings, 3 links passed over");

  // A link named as the directory to check is read through: the technician
  // chose it.
  const Result through = Check(site / "dbs" / "bağ");
  EXPECT_EQ(through.code, 0) << through.out << through.err;
  EXPECT_EQ(through.out, "1 table checked, 0 with findings\n");
}

TEST_F(CheckTree, ADirectoryWithoutATableIsNoSuccess) {
  fs::create_directories(dir_ / "bos" / "alt");
  std::ofstream(dir_ / "bos" / "alt" / "TABLO.DB.bak") << "not a table's name";
  std::ofstream(dir_ / "bos" / "DB") << "nor this";
  fs::create_directory(dir_ / "tablolar");
  CopyFamily("A", dir_ / "tablolar");
  fs::create_directory_symlink(dir_ / "tablolar", dir_ / "bos" / "bağ");
  const Result r = Check(dir_ / "bos");
  EXPECT_EQ(r.code, 66);
  EXPECT_EQ(r.out, (dir_ / "bos" / "bağ").string() + ": a link, passed over\n");
  EXPECT_EQ(r.err, "lumoex: " + (dir_ / "bos").string() +
                       ": no table (.DB) in this directory or its folders\n");

  fs::create_directory(dir_ / "hic");
  const Result empty = Check(dir_ / "hic");
  EXPECT_EQ(empty.code, 66);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("no table (.DB)"), std::string::npos) << empty.err;
}

}  // namespace
}  // namespace lumo
