/*
 * Gives byte-offset access to a file, holding writes in memory until Flush, and converts blocks of
 * rows to and from their stored form. WriteAt keeps its data in a map of runs ordered by offset,
 * Size and ReadAt show the file as if those runs were already written, and Flush sends them out.
 * Opening, raw reads and writes, and shortening have one version for Windows and one for POSIX
 * systems. ReadBlock and WriteBlock turn block numbers, which start at 1, into offsets after the
 * header.
 */
#include "tables/block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tables/bytes.h"
#include "tables/error.h"

namespace lumo::px {

namespace fs = std::filesystem;

namespace {

// Past this many held bytes a write goes to the file at once.
constexpr size_t kMaxHeldBytes = size_t(4) << 20;

}  // namespace

#ifdef _WIN32

BlockFile::BlockFile(const fs::path& path) : path_(path), name_(path.string()) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw TableError(name_, "cannot be opened for writing");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    CloseHandle(h);
    throw TableError(name_, "cannot find the file size");
  }
  handle_ = h;
  file_size_ = uint64_t(size.QuadPart);
}

BlockFile::~BlockFile() {
  // An exception must not leave a destructor. A failed last write is lost silently here, so a
  // caller that has to know calls Flush first.
  try {
    Flush();
  } catch (...) {
  }
  CloseHandle(static_cast<HANDLE>(handle_));
}

void BlockFile::ReadFromFile(uint64_t offset, char* out, size_t n) {
  while (n > 0) {
    // The structure carries the offset, so the read does not depend on the handle's current
    // position.
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    // The call takes a 32-bit count, so a long read goes in pieces of at most 1 GiB.
    DWORD want = DWORD(std::min<size_t>(n, 1u << 30)), got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), out, want, &got, &at) || got == 0)
      throw TableError(name_, "read failed at offset " + std::to_string(offset));
    out += got;
    offset += got;
    n -= got;
  }
}

void BlockFile::WriteToFile(uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30)), put = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), data.data(), want, &put, &at) || put == 0)
      throw TableError(name_, "write failed at offset " + std::to_string(offset));
    offset += put;
    data.remove_prefix(put);
  }
}

void BlockFile::Truncate(uint64_t size) {
  // Held writes go out first; left in the map, those past the new end would make the file grow
  // again later.
  Flush();
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  HANDLE h = static_cast<HANDLE>(handle_);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    throw TableError(name_, "cannot be shortened");
  file_size_ = size;
}

#else

BlockFile::BlockFile(const fs::path& path) : path_(path), name_(path.string()) {
  // Without O_CREAT a missing file is an error; Create is what makes one.
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw TableError(name_, "cannot be opened for writing");
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    ::close(fd_);
    throw TableError(name_, "cannot find the file size");
  }
  file_size_ = uint64_t(st.st_size);
}

BlockFile::~BlockFile() {
  try {
    Flush();
  } catch (...) {
  }
  ::close(fd_);
}

void BlockFile::ReadFromFile(uint64_t offset, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, off_t(offset));
    // A signal stopped the call before anything was read, so the same range is tried again.
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 is the end of the file, which is a failure here because the bytes asked for
    // are still owed.
    if (got <= 0) throw TableError(name_, "read failed at offset " + std::to_string(offset));
    out += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
}

void BlockFile::WriteToFile(uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::pwrite(fd_, data.data(), data.size(), off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw TableError(name_, "write failed at offset " + std::to_string(offset));
    offset += uint64_t(put);
    // A write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(size_t(put));
  }
}

void BlockFile::Truncate(uint64_t size) {
  // Empties the held runs first, so that none of them can write past the new end afterwards.
  Flush();
  if (::ftruncate(fd_, off_t(size)) != 0) throw TableError(name_, "cannot be shortened");
  file_size_ = size;
}

#endif

void BlockFile::Create(const fs::path& path, std::string_view header) {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) throw TableError(path.string(), "cannot be created");
  out.write(header.data(), std::streamsize(header.size()));
  // Pushes the stream's buffer out so that a failed write shows in the test below.
  out.flush();
  if (!out) throw TableError(path.string(), "write failed");
}

uint64_t BlockFile::Size() {
  uint64_t size = file_size_;
  if (!held_.empty()) {
    // Runs do not overlap, so the last one reaches furthest. With 4096 bytes in the file and a run
    // of 100 at 8192, the size is 8292.
    const auto& [at, bytes] = *held_.rbegin();
    size = std::max(size, at + bytes.size());
  }
  return size;
}

