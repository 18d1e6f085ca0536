/*
 * Maps block numbers to file offsets and moves blocks, headers and links through a SharedFile,
 * with a small least-recently-used set of kept blocks. SetGeometry must come before the block
 * calls, since offsets depend on it. Lookups of kept blocks and writes first compare the file's
 * generation with seen_ and drop the kept blocks if it differs; a write then updates the kept
 * copies and records the new generation. BlockChain walks next links on top of this, and
 * DecodeBlock and EncodeBlock convert between raw bytes and Block.
 */
#include "tables/storage/block_file.h"

#include <cstring>

#include "platform/files.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

BlockFile::BlockFile(const fs::path& path, SharedFile::Access access)
    : BlockFile(SharedFile::Open(path, access)) {}

// file_ is declared before seen_, so it is set by the time its generation is read; the parameter
// has been moved from by then.
BlockFile::BlockFile(std::shared_ptr<SharedFile> file)
    : file_(std::move(file)), seen_(file_->Generation()) {}

void BlockFile::Create(const fs::path& path, std::string_view header) {
  // Only the header: a new file counts no block, so no block can be missing.
  platform::File::Create(path, platform::File::Creation::kReplace).WriteAt(0, header);
}

std::string BlockFile::ReadAt(uint64_t offset, size_t n) {
  std::string out(n, '\0');
  file_->ReadAt(offset, out.data(), n);
  return out;
}

void BlockFile::ReadAt(uint64_t offset, void* out, size_t n) { file_->ReadAt(offset, out, n); }

void BlockFile::WriteAt(uint64_t offset, std::string_view data) {
  // Must precede the write: recording the new generation below would otherwise hide an earlier
  // outside change and leave stale blocks in use.
  Check();
  file_->WriteAt(offset, data);
  // A kept block the bytes fall into takes them too.
  const uint64_t end = offset + data.size();
  for (Slot& s : slots_) {
    const uint64_t at = Offset(s.block);
    if (at >= end || at + s.raw.size() <= offset) continue;
    // Only the overlap is copied: 300 bytes written at 6000 over a kept block spanning 4096 to
    // 6144 put 144 bytes at position 1904.
    const uint64_t from = std::max(at, offset), to = std::min(end, at + s.raw.size());
    std::memcpy(s.raw.data() + (from - at), data.data() + (from - offset), size_t(to - from));
  }
  seen_ = file_->Generation();
}

void BlockFile::WriteHeader(std::string_view bytes) {
  // Pages put back may have taken what was last written.
  if (bytes == last_header_ && header_restorations_ == file_->Restorations()) return;
  WriteAt(0, bytes);
  // Recorded after the write returns, so a write that throws is not taken as done.
  last_header_.assign(bytes);
  header_restorations_ = file_->Restorations();
}

void BlockFile::Truncate(uint64_t size) {
  slots_.clear();
  file_->Truncate(size);
  seen_ = file_->Generation();
}

uint16_t BlockFile::BlocksInFile() {
  const uint64_t size = file_->Size();
  // Keeps the division from a zero divisor and the unsigned subtraction from wrapping.
  if (block_size_ == 0 || size < header_size_) return 0;
  return uint16_t(std::min<uint64_t>((size - header_size_) / block_size_, 0xFFFF));
}

std::string BlockFile::ReadBlock(uint16_t n) {
  std::string out;
  ReadBlock(n, out);
  return out;
}

// A miss is not kept, so a long walk does not push out the blocks CachedBlock holds.
void BlockFile::ReadBlock(uint16_t n, std::string& out) {
  if (n == 0) throw DamagedError(name(), "reference to block 0");
  if (std::string* kept = Kept(n)) {
    out = *kept;
    return;
  }
  out.resize(block_size_);
  file_->ReadAt(Offset(n), out.data(), block_size_);
}

void BlockFile::Passed(uint16_t n) { file_->Passed(Offset(n), block_size_); }

const std::string& BlockFile::CachedBlock(uint16_t n) {
  if (n == 0) throw DamagedError(name(), "reference to block 0");
  if (std::string* kept = Kept(n)) return *kept;
  std::string raw(block_size_, '\0');
  file_->ReadAt(Offset(n), raw.data(), block_size_);
  return Keep(n, std::move(raw));
}

void BlockFile::WriteBlock(uint16_t n, std::string block) {
  if (n == 0) throw TableError(name(), "write to block 0");
  Check();
  file_->WriteAt(Offset(n), block);
  seen_ = file_->Generation();
  for (Slot& s : slots_) {
    if (s.block == n) {
      s.raw = std::move(block);
      return;
    }
  }
  if (capacity_ > 0) Keep(n, std::move(block));
}

