// The states a power cut can leave behind a migration, and the next run on
// each of them.
//
// A sample site is migrated once with every change of the run recorded, with
// what it wrote (platform/file_faults.h: RecordFileChanges). The recording
// is replayed on a model of the file system: files and directories are
// inodes, a directory maps names to inodes. Replaying it whole gives every
// change the inodes it concerns and splits it into events: a change of a
// file's contents (a write, a cut, a creation of an existing file), a change
// of one directory's entries (a name made or removed; a rename is two, one in
// each directory), and a flush of a file or of a directory.
//
// A power cut after event k keeps, of the events up to k, every one that a
// later flush up to k made durable (a file's contents by the file's flush, a
// directory's entries by the directory's), and any subset of the others. The
// test rebuilds, for crash points spread over the run (before each flush,
// where the most is at stake):
//   - the state that keeps only what was flushed,
//   - every state that keeps all but one of the events not yet flushed,
//   - for each directory with entries not yet flushed, the state that keeps
//     them only up to a point chosen at random,
// each state once however many ways lead to it. On each it runs the next
// migration (in a child process, several at a time), which must either
// complete, leaving the target as an undisturbed run does, or be refused with
// both installations as the power cut left them; and in every case every
// legacy table is in its place with all its rows (a personnel table whose
// upgrade completed with the columns it got).
//
// LUMOEX_POWER_CUT_POINTS (default 40; 0 for every one) bounds the crash
// points and LUMOEX_POWER_CUT_SEED chooses the random cuts; scripts/power-cut
// runs them all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "migration/report/messages.h"
#include "migration/run/run.h"
#include "platform/file_faults.h"
#include "sample/sample_site.h"
#include "tests/migration/site_checks.h"
#include "tests/migration/site_contents.h"
#include "tests/scratch_dir.h"
#include "tests/tree_snapshot.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Baseline;
using testing::Problems;

// ------------------------------------------------------------ the model

struct Inode {
  bool directory = false;
  std::string data;                    // a file's bytes
  std::map<std::string, int> entries;  // a directory's names
};

struct Event {
  enum class Kind { kContent, kEntry, kSync };
  Event(Kind k, int i) : kind(k), inode(i) {}
  Kind kind;
  int inode;  // the file (kContent), the directory (kEntry), what is flushed (kSync)
  // kContent: a write of `data` at `offset`, or a cut to `offset` bytes.
  bool cut = false;
  uint64_t offset = 0;
  std::string data;
  // kEntry: the name, and the inode it now names (-1: none).
  std::string name;
  int target = -1;
  size_t change = 0;  // the recorded change it comes from
};

void ApplyContent(Inode& file, const Event& e) {
  if (e.cut) {
    file.data.resize(size_t(e.offset));
    return;
  }
  if (file.data.size() < e.offset + e.data.size()) file.data.resize(e.offset + e.data.size());
  std::copy(e.data.begin(), e.data.end(), file.data.begin() + long(e.offset));
}

class Model {
 public:
  // The tree under `root` as it is on the disk.
  explicit Model(const fs::path& root) : root_(root) {
    inodes_.push_back({true, {}, {}});
    Load(root, 0);
    initial_ = inodes_;
  }

  // Splits the recorded changes into events; changes outside the root are
  // left out.
  void Replay(const std::vector<FileChange>& changes) {
    for (size_t i = 0; i < changes.size(); ++i) Split(changes[i], i);
  }

  const std::vector<Event>& events() const { return events_; }

  // Whether event i is durable at a power cut after event k.
  bool Durable(size_t i, size_t k) const {
    const Event& e = events_[i];
    if (e.kind == Event::Kind::kSync) return true;
    for (size_t j = i + 1; j <= k; ++j) {
      if (events_[j].kind == Event::Kind::kSync && events_[j].inode == e.inode) return true;
    }
    return false;
  }

