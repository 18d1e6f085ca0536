#include "migration/preflight.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "migration/file_system.h"
#include "migration/messages.h"
#include "migration/module_handles.h"
#include "migration/provisioning.h"
#include "migration/template_list.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/check/checker.h"
#include "tables/dataset/dataset.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/restructure.h"
#include "tables/table/table_writer.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

std::string Name(const fs::path& path) { return Utf16ToUtf8(TextFromPath(path)); }

namespace msg = messages;

// A refusal: one of the catalogue's texts, its "…" filled in order.
[[noreturn]] void Refuse(const fs::path& path, std::u16string_view pattern,
                         std::initializer_list<std::string_view> parts = {}) {
  throw ExplainedError(Name(path), msg::FillUtf8(pattern, parts));
}

// A refusal built on an engine's error: its Turkish reason in the last "…",
// its own words kept for the report.
[[noreturn]] void RefuseFor(const TableError& e, std::u16string_view pattern,
                            std::optional<std::string_view> side = std::nullopt) {
  const std::string reason = Utf16ToUtf8(msg::ErrorReason(e));
  const std::string text =
      side ? msg::FillUtf8(pattern, {*side, reason}) : msg::FillUtf8(pattern, {reason});
  std::string detail;
  if (const auto* explained = dynamic_cast<const ExplainedError*>(&e)) {
    detail = explained->detail();
  } else if (e.kind() != ErrorKind::kExplained) {
    detail = e.what();
  }
  throw ExplainedError(e.file(), text, std::move(detail));
}

// ------------------------------------------------------------ lock files

const std::string kCloseTheOthers = Utf16ToUtf8(msg::kCloseTheOthers);

bool IsDirectoryLock(std::u16string_view name) {
  return SameFileName(name, u"PDOXUSRS.LCK") || SameFileName(name, u"PARADOX.LCK") ||
         SameFileName(name, u"PDOXUSRS.NET");
}

bool IsTableLock(std::u16string_view name) {
  return name.size() > 4 && SameFileName(name.substr(name.size() - 4), u".LCK");
}

void CheckDirectoryNotInUse(const fs::path& dir) {
  std::vector<fs::path> locks;
  std::error_code ec;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(dir, ec)) {
    const std::u16string name = TextFromPath(e.name);
    if (IsDirectoryLock(name) || IsTableLock(name)) locks.push_back(dir / e.name);
  }
  std::sort(locks.begin(), locks.end());
  for (const fs::path& lock : locks) {
    const platform::HoldProbe probe = platform::ProbeFileHold(lock);
    if (probe.hold == platform::FileHold::kUnknown) {
      Refuse(lock, msg::kLockUnknown, {probe.detail, kCloseTheOthers});
    }
    if (probe.hold != platform::FileHold::kHeld) continue;  // absent by now, or left by a crash
    const std::u16string name = TextFromPath(lock.filename());
    const std::string shown = Utf16ToUtf8(name);
    if (IsDirectoryLock(name)) {
      Refuse(dir, msg::kDirectoryInUse, {shown, kCloseTheOthers});
    }
    const fs::path table = ResolvePath(dir, name.substr(0, name.size() - 4) + u".DB");
    Refuse(table, msg::kTableInUse, {shown, kCloseTheOthers});
  }
}

// ------------------------------------------------------------ legacy rows

struct LegacyCompany {
  fs::path dir;
  bool has_cash_book = false;  // qualifies, given a template list with entries
};

// The existing directories the legacy company list names, each once.
std::vector<LegacyCompany> LegacyCompanies(ModuleHandles& h, const fs::path& legacy_root) {
  std::vector<LegacyCompany> out;
  for (h.kullx.First(); !h.kullx.Eof(); h.kullx.Next()) {
    fs::path dir;
    const std::optional<PassOverReason> not_qualified = QualifyLegacyCompany(
        legacy_root, h.kullx.FieldByName("KULLANICI_ADI").AsAnsiString(), true, &dir);
    if (not_qualified == PassOverReason::kNotADirectoryName ||
        not_qualified == PassOverReason::kNoDirectory) {
      continue;
    }
    if (std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.dir == dir; })) {
      continue;
    }
    out.push_back({dir, !not_qualified});
  }
  return out;
}

// ------------------------------------------------------------ tables

// How one side's tables are named in messages.
struct Side {
  std::u16string_view name;  // "şablon tablosu" ...
  bool written;              // the run writes these: field sizes matter
  std::string Name() const { return Utf16ToUtf8(name); }
};
constexpr Side kTemplate{msg::kSideTemplate, true};
constexpr Side kSystem{msg::kSideSystem, true};
constexpr Side kSystemRead{msg::kSideSystem, false};
constexpr Side kLegacy{msg::kSideLegacy, false};

// The columns of `table_name` in `dir`, read by opening it as the run would.
FieldDefList ReadColumns(const fs::path& dir, const std::string& table_name, const Side& side) {
  Table table;
  table.SetDatabaseName(dir);
  table.SetTableName(table_name);
  try {
    table.Open();
  } catch (const TableError& e) {
    RefuseFor(e, msg::kTableUnreadable, {side.Name()});
  }
  FieldDefList columns = table.FieldDefs();
  table.Close();
  return columns;
}

