// `lumoex migrate` on sample sites: the exit codes and what the console shows.
#include "cli/migrate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "migration/sample_site.h"
#include "tests/cli/command_call.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

using testing::Result;

Result Migrate(const std::vector<std::string>& args, const std::string& input) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  const int code = MigrateCommand(args, in, out, err);
  std::fclose(in);
  std::string o = testing::ReadAndClose(out);
  return {code, o, testing::ReadAndClose(err)};
}

class MigrateCommandTest : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 1;
    options.rows = 2;
    sample::WriteSampleSite(dir_, sample::GenerateSampleSite(options));
    std::ofstream(dir_ / "parola.txt") << "gizli\n";
  }

  std::vector<std::string> Args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--legacy",    (dir_ / "v6").string(),
                                     "--target",    (dir_ / "v7").string(),
                                     "--templates", (dir_ / "tablolar").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_F(MigrateCommandTest, CompletesWithYesAndAPasswordFile) {
  Result o = Migrate(Args({"--yes", "--admin-name", "Yönetici", "--admin-password-file",
                           (dir_ / "parola.txt").string(), "--report"}),
                     "");
  EXPECT_EQ(o.code, kExitCompleted) << o.err;
  EXPECT_NE(o.out.find("Bilgi: İşlem tamamlandı."), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Company 1:"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::is_directory(dir_ / "v7" / "dbs" / "1"));
}

TEST_F(MigrateCommandTest, ExitCodesOfTheOtherEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* shown;  // in standard error
  } cases[] = {
      {"No at the confirmation", Args({}), "h\n", kExitCancelled, ""},
      {"no administrator typed", Args({"--yes"}), "", kExitCancelled, ""},
      {"passwords differ at the prompt", Args({"--yes"}), "Ali\na\nb\n", kExitCondition,
       "Dikkat: Parola ve Doğrulama eşit değil ! !"},
      {"legacy root missing",
       {"--legacy", (dir_ / "yok").string(), "--target", (dir_ / "v7").string(), "--templates",
        (dir_ / "tablolar").string(), "--yes"},
       "",
       kExitCondition,
       "Dikkat: v6x Dizini Geçersiz !"},
      {"password on the command line", Args({"--admin-password", "x"}), "", kExitUsage,
       "never taken from the command line"},
      {"target missing", {"--legacy", (dir_ / "v6").string()}, "", kExitUsage, "usage"},
      {"unknown option", Args({"--force"}), "", kExitUsage, "--force"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result o = Migrate(c.args, c.input);
    EXPECT_EQ(o.code, c.code) << o.out << o.err;
    EXPECT_NE(o.err.find(c.shown), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "v7" / "dbs" / "1"));
  }
}

TEST_F(MigrateCommandTest, AnErrorEndsWithCodeTwo) {
  std::ofstream(dir_ / "tablolar" / "liste.txt", std::ios::trunc) << "\n\n";
  Result o = Migrate(
      Args({"--yes", "--admin-name", "a", "--admin-password-file", (dir_ / "parola.txt").string()}),
      "");
  EXPECT_EQ(o.code, kExitError);
  EXPECT_NE(o.err.find("Lumo EX: "), std::string::npos) << o.err;
}

}  // namespace
}  // namespace lumo
