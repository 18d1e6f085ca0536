/*
 * Pairs each listed company with its directory and any reason to pass it over. One walk object
 * must serve the whole list, since its memory of earlier directories decides first_of_dir.
 */
#include "migration/company/legacy_companies.h"

#include <algorithm>
#include <utility>

#include "migration/company/provisioning.h"
#include "tables/dataset/dataset.h"

namespace lumo {

namespace fs = std::filesystem;

LegacyCompanyRow LegacyCompanyWalk::Row(std::string name) {
  LegacyCompanyRow row;
  // The name is used here before the next line moves it away.
  row.passed_over = QualifyLegacyCompany(legacy_root_, name, has_templates_, &row.dir);
  row.name = std::move(name);
  if (row.HasDirectory()) {
    // Passed-over rows count as well when their directory exists.
    row.first_of_dir = std::find(seen_.begin(), seen_.end(), row.dir) == seen_.end();
    if (row.first_of_dir) seen_.push_back(row.dir);
  }
  return row;
}

void WalkLegacyCompanies(DataSet& kullx, const fs::path& legacy_root, bool has_templates,
                         const std::function<void(const LegacyCompanyRow&)>& each) {
  LegacyCompanyWalk walk(legacy_root, has_templates);
  for (kullx.First(); !kullx.Eof(); kullx.Next()) {
    each(walk.Row(kullx.FieldByName("KULLANICI_ADI").AsAnsiString()));
  }
}

}  // namespace lumo
