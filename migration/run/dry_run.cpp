#include "migration/run/dry_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "migration/company/legacy_companies.h"
#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "migration/run/run_journal.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"
#include "tables/table/table_reader.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

std::function<uint64_t(uint64_t)>& NeededBytesHook() {
  static std::function<uint64_t(uint64_t)> hook;
  return hook;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A path's text without the separators it ends with.
std::u16string RootText(const fs::path& root) {
  std::u16string text = TextFromPath(root);
  while (text.size() > 1 && (text.back() == u'/' || text.back() == u'\\')) text.pop_back();
  return text;
}

// What the copy is made of, worked out before anything is copied.
struct Plan {
  enum class Kind { kDirectory, kFile, kPlaceholder };  // placeholder: an empty file
  struct Entry {
    Kind kind;
    fs::path from, to;
  };
  std::vector<Entry> entries;
  uint64_t copied = 0;         // bytes of the files copied
  uint64_t company_bytes = 0;  // of them, the legacy company directories'
  uint64_t system_bytes = 0;   // of them, the target's system tables'
  int companies = 0;           // legacy company directories

  void Directory(const fs::path& to) { entries.push_back({Kind::kDirectory, {}, to}); }

  // One entry: a directory (as an empty one; Tree brings what it holds), a
  // regular file, each reached through links as the run reaches them, or
  // anything else, which only keeps its name. Returns the bytes of a file.
  uint64_t Add(const fs::path& from, const fs::path& to) {
    switch (platform::TypeThrough(from)) {
      case platform::EntryType::kDirectory:
        Directory(to);
        return 0;
      case platform::EntryType::kFile: {
        std::error_code ec;
        const uint64_t bytes = platform::FileSize(from, ec);
        entries.push_back({Kind::kFile, from, to});
        copied += bytes;
        return bytes;
      }
      default:
        entries.push_back({Kind::kPlaceholder, {}, to});
        return 0;
    }
  }

  // A directory with everything under it, through links as the run reads it
  // (a directory met twice, as a link may lead back up, is brought once);
  // returns the bytes of its files.
  uint64_t Tree(const fs::path& from, const fs::path& to) {
    std::vector<platform::FileIdentity> seen;
    return Tree(from, to, seen);
  }

 private:
  uint64_t Tree(const fs::path& from, const fs::path& to,
                std::vector<platform::FileIdentity>& seen) {
    Directory(to);
    if (const std::optional<platform::FileIdentity> id = platform::IdentityOf(from)) {
      if (std::find(seen.begin(), seen.end(), *id) != seen.end()) return 0;
      seen.push_back(*id);
    }
    std::error_code ec;
    std::vector<platform::DirectoryEntry> listed = platform::ListDirectory(from, ec);
    if (ec) {
      throw ExplainedError(
          Utf16ToUtf8(TextFromPath(from)),
          Utf16ToUtf8(messages::Fill(messages::kDryRunUnreadable, {messages::SystemReason(ec)})));
    }
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    uint64_t bytes = 0;
    for (const platform::DirectoryEntry& e : listed) {
      const fs::path entry = from / e.name;
      // A link where the personnel upgrade keeps its work folder is refused
      // by the run before it looks inside (the copy would hold a folder).
      if (e.type == platform::EntryType::kLink && PathToUtf8(e.name).ends_with(".restructure")) {
        throw ExplainedError(
            PathToUtf8(entry),
            messages::FillUtf8(messages::kOwnPathIsLink, {Utf16ToUtf8(messages::kOwnWorkFolder)}));
      }
      if (platform::TypeThrough(entry) == platform::EntryType::kDirectory) {
        bytes += Tree(entry, to / e.name, seen);
      } else {
        bytes += Add(entry, to / e.name);
      }
    }
    return bytes;
  }
};

// The bytes of every regular file under `dir`, through links, each directory
// once.
uint64_t BytesUnder(const fs::path& dir) {
  Plan plan;
  return plan.Tree(dir, {});
}

// The company directories the legacy company list names, as the run finds
// them. A list that cannot be read names none: the run, opening its copy,
// then ends with the same error.
std::vector<fs::path> LegacyCompanyDirectories(const fs::path& legacy_root) {
  std::vector<fs::path> dirs;
  try {
    TableReader list(ResolvePath(legacy_root, u"Kullanici.DB"));
    size_t field = list.header().fields.size();
    for (size_t i = 0; i < list.header().fields.size(); ++i) {
      if (Upper(list.header().fields[i].name) == "KULLANICI_ADI") field = i;
    }
    if (field == list.header().fields.size()) return dirs;
    // The walk of the run, over the list's file: the handles are not open.
    LegacyCompanyWalk walk(legacy_root, false);
    while (list.Next()) {
      const Value name = list.field(field);
      if (name.kind() != Value::Kind::kString) continue;
      const LegacyCompanyRow row = walk.Row(name.string());
      if (row.HasDirectory() && row.first_of_dir) dirs.push_back(row.dir);
    }
  } catch (const std::exception&) {
    // Read again, and told, by the run.
  }
  return dirs;
}

// The scratch folder of one dry run: made by Make, removed with the object.
class ScratchCopy {
 public:
  explicit ScratchCopy(fs::path template_dir) : template_dir_(std::move(template_dir)) {}
  ~ScratchCopy() { Remove(); }
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;

  DryRunCopy Make(const fs::path& legacy_root, const fs::path& target_root) {
    const fs::path temp = platform::TemporaryDirectory();
    RemoveAbandonedScratch(temp);
    const Plan plan = Planned(legacy_root, target_root);
    uint64_t needed = plan.copied + plan.company_bytes + plan.system_bytes +
                      static_cast<uint64_t>(plan.companies) * BytesUnder(template_dir_);
    if (NeededBytesHook()) needed = NeededBytesHook()(needed);
    if (const std::optional<uint64_t> available = platform::FreeBytes(temp)) {
      if (std::optional<std::u16string> shortage = DryRunSpaceShortage(temp, needed, *available)) {
        return {{}, {}, *shortage};
      }
    }

    // A folder of its own, made anew (never one that is there, nor a link),
    // with a lock that tells later dry runs it is in use.
    const std::string prefix =
        std::string(kScratchPrefix) + std::to_string(platform::CurrentProcessId()) + "-";
    for (int n = 1; dir_.empty(); ++n) {
      const fs::path dir = temp / (prefix + std::to_string(n));
      try {
        platform::MakeDirectory(dir);
        dir_ = dir;
      } catch (const FileError& e) {
        if (e.cause() != std::errc::file_exists || n == 1000) {
          throw ExplainedError(Utf16ToUtf8(TextFromPath(dir)),
                               Utf16ToUtf8(messages::Fill(messages::kDryRunNoScratch,
                                                          {messages::SystemReason(e.cause())})));
        }
      }
    }
    platform::WriteNewFile(dir_ / kScratchLockName, "", false);
    platform::FileLock::Outcome outcome;
    std::string holder;
    lock_ = platform::FileLock::Try(dir_ / kScratchLockName, outcome, holder);
    legacy_ = {dir_ / "v6", RootText(legacy_root)};
    target_ = {dir_ / "v7", RootText(target_root)};
    // The plan's destinations are relative to the scratch folder.
    for (const Plan::Entry& e : plan.entries) Carry(e);
    return {legacy_.copy, target_.copy, {}};
  }

  // A text with the copies' paths put back as the installations' paths.
  std::u16string Real(std::u16string text) const {
    for (const Side* side : {&legacy_, &target_}) {
      if (side->copy.empty()) continue;
      const std::u16string copy = TextFromPath(side->copy);
      for (size_t at = text.find(copy); at != std::u16string::npos;
           at = text.find(copy, at + side->real.size())) {
        text.replace(at, copy.size(), side->real);
      }
    }
    return text;
  }
  std::string Real(std::string utf8) const {
    for (const Side* side : {&legacy_, &target_}) {
      if (side->copy.empty()) continue;
      const std::string copy = Utf16ToUtf8(TextFromPath(side->copy));
      const std::string real = Utf16ToUtf8(side->real);
      for (size_t at = utf8.find(copy); at != std::string::npos;
           at = utf8.find(copy, at + real.size())) {
        utf8.replace(at, copy.size(), real);
      }
    }
    return utf8;
  }

  // Removes the scratch folder; what could not be removed, and why, or empty.
  std::string Remove() {
    if (dir_.empty()) return {};
    lock_.reset();  // Windows removes no file that is open
    std::string error;
    try {
      platform::RemoveTree(dir_);
    } catch (const std::exception& e) {
      error = Utf16ToUtf8(messages::ErrorMessage(e));
    }
    dir_.clear();
    return error;
  }

 private:
  struct Side {
    fs::path copy;        // the copy's root in the scratch folder
    std::u16string real;  // the installation's root as text, without a final separator
  };

  // The scratch folders of dry runs whose process is gone (killed, or the
  // machine went down): their lock is free, or they never got one and their
  // process is not running. Only folders are removed, never through a link.
  static void RemoveAbandonedScratch(const fs::path& temp) {
    std::error_code ec;
    for (const platform::DirectoryEntry& e : platform::ListDirectory(temp, ec)) {
      const std::string name = PathToUtf8(e.name);
      if (!name.starts_with(kScratchPrefix) || e.type != platform::EntryType::kDirectory) continue;
      const fs::path dir = temp / e.name;
      const fs::path lock_file = dir / kScratchLockName;
      // "LumoEX-deneme-<process>-<n>"
      auto process_gone = [&] {
        const std::string process = name.substr(std::string_view(kScratchPrefix).size());
        char* end = nullptr;
        const unsigned long id = std::strtoul(process.c_str(), &end, 10);
        return end != process.c_str() && *end == '-' && !platform::ProcessIsRunning(id);
      };
      bool abandoned = false;
      platform::FileLock::Outcome outcome = platform::FileLock::Outcome::kUnsupported;
      if (platform::TypeOf(lock_file) == platform::EntryType::kFile) {
        std::string holder;
        abandoned = platform::FileLock::Try(lock_file, outcome, holder).has_value();
      }
      // No lock to ask (made before it, or a file system that cannot lock):
      // its process tells.
      if (outcome == platform::FileLock::Outcome::kUnsupported) abandoned = process_gone();
      if (!abandoned) continue;
      try {
        platform::RemoveTree(dir);
      } catch (const std::exception&) {
        // Tried again by the next dry run.
      }
    }
  }

  // Destinations below "v6" and "v7", made absolute by Carry.
  Plan Planned(const fs::path& legacy_root, const fs::path& target_root) const {
    Plan plan;
    plan.Directory("v6");
    std::error_code ec;
    for (const platform::DirectoryEntry& e : platform::ListDirectory(legacy_root, ec)) {
      const std::string name = Utf16ToUtf8(TextFromPath(e.name));
      if (Upper(name.substr(0, name.find('.'))) == "KULLANICI") {
        plan.Add(legacy_root / e.name, fs::path("v6") / e.name);
      }
    }
    for (const fs::path& dir : LegacyCompanyDirectories(legacy_root)) {
      plan.company_bytes += plan.Tree(dir, fs::path("v6") / dir.filename());
      ++plan.companies;
    }

    plan.Directory("v7");
    // What the run refuses before it looks inside the record (a copy would
    // hold a folder instead), refused here too.
    RunJournal::CheckPlaces(target_root);
    for (const char16_t* record : {RunJournal::kDirectoryName, RunJournal::kPreparingName}) {
      const fs::path dir = target_root / fs::path(record);
      if (IsDirectory(dir)) plan.Tree(dir, fs::path("v7") / fs::path(record));
    }
    const fs::path system_dir = ResolvePath(target_root, u"dbs");
    if (IsDirectory(system_dir)) {
      const fs::path to = fs::path("v7") / system_dir.filename();
      plan.Directory(to);
      for (const platform::DirectoryEntry& e : platform::ListDirectory(system_dir, ec)) {
        plan.system_bytes += plan.Add(system_dir / e.name, to / e.name);
      }
    }
    return plan;
  }

  // Everything is made anew inside the scratch folder, never through a link.
  void Carry(const Plan::Entry& e) const {
    const fs::path to = dir_ / e.to;
    try {
      switch (e.kind) {
        case Plan::Kind::kDirectory:
          if (!IsDirectory(to)) platform::MakeDirectory(to);
          return;
        case Plan::Kind::kFile:
          platform::CopyFileReplacing(e.from, to);
          return;
        case Plan::Kind::kPlaceholder:
          if (platform::TypeOf(to) == platform::EntryType::kMissing) {
            platform::WriteNewFile(to, "", false);
          }
          return;
      }
    } catch (const FileError& error) {
      Fail(e.kind == Plan::Kind::kFile && error.file() == PathToUtf8(e.from) ? e.from : to,
           error.cause());
    }
  }

  [[noreturn]] static void Fail(const fs::path& file, const std::error_code& ec) {
    throw ExplainedError(
        Utf16ToUtf8(TextFromPath(file)),
        Utf16ToUtf8(messages::Fill(
            messages::kDryRunNotCopied,
            {ec ? messages::SystemReason(ec) : std::u16string(messages::kUnknownReason)})));
  }

  static constexpr char kScratchPrefix[] = "LumoEX-deneme-";
  static constexpr char kScratchLockName[] = "kilit";

  fs::path template_dir_;
  fs::path dir_;
  std::optional<platform::FileLock> lock_;
  Side legacy_, target_;
};

// Any user interface, with the confirmation and the administrator dialog
// answered, the completion message not shown, and the copies' paths shown as
// the installations'.
class DryRunUi : public UserInterface {
 public:
  DryRunUi(UserInterface& ui, const ScratchCopy& scratch) : ui_(ui), scratch_(scratch) {}

  int ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                     unsigned style) override {
    if ((style & 0x0F) == message_box::kYesNo) return message_box::kIdYes;  // the confirmation
    if (text.starts_with(messages::kCompleted)) return message_box::kIdOk;  // the completion
    return ui_.ShowMessageBox(scratch_.Real(std::u16string(text)), caption, style);
  }
  void WarningDialog(std::u16string_view text) override {
    ui_.WarningDialog(scratch_.Real(std::u16string(text)));
  }
  void ShowDefaultError(std::u16string_view text) override {
    ui_.ShowDefaultError(scratch_.Real(std::u16string(text)));
  }
  AdministratorEntry ShowAdministratorDialog() override {
    return {true, u"Deneme", u"deneme", u"deneme"};
  }
  void SetAdministratorName(std::u16string_view) override {}
  void PumpMessages() override { ui_.PumpMessages(); }
  void SetStartButton(bool visible, bool enabled) override { ui_.SetStartButton(visible, enabled); }
  void SetProgressLabelVisible(bool visible) override { ui_.SetProgressLabelVisible(visible); }
  void ShowProgress(const RunProgress& progress) override { ui_.ShowProgress(progress); }

 private:
  UserInterface& ui_;
  const ScratchCopy& scratch_;
};

}  // namespace

