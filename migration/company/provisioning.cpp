#include "migration/company/provisioning.h"

#include <initializer_list>
#include <limits>
#include <system_error>

#include "migration/company/legacy_companies.h"
#include "migration/company/template_list.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "platform/files.h"
#include "tables/format/codepage.h"

namespace lumo {

namespace fs = std::filesystem;

void BindModuleHandles(ModuleHandles& h, const fs::path& legacy_company_dir,
                       const fs::path& target_company_dir) {
  for (Table* t : h.ModuleTablesInOpenOrder()) t->Close();
  h.ref_table.Close();
  h.qmax.Close();
  for (Table* t : h.LegacyModuleTables()) t->SetDatabaseName(legacy_company_dir);
  for (Table* t : h.TargetModuleTables()) t->SetDatabaseName(target_company_dir);
  h.ref_table.SetDatabaseName(target_company_dir);
  h.qmax.SetDatabaseName(target_company_dir);
  for (Table* t : h.ModuleTablesInOpenOrder()) t->Open();
}

namespace {

std::string Shown(const fs::path& path) { return Utf16ToUtf8(TextFromPath(path)); }

// Whether `dir` holds an entry named `name`, of any kind (a dangling link
// too), found without regard to letter case.
bool HasEntry(const fs::path& dir, std::u16string_view name) {
  return platform::TypeOf(ResolvePath(dir, name)) != platform::EntryType::kMissing;
}

std::u16string Joined(const std::vector<std::u16string>& parts) {
  std::u16string path;
  for (const std::u16string& part : parts) path += (path.empty() ? u"" : u"\\") + part;
  return path;
}

// Copies one template list entry into the company directory, making the
// folders it names below the company directory one level at a time.
void CopyTemplateEntry(const fs::path& template_dir, const fs::path& company_dir,
                       std::u16string_view entry) {
  const std::vector<std::u16string> parts = InsideComponents(entry);
  const fs::path from = TemplateEntryFile(template_dir, entry);
  auto fail = [&](const fs::path& to, const std::error_code& error) {
    throw FileError(Shown(to), ErrorKind::kCopy,
                    "the template file " + Shown(from) + " cannot be copied here", error);
  };
  // "ek\.." names the template directory itself, no file.
  if (parts.empty()) fail(company_dir, std::make_error_code(std::errc::is_a_directory));
  fs::path to = company_dir;
  std::error_code error;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    to = ResolvePath(to, parts[i]);
    if (!IsDirectory(to) && !CreateOneDirectory(to, &error)) fail(to, error);
  }
  to = ResolvePath(to, parts.back());
  if (!CopyFileOverwriting(from, to, &error)) fail(to, error);
}

}  // namespace

fs::path TemplateEntryFile(const fs::path& template_dir, std::u16string_view entry) {
  return ResolvePath(template_dir, Joined(InsideComponents(entry)));
}

std::optional<PassOverReason> QualifyLegacyCompany(const fs::path& legacy_root,
                                                   std::string_view kullanici_adi,
                                                   bool has_templates, fs::path* dir) {
  std::optional<fs::path> legacy_dir = LegacyCompanyDirectory(legacy_root, kullanici_adi);
  if (!legacy_dir) return PassOverReason::kNotADirectoryName;
  if (!IsDirectory(*legacy_dir)) return PassOverReason::kNoDirectory;
  if (dir) *dir = *legacy_dir;
  if (!has_templates) return PassOverReason::kNoTemplates;
  if (!IsFile(ResolvePath(*legacy_dir, u"Lumom.DB"))) return PassOverReason::kNoCashBook;
  return std::nullopt;
}

std::optional<PassOverReason> ProvisionCompany(
    ModuleHandles& h, const LegacyCompanyRow& row, const fs::path& system_dir,
    int32_t& company_number, const fs::path& template_dir,
    const std::vector<std::u16string>& template_list, fs::path& legacy_company_dir,
    fs::path& target_company_dir, std::vector<int32_t>& skipped_numbers,
    const std::function<void(const fs::path&)>& before_creating_company_dir) {
  if (row.passed_over) return row.passed_over;
  const std::string& name = row.name;
  const fs::path& legacy_dir = row.dir;

  // The next number whose name is free in the system directory; a number
  // taken by an entry already there stays a gap.
  skipped_numbers.clear();
  std::string number;
  for (;;) {
    if (company_number == std::numeric_limits<int32_t>::max()) {
      throw ExplainedError(Shown(system_dir), Utf16ToUtf8(messages::kNoCompanyNumberLeft));
    }
    ++company_number;
    number = std::to_string(company_number);
    if (!HasEntry(system_dir, Utf8ToUtf16(number))) break;
    skipped_numbers.push_back(company_number);
  }
  const fs::path target_dir = system_dir / number;
  // A directory that cannot be made (the disk is full or read-only, access
  // is denied) would drop the company without a word: it ends the run
  // instead, naming the directory and the reason.
  if (before_creating_company_dir) before_creating_company_dir(target_dir);
  std::error_code error;
  if (!CreateOneDirectory(target_dir, &error)) {
    throw FileError(Shown(target_dir), ErrorKind::kCreateDirectory,
                    "the company directory cannot be created", error);
  }

  h.kblg.Append();
  h.kblg.FieldByName("KOD").SetAsAnsiString(number);
  h.kblg.FieldByName("AD").SetAsAnsiString(name);
  h.kblg.Post();

  for (const std::u16string& entry : template_list) {
    if (WhyPassedOver(entry)) continue;
    CopyTemplateEntry(template_dir, target_dir, entry);
  }

  BindModuleHandles(h, legacy_dir, target_dir);
  legacy_company_dir = legacy_dir;
  target_company_dir = target_dir;
  return std::nullopt;
}

}  // namespace lumo
