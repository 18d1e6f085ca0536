#include "platform/file_faults.h"

#ifdef LUMOEX_FILE_FAULTS
#include <unistd.h>

#include <csignal>
#include <map>
#endif

namespace lumo {

const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::kOpen:
      return "open";
    case FileOp::kRead:
      return "read";
    case FileOp::kWrite:
      return "write";
    case FileOp::kFlush:
      return "flush";
    case FileOp::kTruncate:
      return "truncate";
    case FileOp::kRename:
      return "rename";
    case FileOp::kRemove:
      return "remove";
    case FileOp::kCreateDirectory:
      return "create directory";
    case FileOp::kCopy:
      return "copy";
    case FileOp::kSync:
      return "sync";
  }
  return "?";
}

#ifdef LUMOEX_FILE_FAULTS

namespace {

namespace fs = std::filesystem;

// What AfterFileOperation does to the ledger once the operation it follows
// succeeded: the paths as they were normalised before it.
struct Pending {
  FileOp op = FileOp::kOpen;
  fs::path path, to;
  std::vector<fs::path> created;  // the directories a kCreateDirectory makes
};

struct State {
  FileFaultPlan plan;
  uint64_t count = 0;
  uint64_t die_at = 0;      // the operation after which the process ends
  uint64_t cut_at = 0;      // the write FileWriteLimit makes short
  bool torn = false;        // a short write with die_after stored its part
  uint64_t pending_at = 0;  // the operation `pending` belongs to
  Pending pending;
  std::string failed;
  std::vector<FileOperation> done;
};

State& Faults() {
  static State* state = new State;  // outlives every handle
  return *state;
}

// Path -> synced since its last change.
std::map<fs::path, bool>& Ledger() {
  static std::map<fs::path, bool>* ledger = new std::map<fs::path, bool>;
  return *ledger;
}

fs::path Normal(const fs::path& given) {
  const fs::path p = given.empty() ? fs::path(".") : given;  // the directory of a bare name
  std::error_code ec;
  fs::path q = fs::weakly_canonical(p, ec);
  if (ec) q = fs::absolute(p, ec).lexically_normal();
  if (!q.has_filename() && q.has_relative_path()) q = q.parent_path();  // a trailing separator
  return q;
}

bool Inside(const fs::path& p, const fs::path& dir) {
  auto d = dir.begin(), e = p.begin();
  for (; d != dir.end(); ++d, ++e) {
    if (e == p.end() || *d != *e) return false;
  }
  return true;
}

void Changed(const fs::path& normal) { Ledger()[normal] = false; }

// Drops `normal` and everything under it.
void Forget(const fs::path& normal) {
  auto& ledger = Ledger();
  for (auto it = ledger.lower_bound(normal); it != ledger.end() && Inside(it->first, normal);) {
    it = ledger.erase(it);
  }
}

// What a change that may be half done when its operation fails does to the
// ledger, as soon as FileFault lets the operation through.
void ChangingNow(FileOp op, const fs::path& path) {
  switch (op) {
    case FileOp::kWrite:
    case FileOp::kTruncate:
      Changed(Normal(path));
      break;
    case FileOp::kCopy: {
      const fs::path to = Normal(path);
      Changed(to);
      Changed(to.parent_path());
      break;
    }
    default:
      break;
  }
}

// What an operation does to the ledger once it succeeded, taken before it
// (a rename's source and a removed path are gone afterwards).
Pending PendingFor(FileOp op, const fs::path& path, const fs::path& to) {
  Pending p;
  p.op = op;
  switch (op) {
    case FileOp::kRename:
      p.path = Normal(path);
      p.to = Normal(to);
      break;
    case FileOp::kRemove:
    case FileOp::kSync:
      p.path = Normal(path);
      break;
    case FileOp::kCreateDirectory: {
      std::error_code ec;
      for (fs::path q = Normal(path); !q.empty() && q.has_relative_path(); q = q.parent_path()) {
        if (fs::symlink_status(q, ec).type() != fs::file_type::not_found) break;
        p.created.push_back(q);
      }
      break;
    }
    default:
      break;
  }
  return p;
}

void Succeeded(const Pending& p) {
  auto& ledger = Ledger();
  switch (p.op) {
    case FileOp::kRename: {
      // What was known of the source (and of what it held) moves with it.
      std::vector<std::pair<fs::path, bool>> moved;
      for (auto it = ledger.lower_bound(p.path); it != ledger.end() && Inside(it->first, p.path);) {
        const fs::path rest = it->first.lexically_relative(p.path);
        moved.emplace_back(rest == "." ? p.to : (p.to / rest).lexically_normal(), it->second);
        it = ledger.erase(it);
      }
      Forget(p.to);
      for (auto& [path, synced] : moved) ledger[path] = synced;
      Changed(p.path.parent_path());
      Changed(p.to.parent_path());
      break;
    }
    case FileOp::kRemove:
      Forget(p.path);
      Changed(p.path.parent_path());
      break;
    case FileOp::kCreateDirectory:
      for (const fs::path& dir : p.created) Changed(dir.parent_path());
      break;
    case FileOp::kSync:
      ledger[p.path] = true;
      break;
    default:
      break;
  }
}

[[noreturn]] void Die() { ::_exit(kDiedAfterOperation); }

}  // namespace

