// `lumoex check` over a damaged family of files.
//
// Input: a family of files (see WriteFamily), the table being T.DB. The check
// answers every fault with a finding; it never throws.
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(checker) {
  const auto dir = lumo::fuzz::ScratchDir() / "checker";
  lumo::fuzz::WriteFamily(dir, data, size);
  const std::u8string db = (dir / "T.DB").u8string();
  int code = lumo::cli::Check({std::string(db.begin(), db.end())}, lumo::fuzz::NullStream(),
                              lumo::fuzz::NullStream());
  // An input too short to hold a table leaves no T.DB to check.
  std::error_code ec;
  const bool missing = !std::filesystem::exists(dir / "T.DB", ec);
  lumo::fuzz::Expect(code == lumo::cli::kExitOk || code == lumo::cli::kExitBadData ||
                         (missing && code == lumo::cli::kExitNoInput),
                     "lumoex check answered neither sound nor findings");
  return 0;
}
