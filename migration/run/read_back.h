// The read-back check: every table the run wrote or widened, read back
// through the engine's checker once every handle is closed (header against
// blocks, key order, every index against the rows, every blob). A finding
// means the writer is broken; the run then fails naming the table and the
// finding.
//
// The tables are those the run's account names, in this order: the upgraded
// legacy personnel tables; dbs\Kblg.DB when a company moved; Users.DB,
// UserRights.DB and ref_Users.DB when the run made the administrator; then,
// per company, its module tables and its counter tables.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace lumo {

struct RunAccount;
class ProgressMeter;

// The tables the read-back check reads, in the order it reads them. `system_dir`
// is the target's dbs.
std::vector<std::filesystem::path> WrittenTables(const RunAccount& account,
                                                 const std::filesystem::path& system_dir);

// Reads back WrittenTables(account, system_dir) in the verifying phase of
// `meter`, counting each table that passes in account.verified_tables.
// `before_reading`, when set, is called once the list is made and before the
// first table is read. Throws the FileError of a table that cannot be read,
// or a TableError (ErrorKind::kCheckFailed) naming the table and its first
// finding.
void VerifyWrittenTables(RunAccount& account, const std::filesystem::path& system_dir,
                         ProgressMeter& meter, const std::function<void()>& before_reading);

}  // namespace lumo
