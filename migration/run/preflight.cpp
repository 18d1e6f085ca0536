#include "migration/run/preflight.h"
#include "migration/company/legacy_companies.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "migration/company/module_handles.h"
#include "migration/company/personnel_upgrade.h"
#include "migration/company/provisioning.h"
#include "migration/company/template_list.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "migration/run/run_progress.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/check/checker.h"
#include "tables/dataset/dataset.h"
#include "tables/format/codepage.h"
#include "tables/index/collation.h"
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
  WalkLegacyCompanies(h.kullx, legacy_root, true, [&](const LegacyCompanyRow& row) {
    if (row.HasDirectory() && row.first_of_dir) out.push_back({row.dir, !row.passed_over});
  });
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

// The code page the run translates the text of `file` from and to (an OEM
// one: a DOS-era table), refused when the system lacks it. A table in an
// ANSI code page moves its bytes unchanged and needs none.
void CheckCodePage(const fs::path& file, const Side& side) {
  const TableHeader h = LoadTableHeader(file);
  const int code_page = TableTextCodePage(h, SystemAnsiCodePage());
  if (IsOemCodePage(code_page) && !IsKnownCodePage(code_page)) {
    Refuse(file, msg::kCodePageMissing, {side.Name(), std::to_string(code_page)});
  }
}

