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

// `exits` has a default, so only a command with codes of its own, as `migrate` has, needs to name
// them.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
  const char* usage;
  const char* exits = kEngineersExits;
};

// Dispatch, the full usage and each command's help all read this table, so a new command needs
// just one entry here. Each usage text begins with the command's name, because the printing code
// puts only "usage: lumoex " or spaces before it.
const Command kCommands[] = {
    {"dump", Dump, "dump FILE [--codepage N]   print a table as JSON lines"},
    {"check", Check,
     "check PATH   check a table, or every table under a directory, its folders included"},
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

// The program's usage, with every command, on `f`.
void PrintUsage(std::FILE* f) {
  std::fputs(
      "usage: lumoex COMMAND ARGS...\n       lumoex --version\n"
      "       lumoex COMMAND --help\n       lumoex help [COMMAND]\ncommands:\n",
      f);
  for (const Command& c : kCommands) std::fprintf(f, "  %s\n", c.usage);
}

// Returns the exit code so that a caller can report wrong arguments with a single return. Usage
// after a mistake goes to `err`, while usage that was asked for goes to `out`.
int Usage(std::FILE* err) {
  PrintUsage(err);
  return kExitUsage;
}

// The match is exact and case-sensitive; null means there is no such command. The pointer leads
// into the static table, so it stays valid.
const Command* Find(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int PrintCommandUsage(const Command& c, std::FILE* out) {
  std::fprintf(out, "usage: lumoex %s\n%s\n", c.usage, c.exits);
  return kExitOk;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

// The missing file is tested first, whatever the exception's type, so a FileError raised because
// `input` does not exist gives kExitNoInput rather than kExitIoError. If the existence test itself
// fails, `ec` is set and the type decides. An empty `input` skips the test.
int ExitCodeOf(const std::exception& e, const std::string& input) {
  std::error_code ec;
  if (!input.empty() && !std::filesystem::exists(PathFromUtf8(input), ec) && !ec) {
    return kExitNoInput;
  }
  // Casting a pointer gives null for another type instead of throwing. Whatever is neither of
  // these two counts as bad data.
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
  const bool help = args[0] == "help" || IsHelp(args[0]);
  // `help`, `--help`, `-h` and `help --help` all print the full usage to `out` and succeed.
  if (help && (args.size() == 1 || (args.size() == 2 && IsHelp(args[1])))) {
    PrintUsage(out);
    return kExitOk;
  }
  if (help) {
    // With three or more arguments `c` stays null, and the message below says that help takes one
    // command at most.
    const Command* c = args.size() == 2 ? Find(args[1]) : nullptr;
    if (c) return PrintCommandUsage(*c, out);
    if (args.size() == 2) {
      std::fprintf(err, "lumoex: unknown command '%s'\n", args[1].c_str());
    } else {
      std::fputs("lumoex: help takes one command at most\n", err);
    }
    return Usage(err);
  }
  const Command* c = Find(args[0]);
  if (!c) {
    std::fprintf(err, "lumoex: unknown command '%s'\n", args[0].c_str());
    return Usage(err);
  }
  // Help is answered here only when it is the sole argument: `dump --help` stops here, but `dump
  // A.DB --help` goes on to the command.
  if (args.size() == 2 && IsHelp(args[1])) return PrintCommandUsage(*c, out);
  // The command gets its arguments without its own name.
  return c->run(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
}

}  // namespace lumo::cli
