/*
 * Runs the file operations on real directories and symbolic links, and checks which of them follow
 * a link, what a failure reports and which changes wait for a sync. The fixture puts a directory
 * `outside` beside `own` and keeps a snapshot of it; the link tests act inside `own` and compare a
 * fresh snapshot with that one. The sync test relies on its order of calls, because noted changes
 * stay pending until a sync takes them.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "tests/scratch_dir.h"

namespace lumo::platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  // A file that can't be opened reads as an empty string, so a missing file and an empty one look
  // alike here.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller goes on.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file under `dir` with its bytes (links as what they name), so a test
// can tell that nothing there changed.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator lists a link to a directory but doesn't descend into it, so a link that leads
  // back up can't make this loop.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(dir).string();
    // Links are tested first because is_regular_file() follows them: a link to a file would
    // otherwise be recorded with its target's bytes.
    if (it->is_symlink()) {
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[name] = Read(it->path());
    } else {
      // Directories get a marker so that an empty one added or removed also shows as a difference.
      out[name] = "<dir>";
    }
  }
  return out;
}

class PlatformFiles : public lumo::testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    outside_ = dir_ / "outside";
    fs::create_directories(outside_ / "sub");
    Write(outside_ / "canary.DB", "canary");
    Write(outside_ / "sub" / "deep.DB", "deep");
    fs::create_directories(dir_ / "own");
    // Taken last, once everything in `outside` exists; an entry added there later would make the
    // comparisons fail.
    before_ = Contents(outside_);
  }
  fs::path outside_;
  std::map<std::string, std::string> before_;
};

TEST_F(PlatformFiles, WhatTheRunMakesForItselfNeverGoesThroughALink) {
  const fs::path source = dir_ / "source.DB";
  Write(source, "source");
  struct Operation {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Operation operations[] = {
      {"a directory", [](const fs::path& p) { MakeDirectory(p); }},
      {"a file", [](const fs::path& p) { File::Create(p, File::Creation::kExclusive); }},
      {"a file written whole", [](const fs::path& p) { WriteNewFile(p, "mine", true); }},
      {"a file appended to", [](const fs::path& p) { AppendToFile(p, "mine"); }},
      {"a copy", [&](const fs::path& p) { CopyFileReplacing(source, p); }},
  };
  struct Link {
    const char* what;
    fs::path to;
  };
  // The dangling link catches a creation that follows links: no existing file stops it, and
  // `made-through-the-link` would turn up as a new key in the snapshot.
  const Link links[] = {
      {"to a file", outside_ / "canary.DB"},
      {"to a directory", outside_ / "sub"},
      {"to nothing yet", outside_ / "made-through-the-link"},
  };
  for (const Operation& op : operations) {
    for (const Link& link : links) {
      SCOPED_TRACE(std::string(op.what) + ", a link " + link.what);
      const fs::path at = dir_ / "own" / "work";
      // Removes the link left by the previous round, not its target; on the first round there is
      // nothing to remove and that is no error.
      fs::remove(at);
      fs::create_symlink(link.to, at);
      EXPECT_THROW(op.make(at), FileError);
      EXPECT_EQ(TypeOf(at), EntryType::kLink);
      EXPECT_EQ(Contents(outside_), before_);
    }
  }
}

TEST_F(PlatformFiles, ARemovalRemovesALinkAsAnEntryNeverWhatItLeadsTo) {
  const fs::path tree = dir_ / "own" / "tree";
  fs::create_directories(tree / "a" / "b");
  Write(tree / "a" / "b" / "x.DB", "x");
  Write(tree / "y.txt", "y");
  fs::create_directory_symlink(outside_, tree / "a" / "to-outside");
  fs::create_directory_symlink(outside_ / "sub", tree / "to-sub");
  fs::create_symlink(outside_ / "canary.DB", tree / "a" / "b" / "to-canary.DB");
  // The target doesn't exist, so a check that follows links would take this entry for missing and
  // leave `tree` not empty.
  fs::create_symlink(dir_ / "nowhere", tree / "dangling");

  RemoveTree(tree);
  EXPECT_EQ(TypeOf(tree), EntryType::kMissing);
  EXPECT_EQ(Contents(outside_), before_);

  // A link where the tree was is the entry removed, and all of it.
  fs::create_directory_symlink(outside_, dir_ / "own" / "tree");
  RemoveTree(dir_ / "own" / "tree");
  EXPECT_EQ(TypeOf(dir_ / "own" / "tree"), EntryType::kMissing);
  EXPECT_EQ(Contents(outside_), before_);
  // Nothing there is no error.
  EXPECT_NO_THROW(RemoveTree(dir_ / "own" / "tree"));
}

TEST_F(PlatformFiles, WhatIsReadIsReachedThroughLinks) {
  fs::create_directory_symlink(outside_, dir_ / "company");
  fs::create_symlink(outside_ / "canary.DB", dir_ / "table.DB");
  EXPECT_EQ(TypeOf(dir_ / "company"), EntryType::kLink);
  EXPECT_EQ(TypeThrough(dir_ / "company"), EntryType::kDirectory);
  EXPECT_EQ(TypeThrough(dir_ / "table.DB"), EntryType::kFile);
  std::map<std::string, EntryType> listed;
  // Entries are named relative to the listed directory, without the `company` prefix, which is why
  // the bare names match below.
  for (const DirectoryEntry& e : ListDirectory(dir_ / "company")) listed[e.name.string()] = e.type;
  EXPECT_EQ(listed, (std::map<std::string, EntryType>{{"canary.DB", EntryType::kFile},
                                                      {"sub", EntryType::kDirectory}}));
  EXPECT_EQ(ReadWholeFile(dir_ / "table.DB"), "canary");
  EXPECT_EQ(IdentityOf(dir_ / "table.DB"), IdentityOf(outside_ / "canary.DB"));

  // A table that is a link is written where it leads, as a technician set it up.
  File table = File::Open(dir_ / "table.DB", File::Access::kReadWrite);
  // Six bytes at offset 0 replace all six of "canary". The file is read back while `table` is
  // still open, so the write must be visible without a close.
  table.WriteAt(0, "CANARY");
  EXPECT_EQ(Read(outside_ / "canary.DB"), "CANARY");
}

TEST_F(PlatformFiles, AFullDiskIsSaidAsAFullDiskAndNamesTheFile) {
  // The skip leaves the whole test, including the missing-file checks further down that don't need
  // the device.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // The device already exists, so kExclusive would fail here, before any write could run out of
  // space.
  File full = File::Create("/dev/full", File::Creation::kReplace);
  try {
    full.WriteAt(0, std::string(100, 'x'));
    FAIL() << "the write went through";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), "/dev/full");
    EXPECT_EQ(e.kind(), ErrorKind::kWrite);
    EXPECT_EQ(e.cause(), std::errc::no_space_on_device);
  }
  // A missing file is said as missing, the creation of one where there is no
  // directory as that.
  try {
    File::Open(dir_ / "none.DB", File::Access::kRead);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kOpen);
    EXPECT_EQ(e.cause(), std::errc::no_such_file_or_directory);
  }
  try {
    WriteNewFile(dir_ / "none" / "x.txt", "x", false);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCreate);
    EXPECT_EQ(e.cause(), std::errc::no_such_file_or_directory);
  }
}

TEST_F(PlatformFiles, EveryChangeIsNotedForTheSyncPointAndFlushedOnce) {
  // Pending notes are shared across the process, so those left by earlier tests would be added to
  // the counts below.
  ForgetChanges();
  const fs::path d = dir_ / "own" / "company";
  MakeDirectory(d);                           // notes own/
  WriteNewFile(d / "a.DB", "a", false);       // notes a.DB and company/
  Rename(d / "a.DB", d / "b.DB");             // a.DB's note moves to b.DB
  CopyFileReplacing(d / "b.DB", d / "c.DB");  // notes c.DB
  WriteNewFile(d / "synced.DB", "s", true);   // flushed at once: not noted
  RemoveFile(d / "synced.DB");                // company/ again
  // `company` is noted by several of the calls above but counts once, as a path is flushed once
  // however often it changed.
  const SyncCounts first = SyncChanges();
  EXPECT_EQ(first.files, 2u);        // b.DB, c.DB
  EXPECT_EQ(first.directories, 2u);  // own/, company/
  const SyncCounts second = SyncChanges();
  EXPECT_EQ(second.files, 0u);
  EXPECT_EQ(second.directories, 0u);
  // A path gone since it was noted is passed over.
  WriteNewFile(d / "gone.DB", "g", false);
  // Both gone.DB and `company` were noted by the write and vanish here; only `own`, noted for
  // losing an entry, is left to flush.
  RemoveTree(d);
  const SyncCounts third = SyncChanges();
  EXPECT_EQ(third.files, 0u);
  EXPECT_EQ(third.directories, 1u);  // own/
}

}  // namespace
}  // namespace lumo::platform
