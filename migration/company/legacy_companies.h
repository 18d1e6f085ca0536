// The legacy company list walked row by row, the one way every part of the
// run goes through it: the checks before the first write, the places the
// run will write, the progress estimate, the personnel upgrade,
// provisioning and the dry run's copy.
//
// Each row gives its KULLANICI_ADI, its directory under the legacy root when
// there is one, and why it is passed over (QualifyLegacyCompany) or nothing
// when it is moved. Rows are given in the list's order. Several rows can
// name the same directory; `first_of_dir` tells the first of them, for the
// parts that look at a directory once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "migration/report/run_account.h"

namespace lumo {

class DataSet;

struct LegacyCompanyRow {
  std::string name;                           // KULLANICI_ADI's bytes
  std::filesystem::path dir;                  // empty when there is none
  std::optional<PassOverReason> passed_over;  // nothing: the company is moved
  bool first_of_dir = false;                  // no earlier row has this directory

  // Whether the row names a directory that is there.
  bool HasDirectory() const {
    return passed_over != PassOverReason::kNotADirectoryName &&
           passed_over != PassOverReason::kNoDirectory;
  }
};

// The rows of one walk, told one at a time, each with what the walk has seen
// of the rows before it. `has_templates`: the template list names a file;
// without one every existing directory is passed over with kNoTemplates,
// and its Lumom.DB is not looked for.
class LegacyCompanyWalk {
 public:
  LegacyCompanyWalk(std::filesystem::path legacy_root, bool has_templates)
      : legacy_root_(std::move(legacy_root)), has_templates_(has_templates) {}

  LegacyCompanyRow Row(std::string name);

 private:
  std::filesystem::path legacy_root_;
  bool has_templates_;
  std::vector<std::filesystem::path> seen_;
};

// Walks `kullx` (the legacy company list, open) from its first row to its
// end, calling `each` with every row while it is kullx's current row. `each`
// may throw; the walk then ends there.
void WalkLegacyCompanies(DataSet& kullx, const std::filesystem::path& legacy_root,
                         bool has_templates,
                         const std::function<void(const LegacyCompanyRow&)>& each);

}  // namespace lumo
