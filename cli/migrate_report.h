// What a completed migration moved, per company and module, for the demo
// and for the technician: rows read from the legacy table, rows now in the
// target table, and rows left behind with the reason.
//
// It is counted afterwards from the tables themselves, so it shows what the
// target holds, not what the run believed it wrote.
#pragma once

#include <cstdio>
#include <filesystem>

namespace lumo {

// Prints the report for the companies registered in `system_dir`/Kblg.DB.
// Throws TableError when a table cannot be read.
void PrintMigrationReport(std::FILE* out, const std::filesystem::path& legacy_root,
                          const std::filesystem::path& system_dir);

}  // namespace lumo
