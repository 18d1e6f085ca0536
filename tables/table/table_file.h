// The state of one open table file (.DB, .PX, .Xnn/.XGn, .Ynn/.YGn), once in
// the process and shared by every handle of it: the writers, the readers,
// the index cursor, the checker and the restructure all take it from here.
//
// It holds the file's blocks (tables/storage/block_file.h, over the file's
// shared handle, tables/storage/shared_file.h) and its decoded header, which
// carries the geometry and the block counts and free list that
// tables/format/block_space.h hands blocks out from. A writer changes the
// header here and says so with HeaderChanged after every row; every other
// handle sees the change at once, without reading the file again (a second
// writer finds the first one's rows, a reader the count of the rows in the
// blocks). The header's bytes reach the file's first page only when the
// file is written out or its first bytes are read through it (the state is
// the file's SharedFile::HeaderKeeper), so a row costs no header write; a
// writer whose row fails puts the header's fixed part back as it was
// (TakeBack).
//
// The header is decoded here and nowhere else (ReadTableHeader), from the
// header bytes the file gives, bounded. It is decoded again when pages of
// the file were put back (a row's change taken back:
// SharedFile::Restorations) or a writer whose row failed says so (Forget),
// so that it always describes the pages the file holds.
//
// TableFiles are told apart by the shared handle of their file, that is by
// the file's identity: every spelling of the path reaches the same one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tables/format/format.h"
#include "tables/storage/block_file.h"
#include "tables/storage/shared_file.h"

namespace lumo {

class TableFile : private SharedFile::HeaderKeeper {
 public:
  // The process's state of the table file `path`, decoded when no handle
  // holds it yet; kReadWrite makes the file writable. Throws TableError
  // naming the file (FileError when the system refuses it).
  static std::shared_ptr<TableFile> Open(const std::filesystem::path& path,
                                         SharedFile::Access access);
  // The same over a handle opened already; `name` names the file in errors.
  static std::shared_ptr<TableFile> Of(std::shared_ptr<SharedFile> file, const std::string& name);

  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  const std::string& name() const { return name_; }
  // The header, as the pages of the file now say (decoded again first when
  // they were put back since).
  TableHeader& header() {
    Current();
    return header_;
  }
  BlockFile& blocks() { return blocks_; }

  // Decodes the header again if pages were put back or Forget was called,
  // unless the header is ahead of the pages (HeaderChanged): then it is what
  // holds, and a writer whose row failed has put it back (TakeBack).
  void Current();
  // The header may be ahead of the pages (a change that failed): decode it
  // again at the next use.
  void Forget() {
    stale_ = true;
    pending_ = false;
  }

  // Writes the fixed part of the header (0x00-0x57, and 0x58-0x77 where
  // present) as it is now, counting its blocks at 0x3A too.
  void WriteHeader();
  // The header changed: its fixed part reaches the first page when the file
  // is written out or its first bytes are read.
  void HeaderChanged() { pending_ = true; }

  // Around a row: what the header's fixed part was before it, and whether
  // it was ahead of the pages then; TakeBack, after the row's change was
  // taken back, makes the header what it was.
  struct Before {
    TableHeaderFixed fixed;
    bool pending = false;
  };
  Before Keep() {
    Current();
    return {header_, pending_};
  }
  void TakeBack(const Before& before);

  // What a check of this file, a maintained secondary index, against its
  // table found (IndexFault, tables/check/checker.h): it holds only while
  // the table, this file and its tree are the states it read, with the
  // generations they had (SharedFile::Generation).
  struct IndexVerdict {
    std::weak_ptr<const SharedFile> table, tree;
    uint64_t table_generation = 0, index_generation = 0, tree_generation = 0;
    std::string fault;  // the first finding; empty: the index agrees with its rows
  };
  // The verdict, when the files are still those it was reached on.
  const IndexVerdict* index_verdict(const SharedFile& table, const SharedFile& tree);
  void SetIndexVerdict(IndexVerdict verdict) { index_verdict_ = std::move(verdict); }

 private:
  TableFile(std::shared_ptr<SharedFile> file, const std::string& name);
  void Decode();
  void WriteHeaderOut() override;
  void HeaderDiscarded() override;

  std::string name_;
  BlockFile blocks_;
  TableHeader header_;
  uint64_t restorations_ = 0;  // the file's, when the header was decoded
  bool stale_ = false;
  bool pending_ = false;  // the header is ahead of the first page
  std::optional<IndexVerdict> index_verdict_;
};

// Reads and decodes the header of a table file: the bytes the header takes
// (its size word at 0x02), at most 64 KiB, and never past the file's end.
// TableError naming the file when it is not a sound header.
TableHeader ReadTableHeader(BlockFile& file, const std::string& name);

}  // namespace lumo
