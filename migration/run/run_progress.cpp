#include "migration/run/run_progress.h"
#include "migration/company/legacy_companies.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "migration/company/module_handles.h"
#include "migration/company/personnel_upgrade.h"
#include "migration/company/provisioning.h"
#include "migration/company/template_list.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

constexpr size_t Index(RunPhase phase) { return static_cast<size_t>(phase); }

// Field names compare without regard to ASCII letter case, as the handles
// find them.
bool SameFieldName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

bool IsMissing(const FileError& e) {
  return e.cause() == std::errc::no_such_file_or_directory ||
         e.cause() == std::errc::not_a_directory;
}

// A refusal of the system met reading a legacy table's header, said as the
// checks say it of a legacy table they cannot read (the engine's words kept
// for the report).
[[noreturn]] void RefuseUnreadable(const FileError& e) {
  throw ExplainedError(
      e.file(),
      messages::FillUtf8(messages::kTableUnreadable, {Utf16ToUtf8(messages::kSideLegacy),
                                                      Utf16ToUtf8(messages::ErrorReason(e))}),
      e.what());
}

// The header of `table`; nothing when it is missing or damaged.
std::optional<TableHeader> Header(const fs::path& table) {
  try {
    return LoadTableHeader(table);
  } catch (const FileError& e) {
    if (!IsMissing(e)) throw;
  } catch (const std::exception&) {
    // Damaged, or beyond what the engine reads: the checks say which.
  }
  return std::nullopt;
}

// The header of a legacy table; nothing when it is missing or damaged. A
// refusal of the system is said as the checks say it.
std::optional<TableHeader> LegacyHeader(const fs::path& table) {
  try {
    return Header(table);
  } catch (const FileError& e) {
    RefuseUnreadable(e);
  }
}