  // The tree the events of `kept` leave, written under `to`, and a text that
  // tells it apart from every other tree.
  std::string Build(const std::vector<bool>& kept, const fs::path* to) const {
    std::vector<Inode> state = initial_;
    state.resize(inodes_.size());
    for (size_t i = initial_.size(); i < inodes_.size(); ++i) {
      state[i] = Inode{inodes_[i].directory, {}, {}};
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i]) continue;
      const Event& e = events_[i];
      if (e.kind == Event::Kind::kContent) {
        ApplyContent(state[size_t(e.inode)], e);
      } else if (e.kind == Event::Kind::kEntry) {
        auto& entries = state[size_t(e.inode)].entries;
        if (e.target < 0) {
          entries.erase(e.name);
        } else {
          entries[e.name] = e.target;
        }
      }
    }
    std::string key;
    Write(state, 0, to ? std::optional<fs::path>(*to) : std::nullopt, "", key, 0);
    return key;
  }

 private:
  int Add(bool directory) {
    inodes_.push_back({directory, {}, {}});
    return int(inodes_.size()) - 1;
  }

  void Load(const fs::path& dir, int inode) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
      const bool directory = fs::is_directory(p);
      const int child = Add(directory);
      inodes_[size_t(inode)].entries[p.filename().string()] = child;
      if (directory) {
        Load(p, child);
      } else {
        std::ifstream in(p, std::ios::binary);
        inodes_[size_t(child)].data.assign(std::istreambuf_iterator<char>(in), {});
      }
    }
  }

  // The parent's inode and the name, for a path under the root.
  std::optional<std::pair<int, std::string>> Place(const fs::path& p) const {
    const fs::path relative = p.lexically_relative(root_);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    int inode = 0;
    std::string last;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
      if (!last.empty()) {
        auto found = inodes_[size_t(inode)].entries.find(last);
        if (found == inodes_[size_t(inode)].entries.end()) return std::nullopt;
        inode = found->second;
      }
      last = it->string();
    }
    return std::make_pair(inode, last);
  }

  std::optional<int> Resolve(const fs::path& p) const {
    if (p == root_) return 0;
    const auto place = Place(p);
    if (!place) return std::nullopt;
    const auto& entries = inodes_[size_t(place->first)].entries;
    auto it = entries.find(place->second);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  void Entry(int dir, const std::string& name, int target, size_t change) {
    Event e(Event::Kind::kEntry, dir);
    e.name = name;
    e.target = target;
    e.change = change;
    events_.push_back(e);
    auto& entries = inodes_[size_t(dir)].entries;
    if (target < 0) {
      entries.erase(name);
    } else {
      entries[name] = target;
    }
  }

  void Content(int file, bool cut, uint64_t offset, std::string data, size_t change) {
    Event e(Event::Kind::kContent, file);
    e.cut = cut;
    e.offset = offset;
    e.data = std::move(data);
    e.change = change;
    ApplyContent(inodes_[size_t(file)], e);
    events_.push_back(std::move(e));
  }

  void Split(const FileChange& c, size_t change) {
    using Kind = FileChange::Kind;
    switch (c.kind) {
      case Kind::kCreate: {
        const auto place = Place(c.path);
        if (!place) return;
        if (const auto existing = Resolve(c.path)) {
          Content(*existing, true, 0, {}, change);
        } else {
          Entry(place->first, place->second, Add(false), change);
        }
        return;
      }
      case Kind::kWrite:
      case Kind::kTruncate:
        if (const auto file = Resolve(c.path)) {
          Content(*file, c.kind == Kind::kTruncate, c.offset, c.data, change);
        }
        return;
      case Kind::kRename: {
        const auto from = Place(c.path), to = Place(c.to);
        const auto moved = Resolve(c.path);
        if (!from || !to || !moved || c.path == c.to) return;
        Entry(to->first, to->second, *moved, change);
        Entry(from->first, from->second, -1, change);
        return;
      }
      case Kind::kRemove:
      case Kind::kRemoveDirectory:
        if (const auto place = Place(c.path)) Entry(place->first, place->second, -1, change);
        return;
      case Kind::kMakeDirectory:
        if (const auto place = Place(c.path)) Entry(place->first, place->second, Add(true), change);
        return;
      case Kind::kSyncFile:
      case Kind::kSyncDirectory:
        if (const auto inode = Resolve(c.path)) {
          Event e(Event::Kind::kSync, *inode);
          e.change = change;
          events_.push_back(e);
        }
        return;
    }
  }

  // Writes the tree of `inode` (when `to` is given) and appends its shape and
  // bytes to `key`. A directory reached twice (a rename kept as both names)
  // is written twice; the depth is bounded all the same.
  static void Write(const std::vector<Inode>& state, int inode, std::optional<fs::path> to,
                    const std::string& name, std::string& key, int depth) {
    const Inode& node = state[size_t(inode)];
    if (node.directory) {
      key += "d " + name + "\n";
      if (to) fs::create_directories(*to);
      if (depth > 16) return;
      for (const auto& [child, id] : node.entries) {
        Write(state, id, to ? std::optional<fs::path>(*to / child) : std::nullopt,
              name + "/" + child, key, depth + 1);
      }
      return;
    }
    key += "f " + name + " " + std::to_string(node.data.size()) + " " +
           std::to_string(std::hash<std::string>{}(node.data)) + "\n";
    if (to) std::ofstream(*to, std::ios::binary) << node.data;
  }

  fs::path root_;
  std::vector<Inode> inodes_;
  std::vector<Inode> initial_;
  std::vector<Event> events_;
};

