// Adding a text column to an existing table, as ALTER TABLE ... ADD col
// CHAR(n) does.
//
// The table family (T.DB and its .PX, .MB, .VAL and secondary indexes) is
// rebuilt in a work directory beside the table, ".T.restructure" (T = the
// table's file name): a new table with the old fields plus the new blank
// Alpha column at the end; the same level (level 3 becomes 4.0) and block
// size, even where the rules for new tables would not allow them; the same
// code page, sort order, key and indexes; every row copied in order (memos
// written anew), the AutoInc counter kept, and the .VAL's field list
// extended. Only when that is complete are the files swapped, in three steps:
//   1. every old family file is moved into the work directory ("old/"),
//   2. every new file is moved into the table's directory,
//   3. the work directory is removed.
// A failure before every new file is in place moves back whatever was moved
// and removes the work directory, so the original files are left exactly as
// they were (they are never opened for writing). Once the new files are in
// place, so is the new table; a failure to remove the work directory then is
// ignored (the next change, or RecoverInterruptedChange, removes it). The
// .DB moves first each way, so that what the end of the process left in the
// middle of the swap can be told apart and put right.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace lumo {

// Adds the Alpha column `column` of `size` bytes (1..255) to the table `db`.
// Throws TableError naming the table when the column exists already, the
// table cannot be read or rebuilt, or a file cannot be moved.
void AddTextColumn(const std::filesystem::path& db, const std::string& column, int size);

// Throws the TableError that AddTextColumn would throw for the table's
// headers (not a table, password protected, a sort order this engine cannot
// write, an interrupted earlier change), without reading its rows or writing
// anything.
void CheckCanAddTextColumn(const std::filesystem::path& db);

// Puts right what a change of the table `db` left when the process ended in
// its middle (its work directory is still there; `db` itself may be missing):
// cut short before the swap, the work directory goes; while the originals
// moved out, they move back and the table is as it was; while the new files
// moved in, the rest follow and the change is complete; after the swap the
// work directory goes. Anything else in the work directory is refused: a
// person must look at it. Throws TableError naming the table.
void RecoverInterruptedChange(const std::filesystem::path& db);

// For tests: called with a short name before every step of AddTextColumn
// that writes or moves a file; an exception thrown by it acts as a failure
// of that step. Pass nullptr to remove it.
void SetRestructureStepHook(std::function<void(const std::string& step)> hook);

}  // namespace lumo
