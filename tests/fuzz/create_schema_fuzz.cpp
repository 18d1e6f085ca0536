// `lumoex create`'s schema: any text is refused or makes a table that passes
// `lumoex check`.
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "tables/check/checker.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(create_schema) {
  namespace fs = std::filesystem;
  const fs::path work = lumo::fuzz::ScratchDir() / "work";
  // Without this a table left by an earlier input could be checked in place of the new one.
  lumo::fuzz::EmptyDir(work);
  // The schema lies beside `work`, not in it, so the folder holds only what create writes.
  const fs::path schema = lumo::fuzz::ScratchDir() / "schema.json";
  lumo::fuzz::WriteFile(schema, std::string_view(reinterpret_cast<const char*>(data), size));
  const fs::path db = work / "N.DB";
  int code = lumo::cli::Create({db.string(), "--schema", schema.string()}, lumo::fuzz::NullStream(),
                               lumo::fuzz::NullStream());
  // The arguments are well formed and the schema file exists, so the codes for usage and missing
  // input count as failures too.
  lumo::fuzz::Expect(code == lumo::cli::kExitOk || code == lumo::cli::kExitBadData,
                     "lumoex create ended with neither 0 nor 65 (bad data)");
  if (code != 0) return 0;
  const std::vector<std::string> findings = lumo::CheckTable(db);
  // Printed first, because Expect aborts the process.
  for (const std::string& f : findings) std::fprintf(stderr, "%s\n", f.c_str());
  lumo::fuzz::Expect(findings.empty(), "a table lumoex create made fails lumoex check");
  return 0;
}
