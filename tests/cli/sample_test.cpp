// lumoex sample: its arguments, and the site it leaves on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "tests/cli/command_call.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

using testing::Result;

Result Sample(const std::vector<std::string>& args) { return testing::Call(cli::Sample, args); }

// Removes what an earlier run left but does not create the directory, since the command refuses
// one that already exists.
fs::path Fresh(const std::string& name) {
  const fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "sample-cli" / name;
  fs::remove_all(dir);
  return dir;
}

TEST(SampleCommand, RefusesBadArguments) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"a", "b"},
                                             {"a", "--rows"},
                                             {"a", "--rows", "-1"},
                                             {"a", "--companies", "x"},
                                             {"a", "--companies", "1001"},
                                             {"a", "--seed", "1.5"},
                                             {"a", "--colour", "blue"}}) {
    const Result r = Sample(args);
    EXPECT_EQ(r.code, 64) << ::testing::PrintToString(args);
    EXPECT_FALSE(r.err.empty());
  }
}

// Every file of the template directory is in liste.txt, one per CR LF line,
// and the legacy and target installations hold their tables.
TEST(SampleCommand, WritesTheThreePartsAndRefusesToOverwrite) {
  const fs::path dir = Fresh("site");
  const std::string d = dir.string();
  const Result r = Sample({d, "--companies", "2", "--rows", "3", "--seed", "9"});
  ASSERT_EQ(r.code, 0) << r.err;

  std::ifstream list(dir / "tablolar" / "liste.txt", std::ios::binary);
  std::stringstream text;
  text << list.rdbuf();
  std::set<std::string> listed;
  std::string s = text.str();
  for (size_t at = 0; at < s.size();) {
    const size_t end = s.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    listed.insert(s.substr(at, end - at));
    at = end + 2;
  }
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "tablolar"))
    if (e.path().filename() != "liste.txt") files.insert(e.path().filename().string());
  EXPECT_EQ(listed, files);
  for (const char* needed : {"Lumom.DB", "personel_alt.db", "ref_firma_cek.DB", "musteri_cek.DB"})
    EXPECT_TRUE(files.count(needed)) << needed;

  EXPECT_TRUE(fs::is_regular_file(dir / "v6" / "Kullanici.DB"));
  for (const char* f : {"Kblg.DB", "Users.DB", "UserForms.db", "UserRights.DB", "ref_Users.DB"})
    EXPECT_TRUE(fs::is_regular_file(dir / "v7" / "dbs" / f)) << f;
  // Two companies with data, one without a directory, one without a cash book.
  int company_dirs = 0;
  for (const auto& e : fs::directory_iterator(dir / "v6")) company_dirs += e.is_directory();
  EXPECT_EQ(company_dirs, 3);

  const Result again = Sample({d});
  EXPECT_EQ(again.code, 65);  // the site is there already: the data is wrong, not the system
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace lumo
