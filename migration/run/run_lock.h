// One run at a time on an installation.
//
// A run holds a lock of its own on both of its roots from before it reads
// anything it will change to its end, so that a second run (a double click, a
// script started twice, two technicians on one share) is refused before it
// touches anything, and never recovers or undoes what the first is still
// doing.
//
// The lock is the system's own lock on a file that is already there, never a
// file of our own and never one of BDE's lock files: an exclusive flock() on
// POSIX, an exclusive LockFileEx() on Windows over one byte far beyond the end
// of the file, where no reader or writer ever comes. Nothing is written, so a
// legacy installation on a read-only share can be locked as well. The lock
// goes when its handle is closed, and so with the process: a lock left by a
// killed run holds nobody up.
//
// For every root the files locked are the two a run of either side requires:
// "Kullanici.DB" (a legacy root) and "dbs\Kblg.DB" (a target root), each when
// it exists. A root that one run takes as its legacy installation and another
// as its target is therefore held by either.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

class InstallationLock {
 public:
  // Who holds a file that could not be locked.
  struct Held {
    std::filesystem::path root;  // the installation
    std::filesystem::path file;  // the file another run holds
    std::string holder;  // the holding process's number where the system tells ("123"), or empty
  };

  // Locks every root; nothing when one of them is held by another run (`held`
  // then says which; what was locked so far is released). A file system that
  // cannot lock at all (some network shares) is no obstacle: the run goes on
  // without that lock.
  static std::optional<InstallationLock> Acquire(const std::vector<std::filesystem::path>& roots,
                                                 Held& held);

  InstallationLock(InstallationLock&&) noexcept;
  InstallationLock& operator=(InstallationLock&&) noexcept;
  ~InstallationLock();

  // The files locked, for tests.
  std::vector<std::filesystem::path> Files() const;

  struct Lock;  // one file's lock, kept open

 private:
  InstallationLock();
  std::vector<std::unique_ptr<Lock>> locks_;
};

}  // namespace lumo
