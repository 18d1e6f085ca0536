// The process's one handle on each open file (tables and their indexes, blob
// and validity files): shared by every reader and writer of it, with
// positioned reads and writes through a page cache. Blocks are read and
// written on top of it (tables/storage/block_file.h), and a table file's
// decoded state beside it (tables/table/table_file.h). Only a file being made
// (BlockFile::Create) and the restructure's copies in its work directory go to
// the system another way.
//
// Why shared: a row posted on one handle must be seen by every other handle of
// the process at once (the counter query reads the cash book its handle is
// still writing; a linked detail searches the index its own handle writes),
// but reaching the operating system after every row costs more than the row.
//
// The page cache: every file's bytes are read and written in pages of 4 KiB
// kept in one cache for the whole process, with a fixed budget (kCacheBytes):
// a page in it costs no system call. A page read from the file is clean; a
// page written is dirty until it is written out. Clean pages leave, least
// recently used first, when the cache is over its budget; dirty pages leave
// only by being written out. A miss reads the missing pages of the request in
// one call, and, when the file is being read front to back, the pages after
// them as well. Pages seldom asked for again leave first: those just written
// out (page 0 aside) and those a walk through the file has gone past.
//
// When dirty pages reach the file (the durability contract):
//   - Flush: the writer calls it when it closes (TableWriter, a closed
//     handle), so a closed table is whole on disk;
//   - FlushAllFiles: every dirty page of every file, for the end of a run
//     that an error cut short, when handles may stay open;
//   - when the last user of a file lets go of it;
//   - when the dirty pages of all files together pass kMaxDirtyBytes: the
//     file holding most of them writes them out, so memory stays bounded
//     whatever the size of the tables; the file is whole again at the next
//     Flush. Inside a Change (a writer's row) this waits for its Commit, so
//     what is written out is never half a row, and a row whose writing fails
//     is taken back whole.
// Between those points another program may see a table whose header is behind
// its blocks; nothing in this process does. A write-out puts page 0, which
// holds the header of every table file, after every other page, so that a
// write-out that fails half way never leaves on disk a header that counts
// blocks not written yet; what it could not write stays dirty for the next.
// Written is not yet on the disk: each write notes its file for the next
// sync point (tables/storage/durability.h).
//
// The cache trusts that nothing but this process changes a file while it holds
// it open (a run holds the lock on both installations); a file written by
// other means is opened anew after its handles are gone.
//
// Files are told apart by identity (device and inode, volume and file index),
// not by name, so every spelling of a path reaches the same handle. Not for use
// by several threads at once (the registry itself is locked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace lumo {

class SharedFile : public std::enable_shared_from_this<SharedFile> {
 public:
  enum class Access { kRead, kReadWrite };

  // What keeps the file's leading bytes (a table file's header) in memory
  // ahead of its pages, so that a row does not write them: they reach the
  // pages before the file is written out and before anything reads them
  // through the file (tables/table/table_file.h).
  class HeaderKeeper {
   public:
    // Writes the bytes kept, if they are ahead of the pages.
    virtual void WriteHeaderOut() = 0;
    // The pages were dropped (DiscardAllHeldWrites): what is kept is of no
    // use any more.
    virtual void HeaderDiscarded() = 0;

   protected:
    ~HeaderKeeper() = default;
  };
  // `keeper` keeps the first `bytes` bytes, until it lets go.
  void SetHeaderKeeper(HeaderKeeper* keeper, size_t bytes) {
    keeper_ = keeper;
    keeper_bytes_ = bytes;
  }
  void DropHeaderKeeper(const HeaderKeeper* keeper) {
    if (keeper_ == keeper) keeper_ = nullptr;
  }

  // All or nothing for a change spread over several writes and files (a row
  // with its index entries and headers). While a Change is open, every file
  // written keeps what its pages held before, and no dirty page is written
  // out; Commit forgets them (and writes out what the bounds ask for, so it
  // may throw), while a Change left without Commit (an error cut it short)
  // puts every page back, so that what the files hold, and later write out,
  // is the state before the change. Changes opened inside one join it.
  class Change {
   public:
    Change();
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    void Commit();
    // After Commit, also when the write-out it did failed: the change holds.
    bool Committed() const { return committed_; }
    // True when a file was written in the change so far.
    bool Wrote() const;

   private:
    bool outer_;
    bool committed_ = false;
  };

  // The process's handle on the existing file `path`, opened as needed;
  // kReadWrite makes it writable. Throws TableError naming the file.
  static std::shared_ptr<SharedFile> Open(const std::filesystem::path& path, Access access);

  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  const std::string& name() const { return name_; }
  // The size the file has with its dirty pages.
  uint64_t Size() const;

  // Reads exactly `n` bytes at `offset` (dirty pages included); reading past
  // the end is an error naming the file.
  void ReadAt(uint64_t offset, void* out, size_t n);
  // Brings the pages of [offset, offset + n) into the cache, those missing in
  // one read, for a caller that then reads a few pieces of them (past the
  // end of the file there is nothing to bring).
  void Fetch(uint64_t offset, size_t n);
  // A front-to-back walk of the file has read it up to offset + n, the last
  // piece from `offset`: the clean pages from the one `offset` lies in to the
  // last one wholly before offset + n (page 0 aside) leave the cache first. A
  // walk through a large table then does not push out the pages that seeks
  // come back to.
  void Passed(uint64_t offset, size_t n);
  // Needs a handle opened with kReadWrite.
  void WriteAt(uint64_t offset, std::string_view data);
  // Writes every dirty page, in offset order, consecutive pages joined, page
  // 0 (the header) last; they stay in the cache, clean.
  void Flush();
  // Flushes, then cuts the file to `size` bytes.
  void Truncate(uint64_t size);

