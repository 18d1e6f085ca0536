// Consistency check of a table family, as BDE would need it.
//
// For a .DB: the header against the file size and the block chain (links in
// both directions, the free list, block and row counts); for a keyed table
// the key order of the rows and the .PX entry by entry against the blocks
// (first key, block, row count on level 1; first key and summed counts above;
// root, levels and entry counts in its header). Every maintained secondary
// index is checked as a keyed table of its own (its rows and its .Y tree),
// and its rows are compared with the rows derived from the table. Every blob
// pointer is followed into the .MB: block type, slot, length, modification
// number and leader.
//
// Text keys are checked for order only when the table's sort order is known
// to this engine; index contents are compared without regard to order, so
// they are checked for every sort order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tables/storage/error.h"

namespace lumo {

// One line per finding, each beginning with the file concerned; empty when
// the table is sound. Never throws for damaged input.
// When `file_error` is given, the first refusal of the system (a FileError
// with the system's reason) that the check met is kept there as well.
std::vector<std::string> CheckTable(const std::filesystem::path& db,
                                    std::optional<FileError>* file_error = nullptr);

}  // namespace lumo
