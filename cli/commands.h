// The commands of the console program. Each takes its arguments (UTF-8,
// without the program and command names) and the two output streams, and
// returns the exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lumo::cli {

// lumoex dump FILE [--codepage N]: one table as JSON lines.
int Dump(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex migrate --legacy DIR --target DIR ...: the migration run on the
// console (cli/migrate.h); answers come from standard input.
int Migrate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// lumoex sample DIR [--companies N] [--rows N] [--seed S]: a test site for the
// migration (legacy installation, fresh target, template set).
int Sample(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace lumo::cli
