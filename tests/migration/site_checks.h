// What the fault sweep and the power-cut test share: a sample site migrated
// in this process or in a child, and the checks of what a run left behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "platform/file_faults.h"
#include "tables/check/checker.h"
#include "tables/format/codepage.h"
#include "tests/migration/scripted_ui.h"
#include "tests/migration/site_contents.h"
#include "tests/tree_snapshot.h"

namespace lumo::testing {

namespace fs = std::filesystem;

inline int FromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

inline RunRequest RequestFor(const fs::path& site) {
  return {TextFromPath(site / "v6") + u"/", TextFromPath(site / "v7") + u"/",
          TextFromPath(site / "tablolar") + u"/"};
}

struct Ended {
  RunResult result;
  std::string shown;  // the last thing the user saw
};

inline Ended Migrate(const fs::path& site) {
  ModuleHandles h;
  ScriptedUi ui;
  ui.admin_entries.push_back({true, u"Yönetici", u"parola", u"parola"});
  Ended e{RunMigration(h, ui, RequestFor(site)), {}};
  if (!ui.log.empty()) e.shown = ui.log.back();
  return e;
}

// How a run in a child process ended.
struct ChildRun {
  bool died = false;
  std::string crashed;  // how, when it did not end by itself
  int end = -1;
  std::string failed;  // the operation the plan failed
  std::string shown;
};

inline ChildRun MigrateInChild(const fs::path& site, const FileFaultPlan& plan) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe", -1, {}, {}};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    SetFileFaultPlan(plan);
    const Ended e = Migrate(site);
    const std::string text =
        std::to_string(int(e.result.end)) + "\n" + FailedFileOperation() + "\n" + e.shown;
    for (size_t at = 0; at < text.size();) {
      const ssize_t put = write(fds[1], text.data() + at, text.size() - at);
      if (put <= 0) break;
      at += size_t(put);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDiedAfterOperation) {
    run.died = true;
    return run;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.crashed = "the run crashed: status " + std::to_string(status);
    return run;
  }
  const size_t line = text.find('\n'), second = text.find('\n', line + 1);
  if (line == std::string::npos || second == std::string::npos) {
    run.crashed = "the run told nothing";
    return run;
  }
  run.end = std::stoi(text.substr(0, line));
  run.failed = text.substr(line + 1, second - line - 1);
  run.shown = text.substr(second + 1);
  return run;
}

// Names of work files and directories the engine keeps while it works, and
// the run's record.
inline std::vector<std::string> Leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".") || name.starts_with("LumoEX-yarim-kalan-aktarim")) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

inline bool IsMutating(FileOp op) { return op != FileOp::kOpen && op != FileOp::kRead; }

// What the sweep compares a run with.
struct Baseline {
  fs::path pristine;
  Files legacy, target;
  std::map<std::string, TableContents> migrated;  // the target after an undisturbed run
};

// Problems found, one line each.
using Problems = std::vector<std::string>;

// Every legacy file as it was, or a personnel table whose upgrade completed:
// whole, with its rows and the columns added at the end.
inline void CheckLegacy(const Baseline& base, const fs::path& site, Problems& problems) {
  const Files after = Snapshot(site / "v6");
  std::set<fs::path> upgraded;
  for (const std::string& name : testing::Changed(base.legacy, after)) {
    const fs::path p(name);
    if (p.stem() != "PERSONEL_BILGI" || !after.count(name) || !base.legacy.count(name)) {
      problems.push_back("legacy file changed: " + name);
      continue;
    }
    upgraded.insert(p.parent_path() / "PERSONEL_BILGI.DB");
  }
  for (const fs::path& table : upgraded) {
    for (const std::string& f : CheckTable(site / "v6" / table)) problems.push_back(f);
    const TableContents before = testing::ReadTableContents(base.pristine / "v6" / table);
    const TableContents now = testing::ReadTableContents(site / "v6" / table);
    if (now.rows.size() != before.rows.size() || now.fields.size() <= before.fields.size()) {
      problems.push_back(table.string() + ": rows or columns lost in the upgrade");
      continue;
    }
    for (size_t i = before.fields.size(); i < now.fields.size(); ++i) {
      if (now.fields[i] != "TCNO" && now.fields[i] != "SSK") {
        problems.push_back(table.string() + ": column " + now.fields[i] + " added");
      }
    }
    for (size_t r = 0; r < now.rows.size(); ++r) {
      const std::vector<Value> kept(now.rows[r].begin(),
                                    now.rows[r].begin() + before.fields.size());
      if (kept != before.rows[r]) problems.push_back(table.string() + ": row changed");
    }
  }
}

inline void CheckMigrated(const Baseline& base, const fs::path& site, Problems& problems) {
  const auto tables = TablesUnder(site / "v7");
  if (tables != base.migrated) {
    for (const auto& [name, contents] : base.migrated) {
      auto it = tables.find(name);
      if (it == tables.end()) {
        problems.push_back("target table missing: " + name);
      } else if (!(it->second == contents)) {
        problems.push_back("target table differs from an undisturbed run's: " + name);
      }
    }
    if (tables.size() != base.migrated.size()) problems.push_back("target tables added");
  }
}

inline void CheckNoLeftovers(const fs::path& site, Problems& problems) {
  for (const char* side : {"v6", "v7"}) {
    for (const std::string& p : Leftovers(site / side)) problems.push_back("left over: " + p);
  }
}

// How a job of RunInChildren ended: the lines its check returned, and, when
// its child did not end normally, how it ended.
struct ChildOutcome {
  std::vector<std::string> lines;
  std::string crashed;
};

// Runs the jobs 0 .. count - 1, each checked in a child process of its own,
// as many at a time as the machine has cores (eight at most): `prepare(i)`
// in this process first (a fresh site, say), then `check(i)` in the child,
// whose lines go back through a file under `scratch`. `done(i, outcome)` is
// told of every job in this process and says whether it failed; no job is
// started once `enough` have. Returns the seconds it all took.
inline double RunInChildren(size_t count, const fs::path& scratch,
                            const std::function<void(size_t)>& prepare,
                            const std::function<std::vector<std::string>(size_t)>& check,
                            const std::function<bool(size_t, const ChildOutcome&)>& done,
                            int enough) {
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const auto started = std::chrono::steady_clock::now();
  fs::create_directories(scratch);
  std::map<pid_t, size_t> running;
  int failing = 0;
  auto collect = [&] {
    int status = 0;
    const pid_t pid = wait(&status);
    auto it = running.find(pid);
    if (it == running.end()) return;
    const fs::path file = scratch / ("child-" + std::to_string(it->second) + ".txt");
    ChildOutcome outcome;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
    in.close();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      outcome.crashed =
          "the checking child crashed, or a sanitizer spoke: status " + std::to_string(status);
    }
    fs::remove(file);
    if (done(it->second, outcome)) ++failing;
    running.erase(it);
  };
  for (size_t next = 0; next < count && failing < enough;) {
    while (running.size() < parallel && next < count) {
      prepare(next);
      const pid_t pid = fork();
      if (pid == 0) {
        const std::vector<std::string> lines = check(next);
        const fs::path file = scratch / ("child-" + std::to_string(next) + ".txt");
        std::ofstream out(fs::path(file).concat(".part"));
        for (const std::string& l : lines) out << l << "\n";
        out.close();
        fs::rename(fs::path(file).concat(".part"), file);
        _exit(0);
      }
      running[pid] = next++;
    }
    collect();
  }
  while (!running.empty()) collect();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace lumo::testing
