// Flushing what the engine and the run wrote to stable storage.
//
// A write that the system has taken is in its cache, not yet on the disk: a
// power cut can still lose it, and a file just created or renamed can lose
// its name unless its directory is flushed too. Every change made through the
// platform's file operations notes what it changed (platform/files.h);
// SyncNotedChanges, at the point where what was written must be on the disk,
// writes out every held write of the table handles and flushes each noted
// file and directory once. The notes are a set of paths (a run writes few
// files); nothing is kept per row.
//
// Errors are FileError naming the file or directory, with the reason the
// system gave: "cannot be flushed to disk: <reason>". Each flush asks
// FileFault(FileOp::kSync, path) first (platform/file_faults.h).
#pragma once

#include <cstddef>

namespace lumo {

struct SyncSummary {
  size_t files = 0, directories = 0;  // flushed
  double seconds = 0;                 // the whole call, the write-out of held writes included
};

// Writes out every held write of the process (FlushAllFiles), then flushes
// every noted file, then every noted directory, to stable storage; forgets
// them. A file noted but gone since (renamed away, removed) is skipped; so is
// a directory gone since. A failure throws FileError naming the file with the
// system's reason; what was flushed before it is forgotten, the rest stays
// noted.
SyncSummary SyncNotedChanges();

// Forgets the notes without syncing (a run that ends and undoes its writes).
void ForgetNotedChanges();

}  // namespace lumo
