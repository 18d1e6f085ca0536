#include "cli/dry_run.h"

#include "migration/messages.h"

#include <cctype>
#include <fstream>
#include <vector>

#include "migration/file_system.h"
#include "migration/module_handles.h"
#include "migration/run_journal.h"
#include "migration/run_report.h"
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

// "1234567" as "1.234.567", as Turkish writes large numbers.
std::u16string Grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::u16string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(u'.');
    text.push_back(static_cast<char16_t>(digits[i]));
  }
  return text;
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

  // One entry of a tree: a directory (never followed when it is a link), a
  // regular file (a link to one is copied as the file), or anything else,
  // which only keeps its name. Returns the bytes of a file.
  uint64_t Add(const fs::path& from, const fs::path& to, bool directory_as_empty = false) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(from, ec);
    if (!ec && fs::is_directory(own)) {
      Directory(to);
      return 0;
    }
    const fs::file_status followed = fs::status(from, ec);
    if (!ec && fs::is_regular_file(followed)) {
      const uintmax_t size = fs::file_size(from, ec);
      entries.push_back({Kind::kFile, from, to});
      const uint64_t bytes = ec ? 0 : static_cast<uint64_t>(size);
      copied += bytes;
      return bytes;
    }
    if (!ec && fs::is_directory(followed) && directory_as_empty) {
      Directory(to);
      return 0;
    }
    entries.push_back({Kind::kPlaceholder, {}, to});
    return 0;
  }

  // A directory with everything under it; returns the bytes of its files.
  uint64_t Tree(const fs::path& from, const fs::path& to) {
    Directory(to);
    uint64_t bytes = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(from, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      bytes += Add(it->path(), to / fs::relative(it->path(), from));
    }
    if (ec) {
      throw ExplainedError(Utf16ToUtf8(TextFromPath(from)),
                           "deneme için okunamadı: " + Utf16ToUtf8(messages::SystemReason(ec)));
    }
    return bytes;
  }
};

// The bytes of every regular file under `dir`.
uint64_t BytesUnder(const fs::path& dir) {
  uint64_t bytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const uintmax_t size = it->file_size(size_ec);
      if (!size_ec) bytes += static_cast<uint64_t>(size);
    }
  }
  return bytes;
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
    while (list.Next()) {
      const Value name = list.field(field);
      if (name.kind() != Value::Kind::kString) continue;
      std::optional<fs::path> dir = LegacyCompanyDirectory(legacy_root, name.string());
      if (!dir || !IsDirectory(*dir)) continue;
      bool known = false;
      for (const fs::path& d : dirs) known = known || d == *dir;
      if (!known) dirs.push_back(*dir);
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
    const fs::path temp = fs::temp_directory_path();
    const Plan plan = Planned(legacy_root, target_root);
    uint64_t needed = plan.copied + plan.company_bytes + plan.system_bytes +
                      static_cast<uint64_t>(plan.companies) * BytesUnder(template_dir_);
    if (NeededBytesHook()) needed = NeededBytesHook()(needed);
    std::error_code ec;
    const fs::space_info space = fs::space(temp, ec);
    if (!ec) {
      if (std::optional<std::u16string> shortage =
              DryRunSpaceShortage(temp, needed, static_cast<uint64_t>(space.available))) {
        return {{}, {}, *shortage};
      }
    }

    for (int n = 1; dir_.empty(); ++n) {
      const fs::path dir =
          temp / ("LumoEX-deneme-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(n));
      if (fs::create_directory(dir, ec) && !ec) {
        dir_ = dir;
      } else if (ec || n == 1000) {
        throw ExplainedError(
            Utf16ToUtf8(TextFromPath(dir)),
            "deneme için geçici klasör oluşturulamadı: " +
                (ec ? Utf16ToUtf8(messages::SystemReason(ec)) : std::string("hepsi kullanımda")));
      }
    }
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
    std::error_code ec;
    fs::remove_all(dir_, ec);
    std::string error;
    if (ec) error = Utf16ToUtf8(TextFromPath(dir_)) + ": " + ec.message();
    dir_.clear();
    return error;
  }

 private:
  struct Side {
    fs::path copy;        // the copy's root in the scratch folder
    std::u16string real;  // the installation's root as text, without a final separator
  };

  // Destinations below "v6" and "v7", made absolute by Carry.
  Plan Planned(const fs::path& legacy_root, const fs::path& target_root) const {
    Plan plan;
    plan.Directory("v6");
    std::error_code ec;
    for (fs::directory_iterator it(legacy_root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = Utf16ToUtf8(TextFromPath(it->path().filename()));
      if (Upper(name.substr(0, name.find('.'))) == "KULLANICI") {
        plan.Add(it->path(), fs::path("v6") / it->path().filename());
      }
    }
    for (const fs::path& dir : LegacyCompanyDirectories(legacy_root)) {
      plan.company_bytes += plan.Tree(dir, fs::path("v6") / dir.filename());
      ++plan.companies;
    }

    plan.Directory("v7");
    for (const char16_t* record : {RunJournal::kDirectoryName, RunJournal::kPreparingName}) {
      const fs::path dir = target_root / fs::path(record);
      if (IsDirectory(dir)) plan.Tree(dir, fs::path("v7") / fs::path(record));
    }
    const fs::path system_dir = ResolvePath(target_root, u"dbs");
    if (IsDirectory(system_dir)) {
      const fs::path to = fs::path("v7") / system_dir.filename();
      plan.Directory(to);
      for (fs::directory_iterator it(system_dir, ec), end; !ec && it != end; it.increment(ec)) {
        plan.system_bytes += plan.Add(it->path(), to / it->path().filename(), true);
      }
    }
    return plan;
  }

  void Carry(const Plan::Entry& e) const {
    const fs::path to = dir_ / e.to;
    std::error_code ec;
    switch (e.kind) {
      case Plan::Kind::kDirectory:
        if (!CreateOneDirectory(to, &ec) && !IsDirectory(to)) Fail(to, ec);
        return;
      case Plan::Kind::kFile:
        if (!CopyFileOverwriting(e.from, to, &ec)) Fail(e.from, ec);
        return;
      case Plan::Kind::kPlaceholder:
        if (!fs::exists(to, ec) && !std::ofstream(to)) Fail(to, ec);
        return;
    }
  }

  [[noreturn]] static void Fail(const fs::path& file, const std::error_code& ec) {
    throw ExplainedError(
        Utf16ToUtf8(TextFromPath(file)),
        "deneme için geçici klasöre kopyalanamadı: " +
            (ec ? Utf16ToUtf8(messages::SystemReason(ec)) : std::string("bilinmeyen hata")));
  }

  fs::path template_dir_;
  fs::path dir_;
  Side legacy_, target_;
};

// The console, with the confirmation and the administrator dialog answered
// and the copies' paths shown as the installations'.
class DryRunUi : public UserInterface {
 public:
  DryRunUi(ConsoleUi& console, const ScratchCopy& scratch) : console_(console), scratch_(scratch) {}

  int ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                     unsigned style) override {
    if ((style & 0x0F) == message_box::kYesNo) return message_box::kIdYes;  // the confirmation
    if (style == message_box::kInformationOk) return message_box::kIdOk;    // the completion
    return console_.ShowMessageBox(scratch_.Real(std::u16string(text)), caption, style);
  }
  void WarningDialog(std::u16string_view text) override {
    console_.WarningDialog(scratch_.Real(std::u16string(text)));
  }
  void ShowDefaultError(std::u16string_view text) override {
    console_.ShowDefaultError(scratch_.Real(std::u16string(text)));
  }
  AdministratorEntry ShowAdministratorDialog() override {
    return {true, u"Deneme", u"deneme", u"deneme"};
  }
  void SetAdministratorName(std::u16string_view) override {}
  void PumpMessages() override { console_.PumpMessages(); }
  void SetStartButton(bool visible, bool enabled) override {
    console_.SetStartButton(visible, enabled);
  }
  void SetProgressLabelVisible(bool visible) override { console_.SetProgressLabelVisible(visible); }
  void ShowProgress(const RunProgress& progress) override { console_.ShowProgress(progress); }

 private:
  ConsoleUi& console_;
  const ScratchCopy& scratch_;
};

}  // namespace

