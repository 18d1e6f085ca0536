// The commands of the console program. Each takes its arguments (UTF-8,
// without the program and command names) and the two output streams, and
// returns the exit code.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace lumo::cli {

// Exit codes of the engineers' commands (dump, check, create, insert,
// sample), after BSD's sysexits.h; `migrate` keeps its own (cli/migrate.h),
// with the same 64 for a wrong command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;  // the command line is wrong
inline constexpr int kExitBadData =
    65;  // a damaged table, a check finding, a refused row or schema
inline constexpr int kExitNoInput = 66;  // a file to read is not there
inline constexpr int kExitIoError = 74;  // the system refused a read or a write

// The exit code for an error that ended a command: a file the system
// refused is an I/O error (a missing one, when `input` is not there at all),
// anything else bad data.
int ExitCodeOf(const std::exception& e, const std::string& input = {});

// The whole program: `args` without the program name. "--version" prints the
// version; "--help", "-h" and "help" the usage with every command; "COMMAND
// --help" and "help COMMAND" that command's usage; all on `out`, exit 0. No
// arguments, an unknown command or a wrong help is 64, the usage on `err`.
int RunProgram(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex dump FILE [--codepage N]: one table as JSON lines.
int Dump(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex check PATH: consistency check of a table, or of every table under a
// directory (its folders included, links passed over); one line per finding,
// and for a directory a last line counting the tables and those with findings.
int Check(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex create FILE --schema SCHEMA.json: a new, empty table.
int Create(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex insert FILE < ROWS.jsonl: rows read from standard input.
int Insert(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The same, reading the rows from `in`.
int InsertRows(const std::vector<std::string>& args, std::FILE* in, std::FILE* err);
// lumoex migrate --legacy DIR --target DIR ...: the migration run on the
// console (cli/migrate.h); answers come from standard input.
int Migrate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex sample DIR [--companies N] [--rows N] [--seed S]: a test site for the
// migration (legacy installation, fresh target, template set).
int Sample(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace lumo::cli