void SetFileFaultPlan(const FileFaultPlan& plan) {
  State& s = Faults();
  s = State{};
  s.plan = plan;
}

uint64_t FileOperationCount() { return Faults().count; }

std::string FailedFileOperation() { return Faults().failed; }

const std::vector<FileOperation>& FileOperations() { return Faults().done; }

std::error_code FileFault(FileOp op, const fs::path& path, const fs::path& to) {
  State& s = Faults();
  if (s.plan.record) s.done.push_back({op, path, to});
  ++s.count;
  if (s.count == s.plan.pause_at) ::raise(SIGSTOP);
  if (s.count == s.plan.fail_at) {
    const bool write = op == FileOp::kWrite;
    if (write && s.plan.short_return) {
      s.failed = std::string(FileOpName(op)) + " " + path.string();
      s.cut_at = s.count;
    } else if (!s.plan.short_return) {
      s.failed = std::string(FileOpName(op)) + " " + path.string();
      if (write && s.plan.short_write) {
        s.cut_at = s.count;
      } else if (s.plan.die_after) {
        if (op == FileOp::kRead || op == FileOp::kFlush) Die();
        s.die_at = s.count;
      } else {
        return std::make_error_code(s.plan.error);
      }
    }
  }
  ChangingNow(op, path);
  s.pending_at = s.count;
  s.pending = PendingFor(op, path, to);
  return {};
}

void AfterFileOperation() {
  State& s = Faults();
  if (s.pending_at != 0 && s.pending_at == s.count) {
    s.pending_at = 0;
    Succeeded(s.pending);
  }
  if (s.torn || (s.die_at != 0 && s.die_at == s.count)) Die();
}

FileWriteCut FileWriteLimit(size_t wanted) {
  State& s = Faults();
  if (s.torn) Die();
  if (s.cut_at == 0 || s.cut_at != s.count) return {wanted, {}};
  s.cut_at = 0;
  const size_t part = wanted / 2;  // at least one and fewer than all, from two bytes on
  if (s.plan.short_write) {
    if (s.plan.die_after) {
      if (part == 0) Die();
      s.torn = true;  // the next call, or the end of the write, ends the process
      return {part, {}};
    }
    return {part, std::make_error_code(s.plan.error)};
  }
  if (part == 0) return {wanted, {}};
  return {part, {}};
}

namespace {

struct Recording {
  bool on = false;
  std::vector<FileChange> changes;
};

Recording& Recorded() {
  static Recording* recording = new Recording;
  return *recording;
}

// Absolute and lexically normal, links as they are: a change is where the
// system made it.
fs::path Absolute(const fs::path& p) {
  std::error_code ec;
  fs::path q = fs::absolute(p.empty() ? fs::path(".") : p, ec).lexically_normal();
  if (!q.has_filename() && q.has_relative_path()) q = q.parent_path();
  return q;
}

}  // namespace

void RecordFileChanges(bool on) {
  Recorded().on = on;
  Recorded().changes.clear();
}

const std::vector<FileChange>& RecordedFileChanges() { return Recorded().changes; }

void RecordFileChange(FileChange::Kind kind, const fs::path& path, const fs::path& to,
                      uint64_t offset, std::string_view data) {
  Recording& r = Recorded();
  if (!r.on) return;
  r.changes.push_back(
      {kind, Absolute(path), to.empty() ? fs::path() : Absolute(to), offset, std::string(data)});
}

void FileCreated(const fs::path& file) {
  const fs::path f = Normal(file);
  Changed(f);
  Changed(f.parent_path());
}

std::vector<fs::path> UnsyncedChanges() {
  std::vector<fs::path> out;
  for (const auto& [path, synced] : Ledger()) {
    if (!synced) out.push_back(path);
  }
  return out;
}

void ForgetUnsyncedChanges() { Ledger().clear(); }

#endif

}  // namespace lumo