std::optional<std::u16string> DryRunSpaceShortage(const fs::path& folder, uint64_t needed,
                                                  uint64_t available) {
  if (available >= needed) return std::nullopt;
  return u"\r\nDeneme için geçici klasörde yeterli yer yok: " + TextFromPath(folder) +
         u"\r\nGereken " + Grouped(needed) + u" bayt, boş " + Grouped(available) + u" bayt.";
}

void SetDryRunNeededBytesHook(std::function<uint64_t(uint64_t)> hook) {
  NeededBytesHook() = std::move(hook);
}

RunResult DryRunMigration(const RunRequest& request, ConsoleOptions options, std::FILE* in,
                          std::FILE* out, std::FILE* err) {
  ConsoleUi console(std::move(options), in, out, err);
  ScratchCopy scratch(PathFromText(request.template_dir));
  RunResult result;
  {
    // Every handle closed before the copies go.
    ModuleHandles handles;
    DryRunUi ui(console, scratch);
    result = RunMigration(handles, ui, request,
                          [&](const fs::path& legacy_root, const fs::path& target_root) {
                            return scratch.Make(legacy_root, target_root);
                          });
  }
  std::string report;
  if (result.account.wrote) report = scratch.Real(FormatRunReport(request, result));
  if (const std::string error = scratch.Remove(); !error.empty()) {
    std::fprintf(err, "lumoex migrate: the scratch folder cannot be removed: %s\n", error.c_str());
  }
  if (!report.empty()) std::fprintf(out, "\n%s", report.c_str());
  std::fprintf(out, "\n%s\n",
               result.end == RunEnd::kCompleted
                   ? "Deneme tamamlandı: iki kuruluma da hiçbir şey yazılmadı; aktarım aynı "
                     "dizinlerle başlatılabilir."
                   : "Deneme bitti: iki kuruluma da hiçbir şey yazılmadı; aktarım bu haliyle "
                     "yukarıdaki gibi sona erer.");
  std::fflush(out);
  return result;
}

}  // namespace lumo