// Every declared field present, of the kind group Open accepts; for a table
// the run writes, also wide enough for what is written into it.
void CheckFields(const fs::path& file, const FieldDefList& columns,
                 const std::vector<FieldDef>& declared, const Side& side,
                 const std::vector<std::string>& added_later = {}) {
  for (const FieldDef& d : declared) {
    if (std::find(added_later.begin(), added_later.end(), d.name) != added_later.end()) continue;
    const int at = columns.IndexOf(d.name);
    if (at < 0) Refuse(file, msg::kFieldMissing, {side.Name(), d.name});
    const FieldDef& c = columns[at];
    if (!SameKindGroup(d.kind, c.kind)) {
      Refuse(file, msg::kFieldOfWrongKind,
             {side.Name(), d.name, FieldKindName(c.kind), FieldKindName(d.kind)});
    }
    if (side.written && d.kind != FieldKind::Smallint && c.kind == FieldKind::Smallint) {
      Refuse(file, msg::kFieldMustBeInteger, {side.Name(), d.name, FieldKindName(c.kind)});
    }
    if (side.written && d.kind == FieldKind::String && c.size < d.size) {
      Refuse(file, msg::kFieldTooNarrow,
             {side.Name(), d.name, std::to_string(c.size), std::to_string(d.size)});
    }
  }
}

void CheckWritable(const fs::path& file, const Side& side) {
  try {
    CheckTableWritable(file);
  } catch (const TableError& e) {
    RefuseFor(e, msg::kTableUnwritable, {side.Name()});
  }
}

// A table the run writes: readable, writable by our engine, with its fields.
void CheckWrittenTable(const fs::path& dir, const std::string& table_name,
                       const std::vector<FieldDef>& declared, const Side& side) {
  const fs::path file = ResolvePath(dir, Utf8ToUtf16(table_name));
  const FieldDefList columns = ReadColumns(dir, table_name, side);
  CheckFields(file, columns, declared, side);
  // Comes last, so the user hears that a table is unreadable or lacks a field before hearing that
  // it cannot be written.
  CheckWritable(file, side);
}

// A table of the target's company and user lists must also be whole: an
// earlier run that an error cut short may have left one whose header is
// behind its blocks, and writing on top of it would bury the damage.
void CheckWholeTable(const fs::path& dir, const std::string& table_name, const Side& side) {
  const fs::path file = ResolvePath(dir, Utf8ToUtf16(table_name));
  std::optional<FileError> file_error;
  const std::vector<std::string> findings = CheckTable(file, &file_error);
  if (file_error) throw *file_error;  // the disk said no: that, not damage
  if (!findings.empty()) {
    throw ExplainedError(Name(file), msg::FillUtf8(msg::kTableDamaged, {side.Name()}),
                         findings.front());
  }
}

// ------------------------------------------------------------ templates

bool Listed(const std::vector<std::u16string>& entries, std::u16string_view name) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::u16string& e) {
    if (WhyPassedOver(e)) return false;
    const std::vector<std::u16string> parts = InsideComponents(e);
    return parts.size() == 1 && SameFileName(parts[0], name);
  });
}

// The template table `table_name` and every file of its family are named by
// the list, so the copy brings them all into a new company.
void CheckTemplateListed(const fs::path& template_dir, const std::vector<std::u16string>& entries,
                         const std::string& table_name) {
  const fs::path list = ResolvePath(template_dir, kTemplateListName);
  const std::u16string name = Utf8ToUtf16(table_name);
  if (!Listed(entries, name)) {
    Refuse(list, msg::kTemplateNotListed, {table_name});
  }
  const Family family = FindFamily(ResolvePath(template_dir, name));
  std::vector<fs::path> companions = {family.primary, family.blob, family.validity};
  for (const auto& [x, y] : family.secondaries) {
    companions.push_back(x);
    companions.push_back(y);
  }
  for (const fs::path& companion : companions) {
    if (companion.empty()) continue;
    const std::u16string companion_name = TextFromPath(companion.filename());
    if (!Listed(entries, companion_name)) {
      Refuse(list, msg::kTemplateCompanionNotListed, {table_name, Utf16ToUtf8(companion_name)});
    }
  }
}

}  // namespace

void CheckTablesNotInUse(ModuleHandles& h, const fs::path& legacy_root,
                         const fs::path& system_dir) {
  CheckDirectoryNotInUse(legacy_root);
  for (const LegacyCompany& company : LegacyCompanies(h, legacy_root)) {
    CheckDirectoryNotInUse(company.dir);
  }
  CheckDirectoryNotInUse(system_dir);
  std::vector<fs::path> company_dirs;
  std::error_code ec;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(system_dir, ec)) {
    if (IsDirectory(system_dir / e.name)) company_dirs.push_back(system_dir / e.name);
  }
  std::sort(company_dirs.begin(), company_dirs.end());
  for (const fs::path& dir : company_dirs) CheckDirectoryNotInUse(dir);
}

