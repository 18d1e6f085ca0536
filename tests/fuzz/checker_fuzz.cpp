// `lumoex check` over a damaged family of files.
//
// Input: a family of files (see WriteFamily), the table being T.DB. The check
// answers every fault with a finding; it never throws.
#include <string>

#include "cli/commands.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(checker) {
  const auto dir = lumo::fuzz::ScratchDir() / "checker";
  lumo::fuzz::WriteFamily(dir, data, size);
  const std::u8string db = (dir / "T.DB").u8string();
  int code = lumo::cli::Check({std::string(db.begin(), db.end())}, lumo::fuzz::NullStream(),
                              lumo::fuzz::NullStream());
  lumo::fuzz::Expect(code == 0 || code == 1, "lumoex check answered neither sound nor findings");
  return 0;
}