void BlockFile::SetLink(uint16_t n, size_t at, uint16_t value) {
  if (n == 0 || n > BlocksInFile())
    throw DamagedError(name(), "link to block " + std::to_string(n) + ", outside the file");
  // Goes through WriteAt so that a kept copy of the block gets the new link too.
  std::string word(2, '\0');
  PutLe16(word, 0, value);
  WriteAt(Offset(n) + at, word);
}

// The row goes in before the count, so a row write that throws leaves the head counting the old
// rows. With rows = 3 the row lands at index 3 and the head then counts 4.
void BlockFile::AppendRow(uint16_t n, int rows, std::string_view row, uint32_t record_size) {
  const uint64_t start = Offset(n);
  WriteAt(start + BlockRowAt(uint64_t(rows), record_size), row);
  std::string word(2, '\0');
  PutLe16(word, 0, LastRowWord(rows + 1, record_size));
  WriteAt(start + kBlockLastRowAt, word);
}

void BlockFile::Check() {
  if (file_->Generation() == seen_) return;
  slots_.clear();
  seen_ = file_->Generation();
}

std::string* BlockFile::Kept(uint16_t n) {
  Check();
  for (Slot& s : slots_) {
    if (s.block == n) {
      s.used = ++clock_;
      return &s.raw;
    }
  }
  return nullptr;
}

std::string& BlockFile::Keep(uint16_t n, std::string raw) {
  Slot* slot = nullptr;
  for (Slot& s : slots_)
    if (s.block == n) slot = &s;
  // At least one slot is allowed even with capacity_ 0, because CachedBlock returns a reference
  // into it.
  if (!slot && slots_.size() < std::max<size_t>(capacity_, 1)) slot = &slots_.emplace_back();
  if (!slot) {
    // The least recently used one makes room.
    slot = &slots_.front();
    for (Slot& s : slots_)
      if (s.used < slot->used) slot = &s;
  }
  slot->block = n;
  slot->used = ++clock_;
  slot->raw = std::move(raw);
  return slot->raw;
}

// ---------------------------------------------------------------- BlockChain

BlockChain::BlockChain(BlockFile& file, uint16_t first, uint16_t limit)
    : file_(file), limit_(limit), next_(first) {}

bool BlockChain::Next() {
  if (next_ == 0) return false;
  const uint16_t n = next_;
  // Without a limit the file is measured at each step, so blocks added during the walk count.
  const uint16_t blocks = limit_ != 0 ? limit_ : file_.BlocksInFile();
  if (n > blocks)
    throw DamagedError(file_.name(), "block chain points to block " + std::to_string(n) +
                                         ", past the end of the file (" + std::to_string(blocks) +
                                         " blocks)");
  if (visited_.size() <= n) visited_.resize(size_t(std::max<uint16_t>(blocks, n)) + 1, false);
  if (visited_[n])
    throw DamagedError(file_.name(), "block chain loops back to block " + std::to_string(n));
  visited_[n] = true;
  if (block_ != 0) file_.Passed(block_);
  file_.ReadBlock(n, raw_);
  block_ = n;
  ++count_;
  // Taken now, so later edits to raw() do not change where the walk goes.
  next_ = Le16(raw_, kBlockNextAt);
  return true;
}

DamagedError BadRowCount(const std::string& file, uint16_t number, std::string_view raw) {
  std::string reason = "block " + std::to_string(number) + " has a bad row count";
  // Shown as signed, so a stored 0xFFCE reads as -50; a block shorter than its head gets no
  // figure.
  if (raw.size() >= kBlockHeadSize)
    reason +=
        " (" + std::to_string(int16_t(Le16(raw, kBlockLastRowAt))) + " bytes past the first row)";
  return DamagedError(file, std::move(reason));
}

Block DecodeBlock(std::string_view raw, uint16_t number, uint32_t record_size,
                  const std::string& file) {
  Block b;
  DecodeBlock(raw, number, record_size, file, b);
  return b;
}

void DecodeBlock(std::string_view raw, uint16_t number, uint32_t record_size,
                 const std::string& file, Block& out) {
  std::optional<BlockHead> head = DecodeBlockHead(raw, record_size);
  // Thrown before out is touched, so a bad block leaves its old contents.
  if (!head) throw BadRowCount(file, number, raw);
  out.number = number;
  out.next = head->next;
  out.prev = head->prev;
  out.rows.assign(raw.substr(kBlockHeadSize, size_t(head->rows) * record_size));
}

// The block's number is not stored, and bytes after the rows come out as zeros whatever was read
// there. The rows must fit the block, since resize would cut the excess.
std::string EncodeBlock(const Block& b, uint32_t block_size, uint32_t record_size) {
  // Built in one pass: head, rows, then zeros for the unused rest only.
  std::string raw;
  raw.reserve(block_size);
  AppendBlockHead(raw, {b.next, b.prev, b.Count(record_size)}, record_size);
  raw.append(b.rows);
  raw.resize(block_size, '\0');
  return raw;
}

}  // namespace lumo
