/*
 * Opens a blob file for reading and turns a record's reference into the bytes of its value. Read
 * asks Locate for the place, and Locate checks the address, the block type and the stored length
 * before value bytes are fetched. Reads go through ReadAt, which asks for the file's size each
 * time, so values appended after opening can be reached. Damage found in the file is thrown as
 * DamagedError with the file's name.
 */
#include "tables/blob/blob_file.h"

#include "platform/file_names.h"
#include "tables/storage/error.h"

namespace lumo {

namespace {

constexpr size_t kPrefixSize = 8;  // graphic and OLE values

}  // namespace

BlobFile::BlobFile(const std::filesystem::path& path) : name_(PathToUtf8(path)) {
  try {
    file_ = std::make_unique<BlockFile>(path, SharedFile::Access::kRead);
  } catch (const TableError& e) {
    // The system's reason follows the file layer's own words.
    throw FileError(name_, e.kind(), "cannot open the blob file", e.cause());
  }
  // Tested before the first read, so a file that is too short gets this message and not the one
  // from ReadAt.
  if (file_->Size() < kMbUnit) throw DamagedError(name_, "blob file shorter than its header block");
  uint8_t head[3];
  ReadAt(0, head, 3);
  if (head[0] != kMbHeaderBlock) throw DamagedError(name_, "not a blob file (bad header block)");
}

void BlobFile::ReadAt(uint64_t offset, void* buf, size_t n) {
  // The size now: a writer of the process may have added values since.
  const uint64_t size = file_->Size();
  // Comparing n with size - offset avoids the sum offset + n, which could wrap around.
  if (offset > size || n > size - offset)
    throw DamagedError(name_,
                       "read past the end of the blob file at offset " + std::to_string(offset));
  file_->ReadAt(offset, buf, n);
}

std::string BlobFile::ReadBytes(uint64_t offset, size_t n) {
  std::string out(n, '\0');
  if (n) ReadAt(offset, out.data(), n);
  return out;
}

BlobPlace BlobFile::Locate(const BlobRef& ref) {
  const uint64_t block = ref.BlockOffset();
  const std::string where = "blob at " + std::to_string(block) + "/" + std::to_string(ref.Slot());
  uint8_t head[12];
  // The last block may end with its data (unpadded): only what is read must
  // lie inside the file.
  const uint64_t size = file_->Size();
  // Block 0 is the header and holds no values. The 12 bytes read next end just where a type-3
  // block's slot table begins.
  if (block == 0 || block % kMbUnit != 0 || block + sizeof head > size)
    throw DamagedError(name_, where + ": address outside the blob file");
  ReadAt(block, head, sizeof head);

  BlobPlace place;
  uint32_t stored = 0;
  if (ref.Slot() == 0xFF) {
    if (head[0] != kMbSingleBlock)
      throw DamagedError(name_, where + ": points at a block of type " + std::to_string(head[0]));
    stored = GetLe32(head + 3);
    place.mod_number = GetLe16(head + 7);
    // Summed in 64 bits so that a huge stored length cannot wrap. A block of one unit has room for
    // 4096 - 9 = 4087 bytes.
    if (kMbSingleHead + uint64_t(stored) > uint64_t(GetLe16(head + 1)) * kMbUnit)
      throw DamagedError(name_, where + ": value longer than its block");
    place.data_at = block + kMbSingleHead;
  } else {
    if (ref.Slot() >= kMbSlots) throw DamagedError(name_, where + ": slot number out of range");
    if (head[0] != kMbSlotBlock)
      throw DamagedError(name_, where + ": points at a block of type " + std::to_string(head[0]));
    uint8_t e[5];
    ReadAt(block + kMbSlotTable + 5 * size_t(ref.Slot()), e, sizeof e);
    const MbSlot slot = MbSlot::Decode(e);
    if (slot.start == 0) throw DamagedError(name_, where + ": slot is free");
    if (slot.chunks == 0 || slot.last == 0 || slot.last > 16)
      throw DamagedError(name_, where + ": impossible slot entry");
    stored = slot.Length();
    place.mod_number = slot.mod_number;
    place.data_at = block + uint64_t(slot.start) * 16;
    // With start 21, chunks 3 and last 8, the value is 40 bytes long and lies at 336 to 375 of its
    // block.
    if (uint64_t(slot.start) * 16 + stored > kMbUnit)
      throw DamagedError(name_, where + ": value runs past its block");
  }
  if (stored != ref.length)
    throw DamagedError(name_, where + ": the blob file holds " + std::to_string(stored) +
                                  " bytes but the record says " + std::to_string(ref.length));
  if (place.data_at + ref.length > size) throw DamagedError(name_, where + ": runs past the end");
  return place;
}

std::string BlobFile::Read(const BlobRef& ref, FieldType type) {
  // The length has been checked against the file before anything is allocated.
  std::string value = ReadBytes(Locate(ref).data_at, ref.length);
  if ((type == FieldType::kGraphic || type == FieldType::kOle) && value.size() >= kPrefixSize) {
    uint32_t payload = GetLe32(reinterpret_cast<const uint8_t*>(value.data()) + 4);
    // The prefix is cut only when its own length field agrees with what follows: 108 stored bytes
    // with a payload length of 100 come back as 100. Otherwise the value is returned whole.
    if (value[0] == 1 && payload == value.size() - kPrefixSize) value.erase(0, kPrefixSize);
  }
  return value;
}

}  // namespace lumo
