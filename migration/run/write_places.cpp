#include "migration/run/write_places.h"
#include "migration/company/legacy_companies.h"

#include <algorithm>
#include <optional>
#include <string>

#include "migration/company/module_handles.h"
#include "migration/company/personnel_upgrade.h"
#include "migration/company/provisioning.h"
#include "migration/company/template_list.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "migration/run/run_journal.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

namespace msg = messages;

// A root without the separator it may end with, so that paths below it
// compare by their components.
fs::path Bare(const fs::path& root) {
  fs::path p = root.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Where `working`, a path under `root`, lies in the installation `real`.
fs::path InReal(const fs::path& working, const fs::path& root, const fs::path& real) {
  const fs::path relative = Bare(working).lexically_relative(Bare(root));
  if (relative.empty() || relative == ".") return Bare(real);
  return Bare(real) / relative;
}

class Lengths {
 public:
  explicit Lengths(const fs::path& existing) : limits_(platform::PathLimitsOf(existing)) {}

  // A path the run will make: refused when the system would not take it.
  void Check(const fs::path& made, bool directory) const {
    const size_t length = platform::PathLength(made);
    const size_t limit = directory ? limits_.directory : limits_.path;
    if (length <= limit) return;
    throw ExplainedError(
        PathToUtf8(made),
        msg::FillUtf8(msg::kPathTooLong, {std::to_string(length), std::to_string(limit)}));
  }

 private:
  platform::PathLimits limits_;
};

bool HasColumn(const TableHeader& h, std::string_view name) {
  return std::any_of(h.fields.begin(), h.fields.end(), [&](const FieldDesc& f) {
    return SameFileName(Utf8ToUtf16(f.name), Utf8ToUtf16(name));
  });
}

// The legacy personnel table of `dir`, when it will get columns.
std::optional<fs::path> TableToWiden(const fs::path& dir) {
  const fs::path table = ResolvePath(dir, u"PERSONEL_BILGI.DB");
  try {
    const TableHeader h = LoadTableHeader(table);
    for (const char* column : kPersonnelUpgradeColumns) {
      if (!HasColumn(h, column)) return table;
    }
  } catch (const FileError&) {
    throw;  // the disk said no: that, not the table
  } catch (const TableError&) {
    // Refused by the checks of the table itself.
  }
  return std::nullopt;
}

std::u16string NotWritable(const std::error_code& ec) {
  return std::u16string(msg::KindText(ErrorKind::kCreateDirectory)) + u": " + msg::SystemReason(ec);
}

}  // namespace

void CheckWritePlaces(ModuleHandles& h, const WritePlaces& places,
                      const std::vector<std::u16string>& template_list) {
  const fs::path real_target = Bare(places.real_target_root);
  const Lengths target_lengths(real_target);

  // The legacy side: the upgrades, and what the company numbers can reach.
  bool any_qualifies = false;
  size_t companies = 0;
  std::vector<fs::path> upgraded_dirs;
  WalkLegacyCompanies(
      h.kullx, places.legacy_root, !template_list.empty(), [&](const LegacyCompanyRow& row) {
        ++companies;
        if (!row.HasDirectory()) return;
        any_qualifies = any_qualifies || !row.passed_over;
        const fs::path& dir = row.dir;
        if (std::find(upgraded_dirs.begin(), upgraded_dirs.end(), dir) != upgraded_dirs.end())
          return;
        const std::optional<fs::path> table = TableToWiden(dir);
        if (!table) return;
        upgraded_dirs.push_back(dir);
        const fs::path real_dir = InReal(dir, places.legacy_root, places.real_legacy_root);
        const fs::path real_table = real_dir / table->filename();
        if (const std::error_code ec = platform::CanChangeEntries(real_dir)) {
          throw ExplainedError(
              PathToUtf8(real_table),
              msg::FillUtf8(msg::kPersonnelCannotWiden, {Utf16ToUtf8(NotWritable(ec))}));
        }
        const Lengths lengths(real_dir);
        std::string work_name = ".";  // built by appending: GCC 12 misjudges "." + std::string
        work_name.append(PathToUtf8(table->filename())).append(".restructure");
        const fs::path work = real_dir / PathFromUtf8(work_name);
        lengths.Check(work / "old", true);
        lengths.Check(work / "new", true);
        for (const fs::path& file : FindFamily(*table).Files()) {
          lengths.Check(work / "old" / file.filename(), false);
          lengths.Check(work / "new" / file.filename(), false);
        }
      });

  // The target root: the record and the report.
  if (const std::error_code ec = platform::CanChangeEntries(real_target)) {
    throw FileError(PathToUtf8(real_target / fs::path(RunJournal::kPreparingName)),
                    ErrorKind::kCreateDirectory, "cannot be created", ec);
  }
  const fs::path preparing = real_target / fs::path(RunJournal::kPreparingName);
  target_lengths.Check(preparing / "yedek", true);
  for (const fs::path& file :
       RunJournal::RecordFileNames(ResolvePath(places.target_root, u"dbs"))) {
    target_lengths.Check(preparing / file, false);
  }
  target_lengths.Check(
      real_target / (std::string(kReportPrefix) + "20270101-101010-99.txt" + kReportAsideSuffix),
      false);

  // The new companies, numbered at most as far as the rows of the company
  // list and the entries of dbs reach.
  if (!any_qualifies) return;
  const fs::path real_system =
      InReal(ResolvePath(places.target_root, u"dbs"), places.target_root, places.real_target_root);
  if (const std::error_code ec = platform::CanChangeEntries(real_system)) {
    throw FileError(PathToUtf8(real_system / "1"), ErrorKind::kCreateDirectory, "cannot be created",
                    ec);
  }
  std::error_code ec;
  const size_t taken = platform::ListDirectory(ResolvePath(places.target_root, u"dbs"), ec).size();
  const fs::path company = real_system / std::to_string(companies + taken);
  target_lengths.Check(company, true);
  for (const std::u16string& entry : template_list) {
    if (WhyPassedOver(entry)) continue;
    fs::path made = company;
    const std::vector<std::u16string> parts = InsideComponents(entry);
    for (size_t i = 0; i < parts.size(); ++i) {
      made /= PathFromText(parts[i]);
      target_lengths.Check(made, i + 1 < parts.size());
    }
  }
}

}  // namespace lumo