std::string BlockFile::ReadAt(uint64_t offset, size_t n) {
  if (offset + n > Size())
    throw TableError(name_, "ends early: " + std::to_string(n) + " bytes at offset " +
                                std::to_string(offset) + " are missing");
  // Starts as zeros, so a gap between the file's end and a held run further on reads as zeros.
  std::string out(n, '\0');
  if (offset < file_size_) {
    ReadFromFile(offset, out.data(), size_t(std::min<uint64_t>(n, file_size_ - offset)));
  }
  // Held writes that reach into the range lie on top. The first one to look
  // at is the last that starts at or before `offset`.
  auto it = held_.upper_bound(offset);
  if (it != held_.begin()) --it;
  for (; it != held_.end() && it->first < offset + n; ++it) {
    const uint64_t from = std::max(offset, it->first);
    const uint64_t to = std::min(offset + n, it->first + it->second.size());
    // The run before `offset` may end before the range begins.
    if (from >= to) continue;
    std::memcpy(&out[size_t(from - offset)], it->second.data() + (from - it->first),
                size_t(to - from));
  }
  return out;
}

void BlockFile::WriteAt(uint64_t offset, std::string_view data) {
  if (data.empty()) return;
  // Join with every held write the new one overlaps or touches.
  uint64_t start = offset, end = offset + data.size();
  // Finds the neighbours that keep the map's rule: runs neither overlap nor touch. With runs
  // 100-110 and 120-130 (ends excluded), a write to 108-120 takes in both and leaves the single
  // run 100-130.
  auto first = held_.upper_bound(offset);
  if (first != held_.begin()) {
    auto before = std::prev(first);
    if (before->first + before->second.size() >= offset) first = before;
  }
  auto last = first;
  while (last != held_.end() && last->first <= end) ++last;
  if (first != last) {
    start = std::min(start, first->first);
    auto back = std::prev(last);
    end = std::max(end, back->first + back->second.size());
  }
  std::string joined(size_t(end - start), '\0');
  for (auto it = first; it != last; ++it) {
    std::memcpy(&joined[size_t(it->first - start)], it->second.data(), it->second.size());
    held_bytes_ -= it->second.size();
  }
  // Copied after the old runs, so the new data wins where they overlap.
  std::memcpy(&joined[size_t(offset - start)], data.data(), data.size());
  held_.erase(first, last);
  held_bytes_ += joined.size();
  held_.emplace(start, std::move(joined));
  if (held_bytes_ > kMaxHeldBytes) Flush();
}

void BlockFile::WriteHeader(std::string_view bytes) {
  // Skips the write when the bytes equal those last passed here, so an unchanged header costs
  // nothing.
  if (bytes == last_header_) return;
  WriteAt(0, bytes);
  last_header_.assign(bytes);
}

void BlockFile::Flush() {
  while (!held_.empty()) {
    auto it = held_.begin();
    // A run leaves the map only after its write succeeds. If this throws, it and the later runs
    // stay held and can still be read or flushed again.
    WriteToFile(it->first, it->second);
    // Must grow with each run, since ReadAt goes to the file only for offsets below this size.
    file_size_ = std::max(file_size_, it->first + it->second.size());
    held_.erase(it);
  }
  held_bytes_ = 0;
}

std::string BlockFile::ReadBlock(uint16_t n) {
  if (n == 0) throw TableError(name_, "reference to block 0");
  // Block 1 follows the header directly. With a header of 2048 bytes and blocks of 4096, block 3
  // starts at 2048 + 2 * 4096 = 10240.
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
  // The signed word holds the size of the rows less one record. With records of 100 bytes, 200
  // means 300 bytes or three rows, and -100 means an empty block.
  int add = int16_t(Le16(raw, 4));
  int bytes = add + int(record_size);
  // Refuses a negative size, a partial row and rows running past the block, before the rows are
  // copied. `record_size` must not be 0, as it is the divisor.
  if (bytes < 0 || bytes % int(record_size) != 0 || 6 + size_t(bytes) > raw.size())
    throw TableError(file, "block " + std::to_string(number) + " has a bad row count");
  b.rows.assign(raw.substr(6, size_t(bytes)));
  return b;
}

// The reverse of DecodeBlock: links and row size in the first 6 bytes, then the rows, with zeros
// up to `block_size`. The block's number is not stored; its place in the file gives it.
std::string EncodeBlock(const Block& b, uint32_t block_size, uint32_t record_size) {
  std::string raw(block_size, '\0');
  PutLe16(raw, 0, b.next);
  PutLe16(raw, 2, b.prev);
  PutLe16(raw, 4, uint16_t(int16_t(int(b.rows.size()) - int(record_size))));
  std::memcpy(&raw[6], b.rows.data(), b.rows.size());
  return raw;
}

}  // namespace lumo::px
