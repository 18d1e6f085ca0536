// Flushing what the engine and the run wrote to stable storage.
//
// A write that the system has taken is in its cache, not yet on the disk: a
// power cut can still lose it, and a file just created or renamed can lose
// its name unless its directory is flushed too. Every write path of the
// engine and of the run notes here what it changes (the file written, and
// the directory of a file created, renamed, removed or copied in, or of a
// directory created); SyncNotedChanges, at the point where what was written
// must be on the disk, writes out every held write and flushes each noted
// file and directory once. The notes are a set of paths (a run writes few
// files); nothing is kept per row.
//
// Errors are FileError naming the file or directory, with the reason the
// system gave: "cannot be flushed to disk: <reason>". Each flush asks
// FileFault(FileOp::kSync, path) first (tables/storage/file_faults.h).
//
// POSIX: fsync on a descriptor opened O_RDONLY (files) or O_RDONLY |
// O_DIRECTORY (directories; EINVAL, the answer of file systems that cannot
// flush a directory, is no error). Windows: FlushFileBuffers on a handle
// opened for writing, sharing read, write and delete; a directory opened with
// FILE_FLAG_BACKUP_SEMANTICS, where access denied, invalid function and
// invalid parameter are no error (NTFS journals its own metadata).
//
// SyncFile flushes what the system holds of a file: writes still held by the
// process's handle on a table (tables/storage/shared_file.h) are not among them, so
// write those out first (SharedFile::Flush, FlushAllFiles); SyncNotedChanges
// does so itself.
#pragma once

#include <cstddef>
#include <filesystem>

namespace lumo {

// What the files and directories written since the last sync point are.
// Paths are kept absolute and lexically normal.
void NoteFileWritten(const std::filesystem::path& file);
void NoteDirectoryChanged(const std::filesystem::path& dir);

struct SyncSummary {
  size_t files = 0, directories = 0;  // flushed
  double seconds = 0;                 // the whole call, the write-out of held writes included
};

// Writes out every held write of the process (FlushAllFiles), then flushes
// every noted file, then every noted directory, to stable storage; forgets
// them. A file noted but gone since (renamed away, removed) is skipped; its
// directory is still synced (a directory gone since is skipped the same
// way). A failure (the system's flush reports an error: a write-back that
// failed) throws FileError naming the file with the system's reason ("cannot
// be flushed to disk: <reason>"); what was flushed before it is forgotten,
// the rest stays noted. Each flush asks FileFault(FileOp::kSync, path).
SyncSummary SyncNotedChanges();

// Flushes one file / one directory now (same errors; a path that does not
// exist is an error too); used by the run's journal.
void SyncFile(const std::filesystem::path& file);
void SyncDirectory(const std::filesystem::path& dir);

// Forgets the notes without syncing (a run that ends and undoes its writes).
void ForgetNotedChanges();

}  // namespace lumo
