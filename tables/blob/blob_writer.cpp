/*
 * Stores and frees values in a blob file and shares one writer among its users. Write first calls
 * Current, which rereads the header when the kept copy may be out of date, then puts a short value
 * into a slot of the block being filled and a longer one into its own block at the end of the
 * file. Free only changes a marker byte in place. Open finds writers through a map of weak
 * pointers, so the map itself keeps no writer alive.
 */
#include "tables/blob/blob_writer.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kUnit = kMbUnit;
// Rounds the end of the slot table up to a whole chunk: (12 + 320 + 15) / 16 = 21, which is offset
// 336.
constexpr int kFirstDataChunk = int((kMbSlotTable + 5 * kMbSlots + 15) / 16);  // 21
constexpr int kChunksPerBlock = int(kUnit / 16);
// 2048 bytes take 128 chunks. A new block has 256 - 21 = 235 free, so a small value fits there and
// its chunk count fits the entry's one byte.
constexpr size_t kSmallLimit = 2048;

std::string EmptyHeader() {
  std::string h(kUnit, '\0');
  h[0] = char(kMbHeaderBlock);
  PutLe16(h, 1, 1);
  PutLe16(h, 3, 1);
  const unsigned char constant[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
  for (int i = 0; i < 6; ++i) h[size_t(5 + i)] = char(constant[i]);
  PutLe16(h, 0x0B, 0x1000);
  PutLe16(h, 0x0D, 0x1000);
  h[0x10] = 0x10;
  PutLe16(h, 0x11, kMbSlots);
  PutLe16(h, 0x13, 0x0800);
  PutLe16(h, 0x29, 0x02A1);
  return h;
}

uint8_t* SlotEntry(std::string& block, int i) {
  return reinterpret_cast<uint8_t*>(block.data()) + kMbSlotTable + 5 * size_t(i);
}
MbSlot SlotAt(std::string_view block, int i) {
  return MbSlot::Decode(Bytes(block, kMbSlotTable + 5 * size_t(i)));
}

// Next free chunk of a type-3 block: just past the highest data in use.
int NextChunk(std::string_view block) {
  // An empty block gives 21. Space freed below the highest value in use is not found again this
  // way; only freeing the topmost value lowers the result.
  int next = kFirstDataChunk;
  for (int i = 0; i < kMbSlots; ++i) {
    const MbSlot e = SlotAt(block, i);
    if (e.start != 0) next = std::max(next, e.start + e.chunks);
  }
  return next;
}

int FreeSlot(std::string_view block) {
  for (int i = kMbSlots - 1; i >= 0; --i)
    if (SlotAt(block, i).start == 0) return i;
  return -1;
}

}  // namespace

void BlobWriter::CreateEmpty(const fs::path& path) { BlockFile::Create(path, EmptyHeader()); }

namespace {

// Every BlobWriter of the process, by the shared handle of its file.
struct BlobWriters {
  std::mutex mutex;
  std::map<const SharedFile*, std::weak_ptr<BlobWriter>> files;
};

BlobWriters& Writers() {
  // Never deleted, because a writer destroyed during program exit still locks this mutex in its
  // destructor.
  static auto* writers = new BlobWriters;  // outlives every writer
  return *writers;
}

}  // namespace

std::shared_ptr<BlobWriter> BlobWriter::Open(const fs::path& path) {
  if (platform::TypeOf(path) == platform::EntryType::kMissing) CreateEmpty(path);
  std::shared_ptr<SharedFile> file = SharedFile::Open(path, SharedFile::Access::kReadWrite);
  BlobWriters& w = Writers();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.files.find(file.get());
    if (it != w.files.end()) {
      if (std::shared_ptr<BlobWriter> open = it->second.lock()) return open;
    }
  }
  // Taken now because the move on the next line leaves `file` empty.
  const SharedFile* key = file.get();
  std::shared_ptr<BlobWriter> fresh(new BlobWriter(std::move(file)));
  // Called without the map's lock: if it throws, `fresh` is destroyed, and its destructor takes
  // that same mutex.
  fresh->Current();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.files[key] = fresh;
  return fresh;
}

BlobWriter::BlobWriter(std::shared_ptr<SharedFile> file)
    : file_(std::make_unique<BlockFile>(std::move(file))) {}

BlobWriter::~BlobWriter() {
  BlobWriters& w = Writers();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.files.find(&file_->file());
  // By now this writer's own weak pointer has expired. An entry that is still live belongs to
  // another writer of the same handle and must stay.
  if (it != w.files.end() && it->second.expired()) w.files.erase(it);
}

void BlobWriter::Current() {
  if (!stale_ && restorations_ == file_->file().Restorations()) return;
  // Read before the header, so that pages put back during the reads below leave an older count
  // here and cause another reading next time.
  const uint64_t restorations = file_->file().Restorations();
  std::string header = file_->ReadAt(0, kUnit);
  if (header[0] != char(kMbHeaderBlock))
    throw DamagedError(file_->name(), "not a blob file (bad header block)");
  header_ = std::move(header);
  mod_ = Le16(header_, 3);
  if (mod_ == 0) mod_ = 1;
  current_sub_ = 0;
  uint32_t rec = Le32(header_, 0x38);
  // The low byte is the kind and the rest the block's offset: 0x1002 means a type-3 block at 4096.
  // The block must lie wholly inside the file, and its type byte is checked too before it is used
  // for filling.
  if ((rec & 0xFF) == 2 && (rec & ~0xFFu) != 0 && (rec & ~0xFFu) + kUnit <= EndOfFile()) {
    std::string b = file_->ReadAt(rec & ~0xFFu, 3);
    if (b[0] == char(kMbSlotBlock)) current_sub_ = rec & ~0xFFu;
  }
  restorations_ = restorations;
  // Cleared last, so a failed read leaves the writer stale and the next call tries again.
  stale_ = false;
}

