#include "tables/table/table_reader.h"

#include <algorithm>

#include "tables/storage/block_file.h"
#include "tables/storage/error.h"
#include "tables/storage/file_lookup.h"
#include "tables/table/family.h"

namespace lumo {

namespace {

std::string PathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

constexpr size_t kBlockHeader = 6;

}  // namespace

TableReader::TableReader(const std::filesystem::path& path)
    : path_(FileAsOnDisk(path)), name_(PathText(path_)) {
  try {
    file_ = SharedFile::Open(path_, SharedFile::Access::kRead);
  } catch (const TableError& e) {
    // The system's reason follows the file layer's own words.
    throw FileError(name_, e.kind(), "cannot open the table", e.cause());
  }
  file_size_ = file_->Size();

  // The header is at most 64 KiB; read what the file has of it, and no more
  // than the header size it gives (handles reopen tables often).
  size_t want = size_t(std::min<uint64_t>(file_size_, 0x10000));
  if (file_size_ >= 4) {
    uint8_t start[4];
    ReadAt(0, start, sizeof start);
    want = std::min<size_t>(want, std::max<size_t>(GetLe16(start + 2), 0x78));
  }
  std::vector<uint8_t> head(want);
  ReadAt(0, head.data(), head.size());
  header_ = ParseTableHeader(name_, head);
  if (!IsTableLayout(header_.file_type)) throw DamagedError(name_, "is an index tree, not a table");
  if (header_.IsEncrypted())
    throw TableError(name_, "table is password protected", ErrorKind::kPasswordProtected);

  size_t at = 0;
  for (const FieldDesc& f : header_.fields) {
    offsets_.push_back(at);
    at += size_t(f.StoredSize());
  }
  physical_blocks_ = uint32_t(
      std::min<uint64_t>((file_size_ - header_.header_size) / header_.BlockSize(), 0xFFFF));
  block_.resize(header_.BlockSize());
  visited_.assign(size_t(physical_blocks_) + 1, false);
}

TableReader::~TableReader() = default;

void TableReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset > file_size_ || n > file_size_ - offset)
    throw DamagedError(name_, "read past the end of the file at offset " + std::to_string(offset));
  file_->ReadAt(offset, buf, n);
}

void TableReader::Rewind() {
  std::fill(visited_.begin(), visited_.end(), false);
  current_block_ = next_block_ = 0;
  records_in_block_ = 0;
  index_in_block_ = -1;
  records_seen_ = 0;
  started_ = finished_ = false;
}

void TableReader::LoadBlock(uint16_t b) {
  const std::string where = "block " + std::to_string(b);
  if (b == 0 || b > physical_blocks_)
    throw DamagedError(name_, "block chain points to " + where + ", past the end of the file (" +
                                  std::to_string(physical_blocks_) + " blocks)");
  if (visited_[b]) throw DamagedError(name_, "block chain loops back to " + where);
  visited_[b] = true;
  ReadBlock(b);
}

void TableReader::ReadBlock(uint16_t b) {
  if (b == 0 || b > physical_blocks_)
    throw DamagedError(name_, "index points to block " + std::to_string(b) +
                                  ", past the end of the file (" +
                                  std::to_string(physical_blocks_) + " blocks)");
  // Until the block has been checked there is no current record.
  records_in_block_ = 0;
  index_in_block_ = -1;
  ReadAt(header_.header_size + uint64_t(b - 1) * header_.BlockSize(), block_.data(), block_.size());
  current_block_ = b;
  std::optional<BlockHead> head =
      DecodeBlockHead(std::string_view(reinterpret_cast<const char*>(block_.data()), block_.size()),
                      header_.record_size);
  if (!head)
    throw DamagedError(name_, "block " + std::to_string(b) + " has an impossible record count (" +
                                  std::to_string(int16_t(GetLe16(&block_[4]))) +
                                  " bytes past the first record)");
  next_block_ = head->next;
  records_in_block_ = head->rows;
}

bool TableReader::Seek(uint16_t block, int slot) {
  started_ = finished_ = true;
  if (block != current_block_ || records_in_block_ == 0) ReadBlock(block);
  if (slot < 0 || slot >= records_in_block_) {
    index_in_block_ = -1;
    return false;
  }
  index_in_block_ = slot;
  return true;
}

bool TableReader::Next() {
  if (finished_) return false;
  if (!started_) {
    started_ = true;
    if (header_.first_block != 0) LoadBlock(header_.first_block);
  }
  while (current_block_ != 0) {
    if (index_in_block_ + 1 < records_in_block_) {
      ++index_in_block_;
      ++records_seen_;
      if (records_seen_ > header_.num_records)
        throw DamagedError(name_, "the blocks hold more records than the header's " +
                                      std::to_string(header_.num_records));
      return true;
    }
    if (next_block_ == 0) break;
    LoadBlock(next_block_);
  }
  current_block_ = 0;
  finished_ = true;
  if (records_seen_ != header_.num_records)
    throw DamagedError(name_, "the blocks hold " + std::to_string(records_seen_) +
                                  " records but the header says " +
                                  std::to_string(header_.num_records));
  return false;
}

std::span<const uint8_t> TableReader::record() const {
  if (current_block_ == 0 || index_in_block_ < 0) throw TableError(name_, "no current record");
  return std::span<const uint8_t>(
      block_.data() + kBlockHeader + size_t(index_in_block_) * header_.record_size,
      header_.record_size);
}

BlobRef TableReader::blob_ref(size_t i) const {
  const FieldDesc& f = header_.fields.at(i);
  if (!IsBlobType(f.type)) throw TableError(name_, "field " + f.name + " is not a blob field");
  return DecodeBlobRef(f, record().data() + offsets_[i]);
}

BlobFile& TableReader::Blobs() {
  if (!blobs_) {
    const std::filesystem::path found = FindFamily(path_).blob;
    if (found.empty()) {
      std::filesystem::path mb_name = path_.filename();
      mb_name.replace_extension(".MB");
      throw TableError(name_, "the blob file " + PathText(mb_name) + " is missing",
                       ErrorKind::kBlobMissing);
    }
    blobs_ = std::make_unique<BlobFile>(found);
  }
  return *blobs_;
}

Value TableReader::field(size_t i) {
  const FieldDesc& f = header_.fields.at(i);
  const uint8_t* p = record().data() + offsets_[i];
  if (!IsBlobType(f.type)) return DecodeField(f, p);
  if (IsBlankBytes(p, size_t(f.StoredSize()))) return Value();
  BlobRef ref = DecodeBlobRef(f, p);
  if (ref.length == 0) return Value();  // an empty memo is blank
  if (ref.IsInline()) {
    if (ref.length > ref.leader.size())
      throw DamagedError(name_, "field " + f.name + ": " + std::to_string(ref.length) +
                                    "-byte value has no blob address");
    return Value::String(ref.leader.substr(0, ref.length));
  }
  return Value::String(Blobs().Read(ref, f.type));
}

}  // namespace lumo