std::optional<std::u16string> DryRunSpaceShortage(const fs::path& folder, uint64_t needed,
                                                  uint64_t available) {
  if (available >= needed) return std::nullopt;
  return messages::Fill(messages::kDryRunNoSpace, {TextFromPath(folder), messages::Grouped(needed),
                                                   messages::Grouped(available)});
}

void SetDryRunNeededBytesHook(std::function<uint64_t(uint64_t)> hook) {
  NeededBytesHook() = std::move(hook);
}

DryRunOutcome DryRunMigration(
    const RunRequest& request, UserInterface& ui,
    const std::function<void(const RunResult&,
                             const std::function<std::string(std::string)>& real)>& with_copies) {
  DryRunOutcome outcome;
  ScratchCopy scratch(PathFromText(request.template_dir));
  {
    // Every handle closed before the copies go.
    ModuleHandles handles;
    DryRunUi dry_ui(ui, scratch);
    outcome.result = RunMigration(handles, dry_ui, request,
                                  [&](const fs::path& legacy_root, const fs::path& target_root) {
                                    return scratch.Make(legacy_root, target_root);
                                  });
  }
  const RunResult& result = outcome.result;
  if (result.account.wrote) outcome.report = scratch.Real(FormatRunReport(request, result));
  outcome.summary = SummarizeRun(result);
  for (std::u16string& line : outcome.summary.lines) line = scratch.Real(std::move(line));
  if (with_copies) {
    with_copies(result, [&](std::string text) { return scratch.Real(std::move(text)); });
  }
  outcome.scratch_error = scratch.Remove();
  outcome.last_line =
      result.end == RunEnd::kCompleted ? messages::kDryRunCompleted : messages::kDryRunEnded;
  return outcome;
}

}  // namespace lumo
