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
// they are checked for every sort order. An alpha value is its bytes up to
// the first NUL, as it reads (a first byte of 0 is a blank): what follows
// the NUL is never compared, in keys, index entries or index rows.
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

// What a finding is about, for a caller that acts on some findings and not
// on others: the migration refuses a damaged table, but only passes over a
// damaged secondary index (it reads the rows without it).
enum class Damage {
  kUnreadable,      // the .DB's header cannot be read, or the file is no table
  kCounts,          // a count of the header differs from what the blocks hold
  kAutoIncCounter,  // the header's AutoInc counter is below the largest value of the rows
  kChain,           // the chain, a block's links or row count, the free list, the file's size
  kKeys,            // a key out of order, or a key twice
  kNoPrimaryIndex,  // a keyed table without its .PX
  kPrimaryIndex,    // the .PX does not describe the blocks
  kValue,           // a field value BDE never writes (a BCD without bit 6)
  kBlob,            // a blob pointer the .MB does not answer
  kSecondaryIndex,  // a maintained .Xnn/.XGn or its .Y, against the table
};

struct Finding {
  Damage damage = Damage::kChain;
  std::string text;  // "<file>: <what>", as CheckTable gives it
  // kSecondaryIndex: the index file (.Xnn/.XGn) the finding concerns.
  std::filesystem::path index;
};

// What a check looks at. By default everything, as CheckTable.
struct CheckScope {
  // The maintained secondary indexes to check, by the name FindIndex
  // (tables/table/table_loader.h) takes; every one when unset.
  std::optional<std::vector<std::string>> indexes;
  // The blob fields whose values are followed into the .MB; every one when
  // unset.
  std::optional<std::vector<std::string>> blob_fields;
};

struct FamilyCheck {
  std::vector<Finding> findings;  // in the order CheckTable lists them
  // The first refusal of the system met (see CheckTable).
  std::optional<FileError> file_error;

  // The first finding on the table itself (its blocks, keys, .PX and .MB
  // values), not on a secondary index; nullptr when there is none.
  const Finding* TableFinding() const;
  // The first finding on the secondary index `x`; nullptr when there is none.
  const Finding* IndexFinding(const std::filesystem::path& x) const;
};

// The check of CheckTable, within `scope`, with each finding told by what it
// is about. Never throws for damaged input.
FamilyCheck CheckFamily(const std::filesystem::path& db, const CheckScope& scope = {});

// Whether the maintained secondary index `x` of the table `db` can be
// searched for the table's rows: nullopt when the index was checked against
// them and agrees (and the table's chain holds the rows its header counts),
// else the first finding that says why not. The verdict is kept in the index
// file's state (TableFile::IndexVerdict, tables/table/table_file.h) with the
// generations of the three files it read, so the rows are read again only
// when a file changed or its state was let go. Throws FileError when the
// system refuses a read (that is no verdict on the index).
std::optional<std::string> IndexFault(const std::filesystem::path& db,
                                      const std::filesystem::path& x);

}  // namespace lumo