// Whether the personnel table's header lacks a column the upgrade adds.
bool LacksPersonnelColumns(const TableHeader& header) {
  for (const char* column : kPersonnelUpgradeColumns) {
    if (std::none_of(header.fields.begin(), header.fields.end(),
                     [&](const FieldDesc& f) { return SameFieldName(f.name, column); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

int64_t HeaderRows(const fs::path& table) {
  const std::optional<TableHeader> header = Header(table);
  return header ? int64_t(header->num_records) : 0;
}

RunEstimate EstimateRun(ModuleHandles& h, const fs::path& legacy_root,
                        const fs::path& template_dir) {
  RunEstimate estimate;
  RunWork& work = estimate.work;
  int64_t& checked = work[Index(RunPhase::kChecking)];
  int64_t& widened = work[Index(RunPhase::kUpgrading)];
  int64_t& moved = work[Index(RunPhase::kCompany)];
  // Each legacy table's header read once.
  auto rows_of = [&](const fs::path& table, const std::optional<TableHeader>& header) {
    const int64_t rows = header ? int64_t(header->num_records) : 0;
    estimate.header_rows[table] = rows;
    return rows;
  };
  auto rows = [&](const fs::path& table) {
    const auto known = estimate.header_rows.find(table);
    return known != estimate.header_rows.end() ? known->second
                                               : rows_of(table, LegacyHeader(table));
  };
  bool has_templates = true;
  try {
    has_templates = !LoadTemplateList(template_dir).empty();
  } catch (const FileError&) {
    throw;
  } catch (const std::exception&) {
    // Refused by the checks, in their words.
  }
  // The company list is open: its handle has the header.
  const int64_t list_rows = h.kullx.RecordCount();
  estimate.header_rows[ResolvePath(legacy_root, u"Kullanici.DB")] = list_rows;
  checked += list_rows;
  int64_t companies = 0;
  try {
    // As the checks, the upgrade and provisioning go through the list: each
    // directory is checked and widened once, each row that qualifies moved.
    WalkLegacyCompanies(h.kullx, legacy_root, has_templates, [&](const LegacyCompanyRow& row) {
      if (!row.HasDirectory()) return;
      const fs::path& dir = row.dir;
      const std::optional<PassOverReason>& not_qualified = row.passed_over;
      const fs::path personnel = PersonnelTable(dir);
      const bool first_time = row.first_of_dir;
      bool widens = false;
      if (first_time) {
        const std::optional<TableHeader> header = LegacyHeader(personnel);
        widens = header && LacksPersonnelColumns(*header);
        const int64_t personnel_rows = rows_of(personnel, header);
        if (widens) widened += personnel_rows;
      }
      int64_t company_rows = 0;
      if (!not_qualified) {
        for (const ModuleTables& m : ModuleHandles::kModules) {
          company_rows += rows(ResolvePath(dir, Utf8ToUtf16(m.legacy_file)));
        }
        moved += company_rows;
        ++companies;
      }
      // A company that is not moved has only its personnel table checked,
      // and only when it is widened.
      if (first_time) checked += !not_qualified ? company_rows : widens ? rows(personnel) : 0;
    });
  } catch (const FileError&) {
    throw;
  } catch (const ExplainedError&) {
    throw;
  } catch (const std::exception&) {
    // A company list that cannot be walked is refused by the checks.
  }
  // The read-back: what was moved and widened, and a few rows of the
  // company list and the counters per company.
  work[Index(RunPhase::kVerifying)] = moved + widened + 5 * companies;
  int64_t before = 0;
  for (const int64_t w : work) before += w;
  work[Index(RunPhase::kFlushing)] = std::max<int64_t>(1, before / 100);
  return estimate;
}

void ProgressMeter::Plan(const RunEstimate& estimate) {
  work_ = estimate.work;
  header_rows_ = estimate.header_rows;
  start_[0] = 0;
  for (size_t i = 0; i < work_.size(); ++i)
    start_[i + 1] = start_[i] + std::max<int64_t>(0, work_[i]);
  p_.total = start_.back();
  p_.done = 0;
}

int64_t ProgressMeter::TableRows(const fs::path& table) const {
  const auto known = header_rows_.find(table);
  return known != header_rows_.end() ? known->second : HeaderRows(table);
}

void ProgressMeter::Advance(int64_t to) {
  const int64_t end = start_[Index(p_.phase) + 1];
  p_.done = std::max(p_.done, std::min(to, end));
}

void ProgressMeter::Report() { ui_.ShowProgress(p_); }

void ProgressMeter::BeginPhase(RunPhase phase) {
  p_.phase = phase;
  p_.company_index = p_.company_count = p_.company_number = 0;
  p_.company_name = {};
  p_.table = {};
  p_.rows = p_.table_rows = 0;
  company_ = nullptr;
  p_.done = std::max(p_.done, start_[Index(phase)]);
  Report();
}

void ProgressMeter::BeginTable(std::string_view table, int64_t table_rows) {
  table_start_ = p_.done;
  table_ = table;
  p_.table = table_;
  p_.rows = 0;
  p_.table_rows = table_rows;
  Report();
}

void ProgressMeter::EndTable() {
  p_.rows = p_.table_rows;
  Advance(table_start_ + p_.table_rows);
}

void ProgressMeter::BeginCompany(int32_t index, int32_t count, std::string_view name) {
  if (company_) {
    for (const ModuleAccount& m : company_->modules) moved_ += m.read;
    company_ = nullptr;
  }
  company_name_ = name;
  p_.company_index = index;
  p_.company_count = count;
  p_.company_number = 0;
  p_.company_name = company_name_;
  p_.table = {};
  p_.rows = p_.table_rows = 0;
  Report();
}

void ProgressMeter::CompanyNumbered(const CompanyAccount& company) {
  company_ = &company;
  p_.company_number = company.number;
  p_.company_name = company.name;
  Report();
}

void ProgressMeter::Moving(const ModuleAccount& module, int64_t table_rows) {
  int64_t read = moved_;
  if (company_) {
    for (const ModuleAccount& m : company_->modules) read += m.read;
  }
  Advance(start_[Index(RunPhase::kCompany)] + read);
  p_.table = module.legacy_table;
  p_.rows = module.read;
  p_.table_rows = table_rows;
  Report();
}

void ProgressMeter::Finish() { BeginPhase(RunPhase::kFinished); }

}  // namespace lumo
