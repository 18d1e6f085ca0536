#include "tables/block_file.h"

#include <cstring>

#include "tables/bytes.h"
#include "tables/error.h"

namespace lumo::px {

namespace fs = std::filesystem;

BlockFile::BlockFile(const fs::path& path) : path_(path), name_(path.string()) {
  f_.open(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f_) throw TableError(name_, "cannot be opened for writing");
}

void BlockFile::Create(const fs::path& path, std::string_view header) {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) throw TableError(path.string(), "cannot be created");
  out.write(header.data(), std::streamsize(header.size()));
  out.flush();
  if (!out) throw TableError(path.string(), "write failed");
}

uint64_t BlockFile::Size() {
  f_.clear();
  f_.seekg(0, std::ios::end);
  auto end = f_.tellg();
  if (end < 0) throw TableError(name_, "cannot find the file size");
  return uint64_t(end);
}

std::string BlockFile::ReadAt(uint64_t offset, size_t n) {
  std::string out(n, '\0');
  f_.clear();
  f_.seekg(std::streamoff(offset));
  f_.read(out.data(), std::streamsize(n));
  if (size_t(f_.gcount()) != n)
    throw TableError(name_, "ends early: " + std::to_string(n) + " bytes at offset " +
                                std::to_string(offset) + " are missing");
  return out;
}

void BlockFile::WriteAt(uint64_t offset, std::string_view data) {
  f_.clear();
  f_.seekp(std::streamoff(offset));
  f_.write(data.data(), std::streamsize(data.size()));
  if (!f_) throw TableError(name_, "write failed at offset " + std::to_string(offset));
}

void BlockFile::Truncate(uint64_t size) {
  f_.flush();
  f_.close();
  std::error_code ec;
  fs::resize_file(path_, size, ec);
  f_.open(path_, std::ios::in | std::ios::out | std::ios::binary);
  if (ec || !f_) throw TableError(name_, "cannot be shortened");
}

void BlockFile::Flush() {
  f_.flush();
  if (!f_) throw TableError(name_, "write failed");
}

std::string BlockFile::ReadBlock(uint16_t n) {
  if (n == 0) throw TableError(name_, "reference to block 0");
  return ReadAt(header_size_ + uint64_t(n - 1) * block_size_, block_size_);
}

void BlockFile::WriteBlock(uint16_t n, std::string_view block) {
  if (n == 0) throw TableError(name_, "write to block 0");
  WriteAt(header_size_ + uint64_t(n - 1) * block_size_, block);
}

Block DecodeBlock(std::string_view raw, uint16_t number, uint32_t record_size,
                  const std::string& file) {
  Block b;
  b.number = number;
  b.next = Le16(raw, 0);
  b.prev = Le16(raw, 2);
  int add = int16_t(Le16(raw, 4));
  int bytes = add + int(record_size);
  if (bytes < 0 || bytes % int(record_size) != 0 || 6 + size_t(bytes) > raw.size())
    throw TableError(file, "block " + std::to_string(number) + " has a bad row count");
  b.rows.assign(raw.substr(6, size_t(bytes)));
  return b;
}

std::string EncodeBlock(const Block& b, uint32_t block_size, uint32_t record_size) {
  std::string raw(block_size, '\0');
  PutLe16(raw, 0, b.next);
  PutLe16(raw, 2, b.prev);
  PutLe16(raw, 4, uint16_t(int16_t(int(b.rows.size()) - int(record_size))));
  std::memcpy(&raw[6], b.rows.data(), b.rows.size());
  return raw;
}

}  // namespace lumo::px