std::vector<std::u16string> CheckBeforeWriting(ModuleHandles& h, const fs::path& legacy_root,
                                               const fs::path& system_dir,
                                               const fs::path& template_dir,
                                               bool creates_administrator) {
  std::vector<std::u16string> entries = LoadTemplateList(template_dir);
  const std::vector<LegacyCompany> companies = LegacyCompanies(h, legacy_root);

  // The legacy side: every personnel table the upgrade opens, and the
  // tables of every company that will be migrated.
  bool any_qualifies = false;
  for (const LegacyCompany& company : companies) {
    // An upgrade of the personnel table that the end of the process cut
    // short is put right first, so that what follows sees a whole table.
    const fs::path work = ResolvePath(company.dir, u".PERSONEL_BILGI.DB.restructure");
    if (IsDirectory(work)) {
      const std::u16string name = TextFromPath(work.filename());
      const size_t suffix = std::u16string_view(u".restructure").size();
      try {
        RecoverInterruptedChange(company.dir /
                                 PathFromText(name.substr(1, name.size() - 1 - suffix)));
      } catch (const TableError& e) {
        RefuseFor(e, msg::kPersonnelRecovery);
      }
    }
    const FieldDefList personnel = ReadColumns(company.dir, "PERSONEL_BILGI.DB", kLegacy);
    std::vector<std::string> missing;
    for (const char* column : kPersonnelUpgradeColumns) {
      if (personnel.IndexOf(column) < 0) missing.push_back(column);
    }
    if (!missing.empty()) {
      const fs::path file = ResolvePath(company.dir, u"PERSONEL_BILGI.DB");
      try {
        CheckCanAddTextColumn(file);
      } catch (const TableError& e) {
        RefuseFor(e, msg::kPersonnelCannotWiden);
      }
    }
    if (entries.empty() || !company.has_cash_book) continue;
    any_qualifies = true;
    for (Table* legacy : h.LegacyModuleTables()) {
      const FieldDefList columns = ReadColumns(company.dir, legacy->TableName(), kLegacy);
      const fs::path file = ResolvePath(company.dir, Utf8ToUtf16(legacy->TableName()));
      CheckFields(file, columns, legacy->DeclaredFields(), kLegacy,
                  legacy == &h.oPERS_BLG ? missing : std::vector<std::string>{});
    }
  }

  if (any_qualifies) {
    // Every file the list names is there to be copied.
    for (const std::u16string& entry : entries) {
      if (WhyPassedOver(entry)) continue;  // never copied
      const fs::path file = TemplateEntryFile(template_dir, entry);
      if (!IsFile(file)) Refuse(file, msg::kTemplateFileMissing);
    }
    // In the order a company's handles open, so that the table refused is
    // the one whose open would fail first.
    const std::vector<Table*> targets = h.TargetModuleTables();
    for (Table* target : h.ModuleTablesInOpenOrder()) {
      if (std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
      CheckTemplateListed(template_dir, entries, target->TableName());
      CheckWrittenTable(template_dir, target->TableName(), target->DeclaredFields(), kTemplate);
    }
    for (const CounterStep& counter : kCounterSteps) {
      CheckTemplateListed(template_dir, entries, counter.table);
      CheckWrittenTable(template_dir, counter.table, h.ref_table.DeclaredFields(), kTemplate);
    }
    CheckWrittenTable(system_dir, h.kblg.TableName(), h.kblg.DeclaredFields(), kSystem);
    CheckWholeTable(system_dir, h.kblg.TableName(), kSystem);
  }

  if (creates_administrator) {
    // What the run writes there, not the widths it declares: the digest
    // fills 32 bytes of UserPass, and a name longer than UserName is cut
    // (the report says so).
    std::vector<FieldDef> users = h.tbl_users.DeclaredFields();
    for (FieldDef& d : users) {
      if (d.name == "UserPass") d.size = 32;
      if (d.name == "UserName") d.size = 1;
    }
    CheckWrittenTable(system_dir, h.tbl_users.TableName(), users, kSystem);
    CheckWrittenTable(system_dir, h.UserRights.TableName(), h.UserRights.DeclaredFields(), kSystem);
    CheckWrittenTable(system_dir, "ref_Users.DB", h.ref_table.DeclaredFields(), kSystem);
    // Only read: its rows name the forms the administrator gets rights on.
    const FieldDefList forms = ReadColumns(system_dir, h.UserForms.TableName(), kSystemRead);
    CheckFields(ResolvePath(system_dir, Utf8ToUtf16(h.UserForms.TableName())), forms,
                h.UserForms.DeclaredFields(), kSystemRead);
    for (const std::string& table : {h.tbl_users.TableName(), h.UserRights.TableName(),
                                     std::string("ref_Users.DB"), h.UserForms.TableName()}) {
      CheckWholeTable(system_dir, table, kSystem);
    }
  }
  return entries;
}

}  // namespace lumo