uint64_t BlobWriter::EndOfFile() {
  uint64_t size = file_->Size();
  // The last block may be unpadded, and a new one must start on a unit boundary: a size of 5000
  // gives 8192.
  return (size + kUnit - 1) / kUnit * kUnit;
}

BlobWriter::Stored BlobWriter::Write(std::string_view value) {
  Current();
  if (value.empty())
    throw TableError(file_->name(), "empty values are not stored in the blob file");
  return value.size() <= kSmallLimit ? WriteSmall(value) : WriteLarge(value);
}

BlobWriter::Stored BlobWriter::WriteLarge(std::string_view value) {
  if (value.size() > 0x7FFFFFF0u) throw TableError(file_->name(), "value too large");
  // A value of 5000 bytes needs 5009 with its head, so 2 units, and the tail written below is 8192
  // - 5009 = 3183 zero bytes.
  uint64_t units = (kMbSingleHead + value.size() + kUnit - 1) / kUnit;
  if (units > 0xFFFF) throw TableError(file_->name(), "value too large");
  uint64_t at = EndOfFile();
  // An address keeps the block's offset in its upper 24 bits, so a block beyond that range could
  // not be named by a record.
  if (at > 0xFFFFFF00u) throw TableError(file_->name(), "blob file is full", ErrorKind::kFull);
  std::string head(kMbSingleHead, '\0');
  head[0] = char(kMbSingleBlock);
  PutLe16(head, 1, uint16_t(units));
  PutLe32(head, 3, uint32_t(value.size()));
  PutLe16(head, 7, mod_);
  file_->WriteAt(at, head);
  file_->WriteAt(at + kMbSingleHead, value);
  size_t tail = size_t(units * kUnit - kMbSingleHead - value.size());
  if (tail) file_->WriteAt(at + kMbSingleHead + value.size(), std::string(tail, '\0'));
  return {uint32_t(at) | 0xFF, mod_};
}

BlobWriter::Stored BlobWriter::WriteSmall(std::string_view value) {
  int chunks = int((value.size() + 15) / 16);
  std::string block;
  if (current_sub_ != 0) {
    block = file_->ReadAt(current_sub_, kUnit);
    // The block is given up when it has no free slot or too few chunks after its highest value;
    // the next step then starts a new one at the end of the file.
    if (block[0] != char(kMbSlotBlock) || FreeSlot(block) < 0 ||
        NextChunk(block) + chunks > kChunksPerBlock)
      current_sub_ = 0;
  }
  if (current_sub_ == 0) {
    current_sub_ = EndOfFile();
    if (current_sub_ > 0xFFFFFF00u)
      throw TableError(file_->name(), "blob file is full", ErrorKind::kFull);
    block.assign(kUnit, '\0');
    block[0] = char(kMbSlotBlock);
    PutLe16(block, 1, 1);
  }
  int slot = FreeSlot(block);
  int start = NextChunk(block);
  const int last = int(value.size() % 16);
  // 40 bytes give chunks 3 and last 8. A length that is a multiple of 16 fills its last chunk, so
  // 32 is stored as chunks 2 and last 16, never as last 0.
  MbSlot{uint8_t(start), uint8_t(chunks), mod_, uint8_t(last == 0 ? 16 : last)}.Encode(
      SlotEntry(block, slot));
  std::copy(value.begin(), value.end(), block.begin() + long(start) * 16);
  file_->WriteAt(current_sub_, block);

  // Keep the header's free-space record truthful when it describes this kind
  // of block (or nothing); a record of a free run is left as found.
  uint32_t rec = Le32(header_, 0x38);
  if (rec == 0 || (rec & 0xFF) == 2) {
    int free_chunks = kChunksPerBlock - (start + chunks);
    // After a first value of 3 chunks at chunk 21, 256 - 24 = 232 chunks are recorded as free. A
    // full block clears both words.
    PutLe32(header_, 0x38, free_chunks > 0 ? uint32_t(current_sub_) | 2 : 0);
    PutLe32(header_, 0x3C, free_chunks > 0 ? uint32_t(free_chunks) : 0);
    file_->WriteAt(0x38, std::string_view(header_).substr(0x38, 8));
  }
  return {uint32_t(current_sub_) | uint32_t(slot), mod_};
}

void BlobWriter::Free(uint32_t address) {
  Current();
  uint64_t at = address & ~0xFFu;
  // Offset 0 is the header block, which must never be marked free.
  if (at == 0 || at + kUnit > file_->Size()) return;
  std::string head = file_->ReadAt(at, 3);
  uint32_t slot = address & 0xFF;
  if (slot == 0xFF && head[0] == char(kMbSingleBlock)) {
    head[0] = char(kMbFreeBlock);
    file_->WriteAt(at, head.substr(0, 1));
  } else if (slot < uint32_t(kMbSlots) && head[0] == char(kMbSlotBlock)) {
    // Zeroing the entry's start byte is enough to free the slot; the value's bytes stay where they
    // are.
    file_->WriteAt(at + kMbSlotTable + 5 * slot, std::string(1, '\0'));
  }
}

void BlobWriter::Flush() { file_->Flush(); }

}  // namespace lumo
