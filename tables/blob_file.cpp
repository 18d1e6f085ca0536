/*
 * Reads values by reference from a blob file opened for reading only. The constructor notes the
 * file's size and checks the header block. Read then checks the address, block type, slot entry
 * and stored length in turn, and only afterwards allocates and fetches the value. Reads are held
 * to the size noted at opening, so bytes appended later are out of reach for this object.
 */
#include "tables/blob_file.h"

#include "tables/error.h"

namespace lumo {

namespace {

constexpr uint32_t kMbBlock = 4096;
constexpr uint8_t kHeaderBlock = 0;
constexpr uint8_t kSingleBlock = 2;
constexpr uint8_t kSubAllocatedBlock = 3;
constexpr size_t kSlotTable = 12;
constexpr size_t kPrefixSize = 8;  // graphic and OLE values

std::string PathText(const std::filesystem::path& p) {
  // u8string gives UTF-8 in a character type that does not convert to std::string, hence the copy
  // by iterators.
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

BlobFile::BlobFile(const std::filesystem::path& path) : name_(PathText(path)) {
  try {
    file_ = SharedFile::Open(path, SharedFile::Access::kRead);
  } catch (const TableError&) {
    throw TableError(name_, "cannot open the blob file");
  }
  // Must be set before the first ReadAt, which tests against it; while it is 0, a read of even one
  // byte fails.
  size_ = file_->Size();
  if (size_ < kMbBlock) throw TableError(name_, "blob file shorter than its header block");
  uint8_t head[3];
  ReadAt(0, head, 3);
  if (head[0] != kHeaderBlock) throw TableError(name_, "not a blob file (bad header block)");
}

void BlobFile::ReadAt(uint64_t offset, void* buf, size_t n) {
  // Written as a subtraction because offset + n could wrap around and pass the test.
  if (offset > size_ || n > size_ - offset)
    throw TableError(name_,
                     "read past the end of the blob file at offset " + std::to_string(offset));
  file_->ReadAt(offset, buf, n);
}

std::string BlobFile::Read(const BlobRef& ref, FieldType type) {
  const uint64_t block = ref.BlockOffset();
  const std::string where = "blob at " + std::to_string(block) + "/" + std::to_string(ref.Slot());
  uint8_t head[12];
  // The last block may end with its data (unpadded): only what is read must
  // lie inside the file.
  if (block == 0 || block % kMbBlock != 0 || block + sizeof head > size_)
    throw TableError(name_, where + ": address outside the blob file");
  ReadAt(block, head, sizeof head);

  uint64_t data_at = 0;
  if (ref.Slot() == 0xFF) {
    if (head[0] != kSingleBlock)
      throw TableError(name_, where + ": points at a block of type " + std::to_string(head[0]));
    uint32_t stored = GetLe32(head + 3);
    // The record's length must match the block's exactly; a shorter or longer one is refused and
    // not trimmed.
    if (stored != ref.length)
      throw TableError(name_, where + ": block holds " + std::to_string(stored) +
                                  " bytes but the record says " + std::to_string(ref.length));
    uint64_t blocks = GetLe16(head + 1);
    // The 9 bytes of the block's head count too, so a block of one unit holds at most 4087 bytes
    // of value.
    if (9 + uint64_t(stored) > blocks * kMbBlock)
      throw TableError(name_, where + ": value longer than its block");
    data_at = block + 9;
  } else {
    if (ref.Slot() >= 64) throw TableError(name_, where + ": slot number out of range");
    if (head[0] != kSubAllocatedBlock)
      throw TableError(name_, where + ": points at a block of type " + std::to_string(head[0]));
    uint8_t e[5];
    // Entry 63, the last, lies at 12 + 5 * 63 = 327 in the block.
    ReadAt(block + kSlotTable + 5 * size_t(ref.Slot()), e, sizeof e);
    if (e[0] == 0) throw TableError(name_, where + ": slot is free");
    if (e[1] == 0 || e[4] == 0 || e[4] > 16)
      throw TableError(name_, where + ": impossible slot entry");
    // With 3 chunks and 8 bytes in the last, the length is 2 * 16 + 8 = 40. The test above rules
    // out 0 chunks, which would wrap here.
    uint32_t stored = (uint32_t(e[1]) - 1) * 16 + e[4];
    if (stored != ref.length)
      throw TableError(name_, where + ": slot holds " + std::to_string(stored) +
                                  " bytes but the record says " + std::to_string(ref.length));
    uint64_t start = uint64_t(e[0]) * 16;
    if (start + stored > kMbBlock) throw TableError(name_, where + ": value runs past its block");
    data_at = block + start;
  }

  // The length has been checked against the file before anything is allocated.
  if (data_at + ref.length > size_) throw TableError(name_, where + ": runs past the end");
  std::string value(ref.length, '\0');
  if (ref.length) ReadAt(data_at, value.data(), ref.length);
  if ((type == FieldType::kGraphic || type == FieldType::kOle) && value.size() >= kPrefixSize) {
    uint32_t payload = GetLe32(reinterpret_cast<const uint8_t*>(value.data()) + 4);
    // The prefix is removed only when its length field equals the bytes after it; a value that
    // does not fit this pattern is returned unchanged.
    if (value[0] == 1 && payload == value.size() - kPrefixSize) value.erase(0, kPrefixSize);
  }
  return value;
}

}  // namespace lumo
