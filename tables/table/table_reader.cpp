#include "tables/table/table_reader.h"

#include <algorithm>

#include "platform/file_names.h"
#include "tables/storage/block_file.h"
#include "tables/storage/block_head.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"

namespace lumo {

TableReader::TableReader(const std::filesystem::path& path)
    : path_(FileAsOnDisk(path)), name_(PathToUtf8(path_)) {
  std::shared_ptr<SharedFile> shared;
  try {
    shared = SharedFile::Open(path_, SharedFile::Access::kRead);
  } catch (const TableError& e) {
    // The system's reason follows the file layer's own words.
    throw FileError(name_, e.kind(), "cannot open the table", e.cause());
  }
  file_ = TableFile::Of(std::move(shared), name_);
  const TableHeader& h = file_->header();
  if (!IsTableLayout(h.file_type)) throw DamagedError(name_, "is an index tree, not a table");
  if (h.IsEncrypted())
    throw TableError(name_, "table is password protected", ErrorKind::kPasswordProtected);

  size_t at = 0;
  for (const FieldDesc& f : h.fields) {
    offsets_.push_back(at);
    at += size_t(f.StoredSize());
  }
}

TableReader::~TableReader() = default;

void TableReader::Rewind() {
  chain_.reset();
  current_block_ = next_block_ = 0;
  records_in_block_ = 0;
  index_in_block_ = -1;
  records_seen_ = 0;
  started_ = finished_ = false;
}

void TableReader::TakeBlock(uint16_t b) {
  current_block_ = b;
  std::optional<BlockHead> head = DecodeBlockHead(block_, file_->header().record_size);
  if (!head) throw BadRowCount(name_, b, block_);
  next_block_ = head->next;
  records_in_block_ = head->rows;
}

bool TableReader::Seek(uint16_t block, int slot) {
  started_ = finished_ = true;
  chain_.reset();
  if (block != current_block_ || records_in_block_ == 0) ReadHead(block, slot);
  if (slot < 0 || slot >= records_in_block_) {
    index_in_block_ = -1;
    return false;
  }
  const uint32_t rsz = file_->header().record_size;
  const size_t need = kBlockHeadSize + size_t(slot + 1) * rsz;
  if (!whole_block_ && need > loaded_) {
    // The rows up to this one, and on to the end of its page (a search of
    // the block for a row reads on from there): a walk by an index reaches a
    // block for a row, and what lies past that row's page is left unread.
    BlockFile& blocks = file_->blocks();
    const uint64_t start = blocks.BlockOffset(block);
    const uint64_t page = SharedFile::kPageBytes;
    const uint64_t page_end = (start + need + page - 1) / page * page;
    const size_t until = size_t(
        std::min<uint64_t>(page_end - start, kBlockHeadSize + uint64_t(records_in_block_) * rsz));
    blocks.ReadAt(start + loaded_, block_.data() + loaded_, until - loaded_);
    loaded_ = until;
  }
  index_in_block_ = slot;
  return true;
}

void TableReader::ReadHead(uint16_t b, int slot) {
  BlockFile& blocks = file_->blocks();
  const uint16_t in_file = blocks.BlocksInFile();
  if (b == 0 || b > in_file)
    throw DamagedError(name_, "index points to block " + std::to_string(b) +
                                  ", past the end of the file (" + std::to_string(in_file) +
                                  " blocks)");
  // Until the block has been checked there is no current record.
  records_in_block_ = 0;
  index_in_block_ = -1;
  block_.resize(blocks.block_size());
  // The pages from the head to the row asked for, in one read when they are
  // missing (a block may span pages; those after the row wait until needed).
  const uint64_t upto =
      kBlockHeadSize + uint64_t(std::max(slot, 0) + 1) * file_->header().record_size;
  blocks.file().Fetch(blocks.BlockOffset(b), size_t(std::min<uint64_t>(upto, blocks.block_size())));
  blocks.ReadAt(blocks.BlockOffset(b), block_.data(), kBlockHeadSize);
  whole_block_ = false;
  loaded_ = kBlockHeadSize;
  TakeBlock(b);
}

bool TableReader::Next() {
  if (finished_) return false;
  const TableHeader& h = file_->header();
  if (!started_) {
    started_ = true;
    chain_.emplace(file_->blocks(), h.first_block);
  }
  while (true) {
    if (current_block_ != 0 && index_in_block_ + 1 < records_in_block_) {
      ++index_in_block_;
      ++records_seen_;
      if (records_seen_ > h.num_records)
        throw DamagedError(name_, "the blocks hold more records than the header's " +
                                      std::to_string(h.num_records));
      return true;
    }
    // Until the next block has been checked there is no current record.
    records_in_block_ = 0;
    index_in_block_ = -1;
    if (!chain_->Next()) break;
    block_.swap(chain_->raw());  // the chain has taken its link from it
    whole_block_ = true;
    TakeBlock(chain_->block());
  }
  chain_.reset();
  current_block_ = 0;
  finished_ = true;
  if (records_seen_ != h.num_records)
    throw DamagedError(name_, "the blocks hold " + std::to_string(records_seen_) +
                                  " records but the header says " + std::to_string(h.num_records));
  return false;
}

std::span<const uint8_t> TableReader::record() const {
  if (current_block_ == 0 || index_in_block_ < 0) throw TableError(name_, "no current record");
  const uint32_t rsz = file_->header().record_size;
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block_.data()) + kBlockHeadSize +
                                      size_t(index_in_block_) * rsz,
                                  rsz);
}

BlobRef TableReader::blob_ref(size_t i) const {
  const FieldDesc& f = header().fields.at(i);
  if (!IsBlobType(f.type)) throw TableError(name_, "field " + f.name + " is not a blob field");
  return DecodeBlobRef(f, record().data() + offsets_[i]);
}

BlobFile& TableReader::Blobs() {
  if (!blobs_) {
    const std::filesystem::path found = FindFamily(path_).blob;
    if (found.empty()) {
      std::filesystem::path mb_name = path_.filename();
      mb_name.replace_extension(".MB");
      throw TableError(name_, "the blob file " + PathToUtf8(mb_name) + " is missing",
                       ErrorKind::kBlobMissing);
    }
    blobs_ = std::make_unique<BlobFile>(found);
  }
  return *blobs_;
}

Value TableReader::field(size_t i) {
  const FieldDesc& f = header().fields.at(i);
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
