#include "tables/storage/block_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tables/storage/bytes.h"
#include "tables/storage/durability.h"
#include "tables/storage/error.h"
#include "tables/storage/file_faults.h"

namespace lumo {

namespace fs = std::filesystem;

BlockFile::BlockFile(const fs::path& path, SharedFile::Access access)
    : file_(SharedFile::Open(path, access)) {}

void BlockFile::Create(const fs::path& path, std::string_view header) {
  if (std::error_code fault = FileFault(FileOp::kOpen, path))
    throw FileError(path.string(), ErrorKind::kCreate, "cannot be created", fault);
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) {
    throw FileError(path.string(), ErrorKind::kCreate, "cannot be created",
                    std::error_code(errno, std::generic_category()));
  }
  // A new file: its name is a change of its directory.
  FileCreated(path);
  NoteFileWritten(path);
  NoteDirectoryChanged(path.parent_path());
  AfterFileOperation();
  if (std::error_code fault = FileFault(FileOp::kWrite, path))
    throw FileError(path.string(), ErrorKind::kWrite, "write failed", fault);
  // Only the header: a new file counts no block, so no block can be missing.
  while (!header.empty()) {
    const FileWriteCut cut = FileWriteLimit(header.size());
    out.write(header.data(), std::streamsize(cut.bytes));
    header.remove_prefix(cut.bytes);
    if (!header.empty() || cut.then_fail) out.flush();  // a part reaches the file as it is
    if (cut.then_fail)
      throw FileError(path.string(), ErrorKind::kWrite, "write failed", cut.then_fail);
  }
  out.flush();
  if (!out) {
    throw FileError(path.string(), ErrorKind::kWrite, "write failed",
                    std::make_error_code(std::errc::io_error));
  }
  AfterFileOperation();
}

std::string BlockFile::ReadAt(uint64_t offset, size_t n) {
  std::string out(n, '\0');
  file_->ReadAt(offset, out.data(), n);
  return out;
}

void BlockFile::WriteHeader(std::string_view bytes) {
  if (bytes == last_header_) return;
  WriteAt(0, bytes);
  last_header_.assign(bytes);
}

std::string BlockFile::ReadBlock(uint16_t n) {
  if (n == 0) throw DamagedError(name(), "reference to block 0");
  return ReadAt(header_size_ + uint64_t(n - 1) * block_size_, block_size_);
}

void BlockFile::WriteBlock(uint16_t n, std::string_view block) {
  if (n == 0) throw TableError(name(), "write to block 0");
  WriteAt(header_size_ + uint64_t(n - 1) * block_size_, block);
}

std::optional<BlockHead> DecodeBlockHead(std::string_view raw, uint32_t record_size) {
  if (raw.size() < 6 || record_size == 0) return std::nullopt;
  // The third word is the offset of the last row: (rows - 1) * record size.
  const int64_t bytes = int64_t(int16_t(Le16(raw, 4))) + record_size;
  if (bytes < 0 || bytes % record_size != 0 || 6 + uint64_t(bytes) > raw.size())
    return std::nullopt;
  return BlockHead{Le16(raw, 0), Le16(raw, 2), int(bytes / record_size)};
}

Block DecodeBlock(std::string_view raw, uint16_t number, uint32_t record_size,
                  const std::string& file) {
  std::optional<BlockHead> head = DecodeBlockHead(raw, record_size);
  if (!head) throw DamagedError(file, "block " + std::to_string(number) + " has a bad row count");
  Block b;
  b.number = number;
  b.next = head->next;
  b.prev = head->prev;
  b.rows.assign(raw.substr(6, size_t(head->rows) * record_size));
  return b;
}

std::string EncodeBlock(const Block& b, uint32_t block_size, uint32_t record_size) {
  // Built in one pass: head, rows, then zeros for the unused rest only.
  std::string raw;
  raw.reserve(block_size);
  raw.resize(6);
  PutLe16(raw, 0, b.next);
  PutLe16(raw, 2, b.prev);
  PutLe16(raw, 4, uint16_t(int16_t(int(b.rows.size()) - int(record_size))));
  raw.append(b.rows);
  raw.resize(block_size, '\0');
  return raw;
}

}  // namespace lumo