const char* KindName(FileChange::Kind kind) {
  using Kind = FileChange::Kind;
  switch (kind) {
    case Kind::kCreate:
      return "create";
    case Kind::kWrite:
      return "write";
    case Kind::kTruncate:
      return "truncate";
    case Kind::kRename:
      return "rename";
    case Kind::kRemove:
      return "remove";
    case Kind::kMakeDirectory:
      return "make directory";
    case Kind::kRemoveDirectory:
      return "remove directory";
    case Kind::kSyncFile:
      return "flush file";
    case Kind::kSyncDirectory:
      return "flush directory";
  }
  return "?";
}

// ------------------------------------------------------------ the checks

// What the next run on a state did, and what was wrong with it.
Problems NextRun(const Baseline& base, const fs::path& site, bool after_commit) {
  Problems problems;
  const testing::Files legacy_before = testing::Snapshot(site / "v6");
  const testing::Files target_before = testing::TargetSnapshot(site / "v7");
  const testing::Ended next = testing::Migrate(site);
  const bool migrated_before =
      after_commit && next.result.end == RunEnd::kCondition &&
      next.shown.find(Utf16ToUtf8(messages::kTargetHasCompany)) != std::string::npos;
  if (next.result.end == RunEnd::kCompleted || migrated_before) {
    testing::CheckMigrated(base, site, problems);
  } else if (next.result.end == RunEnd::kRefused ||
             (next.result.end == RunEnd::kEngineError && !next.result.account.wrote)) {
    // Refused before it wrote: both installations as the power cut left them
    // (and, below, every legacy row still in its table).
    for (const std::string& c : testing::Changed(legacy_before, testing::Snapshot(site / "v6"))) {
      problems.push_back("refused, but the legacy changed: " + c);
    }
    for (const std::string& c :
         testing::Changed(target_before, testing::TargetSnapshot(site / "v7"))) {
      problems.push_back("refused, but the target changed: " + c);
    }
  } else {
    problems.push_back("the next run ended otherwise: " + next.shown);
  }
  testing::CheckLegacy(base, site, problems);
  return problems;
}

class PowerCut : public lumo::testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 2;
    options.rows = 1;
    // The first personnel table lacks TCNO, the second both columns: three
    // swaps.
    options.first_personnel_shape = 2;
    base_.pristine = dir_ / "pristine";
    sample::WriteSampleSite(base_.pristine, options);
    base_.legacy = testing::Snapshot(base_.pristine / "v6");
    base_.target = testing::TargetSnapshot(base_.pristine / "v7");
  }
  Baseline base_;
};