// The columns of `table_name` in `dir`, read by opening it as the run would;
// its code page too.
FieldDefList ReadColumns(const fs::path& dir, const std::string& table_name, const Side& side) {
  Table table;
  table.SetDatabaseName(dir);
  table.SetTableName(table_name);
  try {
    table.Open();
    CheckCodePage(ResolvePath(dir, Utf8ToUtf16(table_name)), side);
  } catch (const ExplainedError&) {
    throw;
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

// ------------------------------------------------------------ legacy families

std::u16string_view DamageText(Damage damage) {
  switch (damage) {
    case Damage::kUnreadable:
      return msg::kDamageUnreadable;
    case Damage::kCounts:
    case Damage::kAutoIncCounter:
      return msg::kDamageCounts;
    case Damage::kChain:
      return msg::kDamageChain;
    case Damage::kKeys:
      return msg::kDamageKeys;
    case Damage::kNoPrimaryIndex:
    case Damage::kPrimaryIndex:
      return msg::kDamagePrimaryIndex;
    case Damage::kValue:
      return msg::kDamageValue;
    case Damage::kBlob:
      return msg::kDamageBlob;
    case Damage::kSecondaryIndex:
      break;
  }
  return msg::kDamageChain;
}

// What the run reads of a legacy table's family through `legacy`: its
// blocks, keys and .PX, the secondary index its link searches, and every
// value of the .MB (a handle reads each row whole, blobs too).
CheckScope ReadScope(const Table& legacy) {
  CheckScope scope;
  scope.indexes.emplace();
  if (!legacy.IndexName().empty()) scope.indexes->push_back(legacy.IndexName());
  return scope;
}

// The legacy table `file` checked as "lumoex check" checks it, within
// `scope`, before anything trusts what it holds: a finding on the table
// itself refuses it, naming the table and what is wrong (the finding goes to
// the report). Two kinds do not: one on a secondary index (the link checks
// its index again when it opens, reads the rows without it, and the report
// says so), and an AutoInc counter behind the rows' largest value, which
// only a writer appending rows would use (other programs than BDE leave it
// so).
void CheckLegacyFamily(const fs::path& file, const CheckScope& scope) {
  FamilyCheck check = CheckFamily(file, scope);
  if (check.file_error) throw *check.file_error;  // the disk said no: that, not damage
  const Finding* first = nullptr;
  for (const Finding& f : check.findings) {
    if (f.damage == Damage::kSecondaryIndex || f.damage == Damage::kAutoIncCounter) continue;
    if (f.damage == Damage::kNoPrimaryIndex) {
      throw ExplainedError(Name(file), Utf16ToUtf8(msg::kLegacyWithoutPrimaryIndex), f.text);
    }
    if (first == nullptr) first = &f;
  }
  if (first == nullptr) return;
  throw ExplainedError(
      Name(file), msg::FillUtf8(msg::kLegacyTableDamaged, {Utf16ToUtf8(DamageText(first->damage))}),
      first->text);
}

// The most rows one company's legacy table gives a target table.
struct LegacyRows {
  int64_t rows = -1;
  fs::path file;
};

// The rows a template table takes before it is full: the writer adds blocks
// up to the most the format counts (0xFFFF, tables/format/block_space.h), so
// at most that many blocks full of rows, less the rows it holds already; the
// same holds for each of its maintained secondary indexes, one row a table
// row. Refused, naming the table, the legacy rows and the limit.
void CheckRowsFit(const fs::path& file, const LegacyRows& legacy) {
  if (legacy.rows < 0) return;
  const TableHeader h = LoadTableHeader(file);
  auto limit_of = [](const TableHeader& x) {
    const int64_t per_block = x.record_size == 0 ? 0 : (int64_t(x.BlockSize()) - 6) / x.record_size;
    return int64_t(0xFFFF) * per_block;
  };
  int64_t limit = limit_of(h);
  TableHeader limiting = h;
  for (const auto& [x, y] : FindFamily(file).secondaries) {
    const TableHeader xh = LoadTableHeader(x);
    if (xh.file_type != FileType::kMaintainedSecondaryIndex &&
        xh.file_type != FileType::kMaintainedCompositeIndex)
      continue;
    if (limit_of(xh) < limit) {
      limit = limit_of(xh);
      limiting = xh;
    }
  }
  const int64_t room = limit - int64_t(h.num_records);
  if (legacy.rows <= room) return;
  Refuse(file, msg::kTemplateTooSmall,
         {std::to_string(std::max<int64_t>(room, 0)), std::to_string(limiting.BlockSize()),
          std::to_string(limiting.record_size), Name(legacy.file), std::to_string(legacy.rows)});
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
                                               bool creates_administrator, ProgressMeter& meter) {
  // A legacy family's check walks its rows: the progress counts them.
  auto check_family = [&meter](const fs::path& file, const CheckScope& scope) {
    meter.BeginTable(Name(file.filename()), meter.TableRows(file));
    CheckLegacyFamily(file, scope);
    meter.EndTable();
  };
  std::vector<std::u16string> entries = LoadTemplateList(template_dir);
  CheckCodePage(ResolvePath(legacy_root, u"Kullanici.DB"), kLegacy);
  check_family(ResolvePath(legacy_root, u"Kullanici.DB"), ReadScope(h.kullx));
  const std::vector<LegacyCompany> companies = LegacyCompanies(h, legacy_root);

  // The legacy side: every personnel table the upgrade opens, and the
  // tables of every company that will be migrated, each checked whole
  // before anything reads it.
  bool any_qualifies = false;
  const std::vector<Table*> legacy_tables = h.LegacyModuleTables();
  std::vector<LegacyRows> largest(legacy_tables.size());
  for (const LegacyCompany& company : companies) {
    // An upgrade of the personnel table that the end of the process cut
    // short is put right first, so that what follows sees a whole table.
    const fs::path work = PersonnelWorkFolder(company.dir);
    if (platform::TypeOf(work) == platform::EntryType::kLink) {
      Refuse(work, msg::kOwnPathIsLink, {Utf16ToUtf8(msg::kOwnWorkFolder)});
    }
    if (IsDirectory(work)) {
      try {
        RecoverInterruptedUpgrade(company.dir, work);
      } catch (const TableError& e) {
        RefuseFor(e, msg::kPersonnelRecovery);
      }
    }
    const std::vector<std::string> missing =
        MissingPersonnelColumns(ReadColumns(company.dir, "PERSONEL_BILGI.DB", kLegacy));
    if (!missing.empty()) {
      const fs::path file = PersonnelTable(company.dir);
      try {
        CheckCanAddTextColumn(file);
      } catch (const TableError& e) {
        RefuseFor(e, msg::kPersonnelCannotWiden);
      }
    }
    const bool qualifies = !entries.empty() && company.has_cash_book;
    if (!qualifies) {
      // The upgrade rebuilds the table from every value it holds.
      if (!missing.empty()) {
        check_family(PersonnelTable(company.dir), ReadScope(h.oPERS_BLG));
      }
      continue;
    }
    any_qualifies = true;
    for (size_t i = 0; i < legacy_tables.size(); ++i) {
      Table* legacy = legacy_tables[i];
      const FieldDefList columns = ReadColumns(company.dir, legacy->TableName(), kLegacy);
      const fs::path file = ResolvePath(company.dir, Utf8ToUtf16(legacy->TableName()));
      CheckFields(file, columns, legacy->DeclaredFields(), kLegacy,
                  legacy == &h.oPERS_BLG ? missing : std::vector<std::string>{});
      check_family(file, ReadScope(*legacy));
      const int64_t rows = LoadTableHeader(file).num_records;
      if (rows > largest[i].rows) largest[i] = {rows, file};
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
      const auto at = std::find(targets.begin(), targets.end(), target);
      if (at == targets.end()) continue;
      CheckTemplateListed(template_dir, entries, target->TableName());
      CheckWrittenTable(template_dir, target->TableName(), target->DeclaredFields(), kTemplate);
      CheckRowsFit(ResolvePath(template_dir, Utf8ToUtf16(target->TableName())),
                   largest[size_t(at - targets.begin())]);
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
