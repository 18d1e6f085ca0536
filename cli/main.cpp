// lumoex: the console program. One command per file; this table lists them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tables/codepage.h"
#endif

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
  const char* summary;
};

const Command kCommands[] = {
    {"dump", lumo::cli::Dump, "dump FILE [--codepage N]   print a table as JSON lines"},
    {"check", lumo::cli::Check, "check PATH   check a table, or every table of a directory"},
    {"create", lumo::cli::Create, "create FILE --schema SCHEMA.json   make an empty table"},
    {"insert", lumo::cli::Insert, "insert FILE < ROWS.jsonl   add rows given as JSON lines"},
    {"migrate", lumo::cli::Migrate,
     "migrate --legacy DIR --target DIR [--templates DIR] [--yes] [--admin-name NAME]\n"
     "          [--admin-password-file FILE] [--report]   migrate a v6 site into a v7 site"},
    {"sample", lumo::cli::Sample,
     "sample DIR [--companies N] [--rows N] [--seed S]   write a test site for the migration"},
};

int Usage() {
  std::fputs("usage: lumoex COMMAND ARGS...\ncommands:\n", stderr);
  for (const Command& c : kCommands) std::fprintf(stderr, "  %s\n", c.summary);
  return 1;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  for (const Command& c : kCommands) {
    if (args[0] == c.name) {
      return c.run(std::vector<std::string>(args.begin() + 1, args.end()), stdout, stderr);
    }
  }
  std::fprintf(stderr, "lumoex: unknown command '%s'\n", args[0].c_str());
  return Usage();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // UTF-8 out, byte for byte: no console code page, no "\r\n" translation.
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::wstring w(argv[i]);
    args.push_back(lumo::Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