TEST_F(PowerCut, TheNextRunAfterAPowerCutAnywhereCompletesOrRefusesAndNoLegacyRowIsLost) {
  // The run without a cut, recorded.
  const fs::path recorded = dir_ / "recorded";
  fs::copy(base_.pristine, recorded, fs::copy_options::recursive);
  const fs::path site_root = fs::absolute(recorded).lexically_normal();
  Model model(site_root);
  RecordFileChanges(true);
  const testing::Ended clean = testing::Migrate(recorded);
  const std::vector<FileChange> changes = RecordedFileChanges();
  RecordFileChanges(false);
  ASSERT_EQ(clean.result.end, RunEnd::kCompleted) << clean.shown;
  base_.migrated = testing::TablesUnder(recorded / "v7");
  model.Replay(changes);
  const std::vector<Event>& events = model.events();
  ASSERT_GT(events.size(), 100u);

  // The commit point: the record's kayit.txt removed.
  size_t commit = events.size();
  for (size_t i = 0; i < events.size() && commit == events.size(); ++i) {
    const FileChange& c = changes[events[i].change];
    if (c.kind == FileChange::Kind::kRemove && c.path.filename() == "kayit.txt") commit = i;
  }
  ASSERT_LT(commit, events.size());

  // Crash points: just before each flush, spread evenly when there are more.
  std::vector<size_t> points;
  for (size_t i = 1; i < events.size(); ++i) {
    if (events[i].kind == Event::Kind::kSync) points.push_back(i - 1);
  }
  points.push_back(events.size() - 1);
  const size_t wanted = size_t(testing::FromEnvironment("LUMOEX_POWER_CUT_POINTS", 40));
  if (wanted > 0 && points.size() > wanted) {
    std::vector<size_t> spread;
    for (size_t n = 0; n < wanted; ++n) spread.push_back(points[n * points.size() / wanted]);
    points = spread;
  }
  std::mt19937_64 random(uint64_t(testing::FromEnvironment("LUMOEX_POWER_CUT_SEED", 1)));

  struct State {
    std::vector<bool> kept;
    size_t point;
    std::string how;
  };
  std::vector<State> states;
  std::set<std::string> seen;
  auto consider = [&](std::vector<bool> kept, size_t point, std::string how) {
    if (seen.insert(model.Build(kept, nullptr)).second) {
      states.push_back({std::move(kept), point, std::move(how)});
    }
  };
  for (const size_t k : points) {
    std::vector<bool> durable(k + 1), all(k + 1, true);
    std::vector<size_t> loose;                         // not yet flushed
    std::map<int, std::vector<size_t>> loose_entries;  // by directory
    for (size_t i = 0; i <= k; ++i) {
      durable[i] = model.Durable(i, k);
      if (durable[i]) continue;
      loose.push_back(i);
      if (events[i].kind == Event::Kind::kEntry) loose_entries[events[i].inode].push_back(i);
    }
    const std::string at = "cut after event " + std::to_string(k);
    consider(durable, k, at + ", only what was flushed");
    for (const size_t i : loose) {
      std::vector<bool> kept = all;
      kept[i] = false;
      consider(kept, k, at + ", all but event " + std::to_string(i));
    }
    for (const auto& [dir, entries] : loose_entries) {
      std::vector<bool> kept = all;
      const size_t keep = size_t(random() % (entries.size() + 1));
      for (size_t n = keep; n < entries.size(); ++n) kept[entries[n]] = false;
      consider(kept, k,
               at + ", directory " + std::to_string(dir) + " cut after " + std::to_string(keep));
    }
  }
  std::cout << events.size() << " events, " << points.size() << " crash points, " << states.size()
            << " states\n";

  // The next run on each, in children, several at a time. The state is the
  // recorded site's tree; the template set is in it, and only read.
  auto site_of = [&](size_t i) { return dir_ / ("state" + std::to_string(i)); };
  const double seconds = testing::RunInChildren(
      states.size(), dir_ / "children",
      [&](size_t i) {
        const fs::path site = site_of(i);
        model.Build(states[i].kept, &site);
      },
      [&](size_t i) { return NextRun(base_, site_of(i), states[i].point >= commit); },
      [&](size_t i, const testing::ChildOutcome& outcome) {
        fs::remove_all(site_of(i));
        if (outcome.lines.empty() && outcome.crashed.empty()) return false;
        const State& state = states[i];
        std::string found;
        for (const std::string& line : outcome.lines) found += "\n  " + line;
        if (!outcome.crashed.empty()) found += "\n  " + outcome.crashed;
        std::string recent;  // the changes just before the cut
        for (size_t e = state.point >= 6 ? state.point - 6 : 0; e <= state.point; ++e) {
          const FileChange& c = changes[events[e].change];
          recent += "\n    " + std::to_string(e) + ": " + KindName(c.kind) + " " +
                    c.path.lexically_relative(site_root).string() +
                    (c.to.empty() ? "" : " -> " + c.to.lexically_relative(site_root).string());
        }
        ADD_FAILURE() << state.how << found << "\n  the last changes before the cut:" << recent;
        return true;
      },
      20);
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::cout << states.size() << " states run in " << seconds << " s, " << parallel
            << " at a time\n";
}

}  // namespace
}  // namespace lumo
