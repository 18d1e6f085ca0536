// Adding a text column to an existing table, as ALTER TABLE ... ADD col
// CHAR(n) does.
//
// The table family (T.DB and its .PX, .MB, .VAL and secondary indexes) is
// rebuilt in a work directory beside the table, ".T.restructure" (T = the
// table's file name), in its folder "new": a new table with the old fields
// plus the new blank Alpha column at the end; the same level (level 3
// becomes 4.0) and block size, even where the rules for new tables would not
// allow them; the same code page, sort order, key and indexes; every row
// copied in order (memos written anew), the AutoInc counter kept, and the
// .VAL's field list extended. Only when that is complete is it swapped in,
// each step on the disk (flushed, file and directory) before the next:
//   1. every new file, then new/;
//   2. the manifest, written into the work directory with it and the
//      table's directory: every file of the old family and of the new one,
//      with its size and CRC-32, the name it has and the name it takes;
//   3. every old family file moves into "old/", the .DB first, then every
//      new file beside the table, the .DB last; after each move both
//      directories are flushed, the one the file went to first;
//   4. old/ and new/ are removed and the work directory flushed; then the
//      manifest goes with the work directory.
// So at every moment a whole copy of the family, old or new, is under names
// that are on the disk, and the manifest tells each copy for what it is:
// should the power fail in the middle, even on a file system without a
// journal, where a move torn in two leaves the file under both its names or
// under neither, the next run puts it right (RecoverInterruptedChange). A
// move is never made over a file that is there, and only files are created,
// written, renamed, removed and flushed. A new file byte for byte the same
// as the original it replaces (an .MB often is) serves either family where
// nothing tells which of the two it is. A file of the family that is a link
// the technician set up (a table on another disk) is moved as the link,
// never what it leads to, and told by what it leads to; once the change is
// complete a new file stands in its place, and the file it led to is left
// as it was.
//
// A failure moves back whatever was moved, each move on the disk before the
// next, and removes the work directory, so the original files are left
// exactly as they were (they are never opened for writing). Once the new
// files are in place, so is the new table; a failure to remove the work
// directory then is ignored (the next change, or RecoverInterruptedChange,
// removes it). The .DB is the first to leave and the last to arrive, so that
// the table's directory never holds a table beside files of another family.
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
// write, an interrupted earlier change that RecoverInterruptedChange would
// refuse), without reading its rows or writing anything (the files of a
// work directory it finds are read).
void CheckCanAddTextColumn(const std::filesystem::path& db);

// Puts right what a change of the table `db` left when the process ended, or
// the power failed, in its middle (its work directory is still there; `db`
// itself may be missing). First every directory of the change is flushed (a
// process that was killed may have left its last steps in the system's cache
// only); then each file under a name the manifest gives is told by its size
// and checksum, and
//   - while no new file has reached the table's directory, the originals
//     move back and the table is as it was (bytes and names);
//   - once one has, or when the originals are no longer whole, the rest of
//     the new files follow and the change is complete;
// each move on the disk before the next, and the files of a family that is
// the only whole one copied rather than moved, so that a power cut during
// the recovery leaves what the next one puts right in the same way. Without
// a manifest (cut short before the swap, or left by an earlier version of
// this program) the work directory goes only when every file in it has one
// of its name beside the table and it is not in the middle of a swap. A
// manifest cut short by a power cut was being written before any move, and
// the work directory goes when old/ is empty. Anything else in the work
// directory, or no whole family, is refused: nothing is removed, and a
// person must look (TableError of kind kInterruptedChange, naming old/).
// Other errors are TableError naming the table.
void RecoverInterruptedChange(const std::filesystem::path& db);

// For tests: called with a short name before every step of AddTextColumn
// that writes or moves a file; an exception thrown by it acts as a failure
// of that step. Pass nullptr to remove it.
void SetRestructureStepHook(std::function<void(const std::string& step)> hook);

}  // namespace lumo