  // Changes with every change of what the file holds (a write, a cut, a
  // change taken back), to a number no file of the process had before: a
  // cache of the file's blocks (tables/storage/block_file.h) knows from it
  // whether the file changed by another way than through itself.
  uint64_t Generation() const { return generation_; }
  // Changes whenever pages are put back (a Change taken back, the held
  // writes discarded): state decoded from the file and kept beside it (a
  // table's header, tables/table/table_file.h; a blob file's,
  // tables/blob/blob_writer.h) is decoded again when this differs from what
  // it saw.
  uint64_t Restorations() const { return restorations_; }

  // The page cache's budget, clean and dirty pages of all files together,
  // and how much of it dirty pages may take before the file holding most of
  // them writes them out. The clean part left beside the dirty bound (6 MiB
  // at least) holds the blocks a company's linked details are sought in, in
  // random order, at 20,000 rows a table: a migration reads those files
  // little more than once, where 8 MiB without cold pages read them 11 times.
  static constexpr size_t kCacheBytes = size_t(10) << 20;
  // The cache's pages: a read within one is a copy from memory once it is in.
  static constexpr uint64_t kPageBytes = 4096;
  static constexpr size_t kMaxDirtyBytes = size_t(4) << 20;
  // The bytes the cache holds now, for the tests of its bounds.
  static size_t CachedBytes();
  static size_t DirtyBytes();

  using Id = platform::FileIdentity;

 private:
  SharedFile() = default;
  std::filesystem::path path_;
  std::string name_;
  Id id_;
  bool writable_ = false;
  platform::File os_;  // its size: on disk, as far as this process knows
  uint64_t size_ = 0;  // with the dirty pages
  static constexpr uint64_t kPage = kPageBytes;
  // The pages of this file in the cache, by page number. A clean page is in
  // the cache's recency list (`lru`); a dirty one is not, and leaves only by
  // being written out.
  struct Page {
    std::string bytes;  // the whole page as it is (zeros beyond the file)
    bool dirty = false;
    bool listed = false;
    uint64_t noted = 0;  // the change whose journal has noted it (see Journal)
    std::list<std::pair<SharedFile*, uint64_t>>::iterator lru;
  };
  std::map<uint64_t, Page> pages_;
  // The page found last, for the run of calls that stay in one page.
  std::map<uint64_t, Page>::iterator last_found_ = pages_.end();
  std::map<uint64_t, Page>::iterator Find(uint64_t number);
  size_t dirty_pages_ = 0;
  uint64_t next_sequential_ = UINT64_MAX;  // the page a front-to-back read asks for next
  // In an open Change: what the change altered, to put back if it is taken
  // back. A write stores only the bytes that differ from what the page holds,
  // and the journal keeps just those bytes as they were (in one buffer kept
  // from change to change), so a row's change costs what the row alters, not
  // a copy of every page it touches; each page altered is noted once with
  // whether it was dirty.
  struct Journal {
    // The bytes as they were: bytes[at, at + size). A page altered in the
    // change that leaves the cache before it ends (cut off the file, or
    // written out and evicted) is kept whole as it was when it left.
    struct Undo {
      uint64_t offset;
      size_t at, size;
    };
    struct PageWas {
      uint64_t number;
      bool dirty;
    };
    std::vector<Undo> undo;
    std::vector<PageWas> pages;
    std::string bytes;
    uint64_t size_before = 0;
    uint64_t mark = 0;  // this change's number for Page::noted
    bool open = false;
    bool wrote_out = false;  // pages reached the file during the change
  };
  Journal journal_;
  // Notes in the journal what the page held and whether it was dirty.
  void NoteBefore(uint64_t number, Page& page, size_t from, size_t size);
  void OpenJournal();
  // Before the file is cut to `size`: what goes, for a change taken back.
  void NoteCut(uint64_t size);
  void CloseJournal();
  uint64_t generation_ = 0;
  uint64_t restorations_ = 0;
  HeaderKeeper* keeper_ = nullptr;
  size_t keeper_bytes_ = 0;
  void Changed();
  void RollBack();
  // The page `number`, read from the file when the cache lacks it.
  Page& Load(uint64_t number);
  // Reads the pages [first, first + count) from the file into the cache.
  void Fill(uint64_t first, uint64_t count);
  void MakeDirty(uint64_t number, Page& page);
  // A page turned clean joins the recency list as the most recently used
  // one, or as the next to leave when `cold`.
  void MakeClean(uint64_t number, Page& page, bool cold = false);
  void Drop(std::map<uint64_t, Page>::iterator it);
  void DropAll();
  // Evicts clean pages, least recently used first, while the cache is over
  // its budget.
  static void EvictClean();
  // Evicts clean pages over the budget and, unless a Change is still open,
  // writes out the dirtiest file when dirty pages pass their bound.
  static void KeepBounds(bool in_change);

  friend void FlushAllFiles();
  friend void DiscardAllHeldWrites();
};

// Writes the dirty pages of every file of the process (see above).
void FlushAllFiles();

// Forgets every cached page of every file of the process, so that no dirty
// one ever reaches its file: for a run that puts the files back as they were
// (and may write them by other means next).
void DiscardAllHeldWrites();

}  // namespace lumo
