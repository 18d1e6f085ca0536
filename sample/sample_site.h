// A complete, realistic test site for the migration, written with our own
// table engine:
//
//   DIR/v6/        a legacy installation: "Kullanici.DB" and one directory per
//                  company with every table the transfers read
//   DIR/v7/dbs/    a fresh target installation: "Kblg.DB", "Users.DB",
//                  "UserForms.db", "UserRights.DB", "ref_Users.DB"
//   DIR/tablolar/  the empty table set of a new company, with its counter
//                  tables and "liste.txt"
//
// Text is Turkish, in code page 1254. Besides ordinary rows, every company
// carries the rows the migration has to treat with care: the carry-over type
// "DEVİR" and names that only look like it, blanks in every kind of field,
// keys with gaps (3, 7, 12), bank names longer than the target keeps, the
// currency codes "YTL" and "ytl", MODUL_ID values with halves, memos with line
// breaks, NUL bytes and more than 200 bytes, personnel without payments and
// payment rows that belong to nobody. The company list also names a company
// whose directory is missing and one whose directory has no "Lumom.DB", and
// the personnel tables come in every shape of the two identity columns: both,
// only TCNO, only SSK, neither, and "tcno" in lower case.
//
// The same options and seed always give the same site.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tables/format/value.h"
#include "tables/table/table_writer.h"

namespace lumo::sample {

struct SiteOptions {
  int companies = 5;  // legacy companies with data (two more rows are added, see above)
  int rows = 20;      // ordinary rows per table, on top of the fixed cases
  uint64_t seed = 1;
  // Ordinary rows per company of single tables; -1 takes `rows`.
  int cash_book_rows = -1;
  int bank_movement_rows = -1;
  int cheque_rows = -1;  // each of the company and the customer cheques
  int personnel_rows = -1;
  int payment_rows = -1;  // each of the payments and the payment archive
  // The code page of the legacy company tables: 1254 (Turkish ANSI), or an
  // OEM one as DOS-era drivers wrote them (857 with the "turk" driver, 437
  // with "intl"). The company list stays in 1254.
  int legacy_code_page = 1254;
  // Where in the cycle of personnel shapes (both columns, only TCNO, only
  // SSK, neither, "tcno") the first company starts; 3 gives the first company
  // a personnel table that lacks both columns.
  int first_personnel_shape = 0;
};

// Which of the two identity columns a legacy personnel table has.
enum class PersonnelColumns { kBoth, kOnlyTcno, kOnlySsk, kNeither, kLowerCaseTcno };

// A table file with its layout and rows, in field order.
struct SampleTable {
  std::string file;  // as the installation spells it ("museri_cek.DB")
  TableLayout layout;
  std::vector<std::vector<Value>> rows;
};

struct SampleCompany {
  std::string name;  // KULLANICI_ADI, code page 1254
  bool has_directory = true;
  bool has_cash_book = true;  // "Lumom.DB" present
  PersonnelColumns personnel = PersonnelColumns::kBoth;
  std::vector<SampleTable> tables;
};

struct SampleSite {
  SampleTable company_list;                  // "Kullanici.DB"
  std::vector<SampleCompany> companies;      // in company-list order
  std::vector<SampleTable> system_tables;    // v7/dbs
  std::vector<SampleTable> template_tables;  // tablolar (empty but for counters)
};

// The site's content, without touching the disk.
SampleSite GenerateSampleSite(const SiteOptions& options);

// Writes the site under `dir` (created when missing; the three parts must not
// exist yet). Throws TableError or std::filesystem::filesystem_error.
void WriteSampleSite(const std::filesystem::path& dir, const SampleSite& site);

// Generates and writes the site of `options` table by table, holding one
// table's rows at a time: the same files as writing GenerateSampleSite's site.
void WriteSampleSite(const std::filesystem::path& dir, const SiteOptions& options);

// The layouts of the tables of a new target company, as the template set
// holds them: "Lumom.DB", "Turler.DB", ... and the four counter tables.
std::vector<SampleTable> TargetCompanyTemplates();

// The layouts of a legacy company's tables, without rows.
std::vector<SampleTable> LegacyCompanyLayouts(PersonnelColumns personnel);

// Writes one table (and its index and memo files) into `dir`.
void WriteSampleTable(const std::filesystem::path& dir, const SampleTable& table);

// The directory of a legacy company: `legacy_root` / the name converted from
// the system ANSI code page, as the migration forms it.
std::filesystem::path CompanyDirectory(const std::filesystem::path& legacy_root,
                                       const std::string& name);

}  // namespace lumo::sample
