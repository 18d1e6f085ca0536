// Two `lumoex migrate` processes started together on one site (a double
// click, a script run twice): one migrates, the other is refused before it
// changes anything, and no legacy row is ever lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sample/sample_site.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"

extern char** environ;

namespace lumo {
namespace {

namespace fs = std::filesystem;

struct Started {
  pid_t pid;
  fs::path out;
};

Started Start(const fs::path& site, const fs::path& out) {
  const std::vector<std::string> args = {LUMOEX_PROGRAM,
                                         "migrate",
                                         "--legacy",
                                         (site / "v6").string() + "/",
                                         "--target",
                                         (site / "v7").string() + "/",
                                         "--templates",
                                         (site / "tablolar").string(),
                                         "--yes",
                                         "--admin-name",
                                         "Yönetici",
                                         "--admin-password-file",
                                         (site / "parola.txt").string()};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return {pid, out};
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MigrateTogether : public testing::ScratchDir {};

TEST_F(MigrateTogether, OneRunMigratesTheOtherIsRefusedAndNoLegacyRowIsLost) {
  sample::SiteOptions options;
  options.companies = 2;
  options.rows = 40;
  options.first_personnel_shape = 3;  // the first run widens a personnel table
  const fs::path pristine = dir_ / "pristine";
  sample::WriteSampleSite(pristine, options);
  std::ofstream(pristine / "parola.txt") << "gizli\n";
  const auto legacy_rows = testing::TablesUnder(pristine / "v6");

  const fs::path site = dir_ / "site";
  int held_off_runs = 0;
  for (int pair = 0; pair < 6; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    fs::remove_all(site);
    fs::copy(pristine, site, fs::copy_options::recursive);
    Started a = Start(site, dir_ / "a.txt");
    Started b = Start(site, dir_ / "b.txt");
    const int code_a = Wait(a.pid), code_b = Wait(b.pid);
    const std::string out_a = Read(a.out), out_b = Read(b.out);
    // One completes (0); the other ends on a condition (1): the installation
    // in use, or, had it started after the first ended, a target that holds
    // companies.
    EXPECT_TRUE((code_a == 0 && code_b == 1) || (code_a == 1 && code_b == 0))
        << code_a << ": " << out_a << "\n"
        << code_b << ": " << out_b;
    const std::string& refused = code_a == 1 ? out_a : out_b;
    const bool held_off = refused.find("başka bir Lumo EX aktarımı") != std::string::npos;
    EXPECT_TRUE(held_off || refused.find("şirket İÇERMEMELİ") != std::string::npos) << refused;
    held_off_runs += held_off;
    // Every legacy row is there, in every table (the widened one with its
    // two new columns).
    const auto now = testing::TablesUnder(site / "v6");
    ASSERT_EQ(now.size(), legacy_rows.size());
    for (const auto& [table, before] : legacy_rows) {
      const testing::TableContents& after = now.at(table);
      ASSERT_EQ(after.rows.size(), before.rows.size()) << table;
      for (size_t r = 0; r < before.rows.size(); ++r) {
        const std::vector<Value> kept(after.rows[r].begin(),
                                      after.rows[r].begin() + before.fields.size());
        EXPECT_EQ(kept, before.rows[r]) << table << " row " << r;
      }
    }
  }
  // Which of the two ways a second run was refused depends on the timing.
  std::cout << held_off_runs << " of 6 second runs were held off by the first's lock\n";
}

// `lumoex migrate` killed with SIGKILL at spread-out moments, each found by
// watching the target (the run's record in place, the first company's cash
// book, the second company's directory, the company list grown): the next
// run undoes what the killed one left and migrates the site as an
// undisturbed run does. A run that finished before the moment came is
// complete, and the next one finds its companies.
TEST_F(MigrateTogether, AConsoleRunKilledAtAnyMomentIsUndoneByTheNext) {
  sample::SiteOptions options;
  options.companies = 2;
  options.rows = 60;
  const fs::path pristine = dir_ / "pristine";
  sample::WriteSampleSite(pristine, options);
  std::ofstream(pristine / "parola.txt") << "gizli\n";
  const fs::path undisturbed = dir_ / "undisturbed";
  fs::copy(pristine, undisturbed, fs::copy_options::recursive);
  ASSERT_EQ(Wait(Start(undisturbed, dir_ / "out.txt").pid), 0) << Read(dir_ / "out.txt");
  const auto expected = testing::TablesUnder(undisturbed / "v7");
  const uintmax_t kblg_size = fs::file_size(pristine / "v7" / "dbs" / "Kblg.DB");

  const fs::path site = dir_ / "site";
  const fs::path dbs = site / "v7" / "dbs";
  struct Moment {
    const char* what;
    std::function<bool()> came;
  };
  const Moment moments[] = {
      {"the record in place",
       [&] { return fs::exists(site / "v7" / "LumoEX-yarim-kalan-aktarim" / "kayit.txt"); }},
      {"the first company's cash book copied", [&] { return fs::exists(dbs / "1" / "Lumom.DB"); }},
      {"the second company's directory made", [&] { return fs::exists(dbs / "2"); }},
      {"the second company's personnel copied",
       [&] { return fs::exists(dbs / "2" / "personel_arsiv.DB"); }},
      {"the company list grown",
       [&] {
         std::error_code ec;
         return fs::file_size(dbs / "Kblg.DB", ec) > kblg_size && !ec;
       }},
  };
  int killed = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    fs::remove_all(site);
    fs::copy(pristine, site, fs::copy_options::recursive);
    const Started run = Start(site, dir_ / "killed.txt");
    int status = 0;
    bool ended = false;
    while (!m.came()) {
      if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
        ended = true;
        break;
      }
      usleep(200);
    }
    if (!ended) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      killed += WIFSIGNALED(status);
    }
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Killed with its record in place, it had not reached its commit point.
    const bool unfinished = fs::exists(site / "v7" / "LumoEX-yarim-kalan-aktarim" / "kayit.txt");
    const int next = Wait(Start(site, dir_ / "next.txt").pid);
    // 0: migrated now; 1 ("şirket İÇERMEMELİ"): the killed run had got past
    // its commit point (a slow machine may see the moment that late).
    if (finished || unfinished) {
      EXPECT_EQ(next, finished ? 1 : 0) << Read(dir_ / "next.txt");
    } else {
      EXPECT_TRUE(next == 0 || next == 1) << Read(dir_ / "next.txt");
    }
    EXPECT_EQ(testing::TablesUnder(site / "v7"), expected);
    EXPECT_FALSE(fs::exists(site / "v7" / "LumoEX-yarim-kalan-aktarim"));
  }
  std::cout << killed << " of " << std::size(moments) << " runs were killed on the way\n";
}

}  // namespace
}  // namespace lumo
