// The command table of lumoex: one command per file, listed here.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

#include <filesystem>

#include "platform/file_names.h"
#include "tables/storage/error.h"

namespace lumo::cli {

namespace {

// The exit codes each command's --help lists (see commands.h, migrate.h).
constexpr const char* kEngineersExits =
    "exit codes: 0 done, 64 wrong arguments, 65 bad data (a damaged table, a check finding,\n"
    "            a refused row or schema), 66 a file to read is not there, 74 an I/O error";
constexpr const char* kMigrateExits =
    "exit codes: 0 completed, 1 ended by a condition the run checks (another run using the\n"
    "            installation included), 2 ended by an error, 3 cancelled, 64 wrong arguments";

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
  const char* usage;
  const char* exits = kEngineersExits;
};

const Command kCommands[] = {
    {"dump", Dump, "dump FILE [--codepage N]   print a table as JSON lines"},
    {"check", Check, "check PATH   check a table, or every table of a directory"},
    {"create", Create, "create FILE --schema SCHEMA.json   make an empty table"},
    {"insert", Insert, "insert FILE < ROWS.jsonl   add rows given as JSON lines"},
    {"migrate", Migrate,
     "migrate --legacy DIR --target DIR [--templates DIR] [--yes] [--admin-name NAME]\n"
     "          [--admin-password-file FILE] [--report] [--report-json FILE]   migrate a v6\n"
     "          site into a v7 site; --report-json writes the run's account as JSON too\n"
     "  migrate --dry-run --legacy DIR --target DIR [--templates DIR] [--report-json FILE]\n"
     "          the same run in a copy in the temporary folder: every check and the whole\n"
     "          transfer, nothing written to either installation, the report on standard output",
     kMigrateExits},
    {"sample", Sample,
     "sample DIR [--companies N] [--rows N] [--seed S]   write a test site for the migration"},
};

int Usage(std::FILE* err) {
  std::fputs(
      "usage: lumoex COMMAND ARGS...\n       lumoex --version\n"
      "       lumoex COMMAND --help\ncommands:\n",
      err);
  for (const Command& c : kCommands) std::fprintf(err, "  %s\n", c.usage);
  return kExitUsage;
}

}  // namespace

int ExitCodeOf(const std::exception& e, const std::string& input) {
  std::error_code ec;
  if (!input.empty() && !std::filesystem::exists(PathFromUtf8(input), ec) && !ec) {
    return kExitNoInput;
  }
  if (dynamic_cast<const FileError*>(&e) ||
      dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return kExitIoError;
  }
  return kExitBadData;
}

int RunProgram(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return Usage(err);
  if (args[0] == "--version") {
    std::fprintf(out, "lumoex %s\n", LUMOEX_VERSION_TEXT);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (args[0] != c.name) continue;
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
      std::fprintf(out, "usage: lumoex %s\n%s\n", c.usage, c.exits);
      return 0;
    }
    return c.run(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  std::fprintf(err, "lumoex: unknown command '%s'\n", args[0].c_str());
  return Usage(err);
}

}  // namespace lumo::cli
