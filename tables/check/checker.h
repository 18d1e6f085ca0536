// Consistency check of a table family, as BDE would need it.
//
// For a .DB: every count of the header that the blocks let recompute, each
// difference named with both figures (rows, blocks in the chain, first and
// last block, blocks in the file against its size and against 0x3A, the head
// of the free list, the AutoInc counter against the largest value in the
// rows), the chain's links in both directions and the free list; for a keyed table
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
