#include "tables/storage/shared_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <vector>

#include "platform/file_faults.h"
#include "platform/file_names.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  std::map<SharedFile::Id, std::weak_ptr<SharedFile>> files;
};

// The last generation handed out (SharedFile::Generation).
std::atomic<uint64_t> last_generation{0};

// The page cache of the process: its clean pages, least recently used first,
// and the count of its pages and of the dirty ones.
struct PageCache {
  std::list<std::pair<SharedFile*, uint64_t>> clean;
  size_t pages = 0;
  size_t dirty = 0;
  // The bytes of pages that left, kept for the next ones to come in (a walk
  // over a table larger than the cache evicts a page for every page it reads).
  std::vector<std::string> spare;
};

// At most this many spare pages are kept (128 KiB).
constexpr size_t kSparePages = 32;

// A page's bytes: a spare one when there is one; its contents are the caller's
// to fill.
std::string TakePageBytes(PageCache& cache, size_t page_size) {
  if (cache.spare.empty()) return std::string(page_size, '\0');
  std::string bytes = std::move(cache.spare.back());
  cache.spare.pop_back();
  return bytes;
}

PageCache& Cache() {
  static PageCache* cache = new PageCache;  // outlives every handle
  return *cache;
}

// Pages read after a miss when the file is read front to back.
constexpr uint64_t kReadAheadPages = 16;
// The most pages one write of a write-out carries (1 MiB).
constexpr uint64_t kMaxRunPages = 256;

// The Change open in the process, and the files written in it.
struct OpenChange {
  int depth = 0;
  std::vector<std::shared_ptr<SharedFile>> files;
};

OpenChange& Changes() {
  static OpenChange* change = new OpenChange;  // outlives every handle
  return *change;
}

Registry& Files() {
  static Registry* registry = new Registry;  // outlives every handle
  return *registry;
}

}  // namespace

std::shared_ptr<SharedFile> SharedFile::Open(const fs::path& path, Access access) {
  const bool write = access == Access::kReadWrite;
  platform::File os = platform::File::Open(
      path, write ? platform::File::Access::kReadWrite : platform::File::Access::kRead);
  const Id id{os.identity().device, os.identity().file};
  Registry& r = Files();
  std::shared_ptr<SharedFile> file;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.files.find(id);
    if (it != r.files.end()) file = it->second.lock();
    if (!file) {
      file.reset(new SharedFile);
      file->path_ = path;
      file->name_ = PathToUtf8(path);
      file->id_ = id;
      file->size_ = os.size();
      file->os_ = std::move(os);
      file->writable_ = write;
      r.files[id] = file;
      return file;
    }
  }
  // The file is open already: take its handle, made writable if need be.
  if (write && !file->writable_) {
    file->os_ = std::move(os);
    file->writable_ = true;
  }
  return file;
}

SharedFile::~SharedFile() {
  try {
    Flush();
  } catch (...) {
    // Nothing to tell from a destructor; the writer flushed before letting go.
  }
  DropAll();
  os_.Close();
  Registry& r = Files();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.files.find(id_);
  if (it != r.files.end() && it->second.expired()) r.files.erase(it);
}

uint64_t SharedFile::Size() const { return size_; }

void SharedFile::Changed() { generation_ = ++last_generation; }

void SharedFile::Truncate(uint64_t size) {
  NoteCut(size);
  Flush();
  os_.Truncate(size);
  size_ = size;
  for (auto it = pages_.lower_bound(size / kPage); it != pages_.end();) Drop(it++);
  Changed();
}

size_t SharedFile::CachedBytes() { return Cache().pages * kPage; }
size_t SharedFile::DirtyBytes() { return Cache().dirty * kPage; }

void SharedFile::Fill(uint64_t first, uint64_t count) {
  const uint64_t start = first * kPage;
  const size_t on_disk = size_t(std::min(count * kPage, os_.size() - start));
  PageCache& cache = Cache();
  std::string one;
  std::string run;
  if (count == 1) {
    // Straight into the page's bytes.
    one = TakePageBytes(cache, size_t(kPage));
    os_.ReadAt(start, one.data(), on_disk);
    std::memset(one.data() + on_disk, 0, size_t(kPage) - on_disk);
  } else {
    run.assign(size_t(count * kPage), '\0');
    os_.ReadAt(start, run.data(), on_disk);
  }
  for (uint64_t i = 0; i < count; ++i) {
    Page& page = pages_[first + i];
    if (count == 1) {
      page.bytes = std::move(one);
    } else {
      page.bytes = TakePageBytes(cache, size_t(kPage));
      std::memcpy(page.bytes.data(), run.data() + i * kPage, size_t(kPage));
    }
    page.lru = cache.clean.insert(cache.clean.end(), {this, first + i});
    page.listed = true;
    ++cache.pages;
  }
}

std::map<uint64_t, SharedFile::Page>::iterator SharedFile::Find(uint64_t number) {
  if (last_found_ != pages_.end() && last_found_->first == number) return last_found_;
  auto it = pages_.find(number);
  if (it != pages_.end()) last_found_ = it;
  return it;
}

SharedFile::Page& SharedFile::Load(uint64_t number) {
  auto it = Find(number);
  if (it != pages_.end()) return it->second;
  if (number * kPage < os_.size()) {
    Fill(number, 1);
    return pages_.at(number);
  }
  // Beyond the file on disk: a hole of zeros.
  Page& page = pages_[number];
  page.bytes = TakePageBytes(Cache(), size_t(kPage));
  std::memset(page.bytes.data(), 0, size_t(kPage));
  ++Cache().pages;
  return page;
}

void SharedFile::MakeDirty(uint64_t, Page& page) {
  PageCache& cache = Cache();
  if (page.listed) {
    cache.clean.erase(page.lru);
    page.listed = false;
  }
  if (!page.dirty) {
    page.dirty = true;
    ++dirty_pages_;
    ++cache.dirty;
  }
}

void SharedFile::MakeClean(uint64_t number, Page& page, bool cold) {
  PageCache& cache = Cache();
  if (page.dirty) {
    page.dirty = false;
    --dirty_pages_;
    --cache.dirty;
  }
  if (!page.listed) {
    page.lru = cache.clean.insert(cold ? cache.clean.begin() : cache.clean.end(), {this, number});
    page.listed = true;
  }
}

void SharedFile::Passed(uint64_t offset, size_t n) {
  PageCache& cache = Cache();
  // The page `offset` lies in holds the end of what the walk read before it;
  // the page of offset + n the start of what it reads next.
  const uint64_t first = offset / kPage, end = (offset + n) / kPage;
  for (auto it = pages_.lower_bound(std::max<uint64_t>(first, 1));
       it != pages_.end() && it->first < end; ++it) {
    if (it->second.listed) cache.clean.splice(cache.clean.begin(), cache.clean, it->second.lru);
  }
}

void SharedFile::Drop(std::map<uint64_t, Page>::iterator it) {
  PageCache& cache = Cache();
  if (it->second.listed) cache.clean.erase(it->second.lru);
  if (it->second.dirty) {
    --dirty_pages_;
    --cache.dirty;
  }
  --cache.pages;
  if (it == last_found_) last_found_ = pages_.end();
  Journal& j = journal_;
  if (j.open && it->second.noted == j.mark) {
    // Altered in the open change: kept whole, to be put back if it is.
    j.undo.push_back({it->first * kPage, j.bytes.size(), size_t(kPage)});
    j.bytes.append(it->second.bytes);
  } else if (cache.spare.size() < kSparePages) {
    cache.spare.push_back(std::move(it->second.bytes));
  }
  pages_.erase(it);
}

void SharedFile::DropAll() {
  while (!pages_.empty()) Drop(pages_.begin());
}

void SharedFile::EvictClean() {
  PageCache& cache = Cache();
  while (cache.pages * kPage > kCacheBytes && !cache.clean.empty()) {
    auto [file, number] = cache.clean.front();
    file->Drop(file->pages_.find(number));
  }
}

void SharedFile::KeepBounds(bool in_change) {
  PageCache& cache = Cache();
  if (!in_change && cache.dirty * kPage > kMaxDirtyBytes) {
    // The file holding most dirty pages writes them out.
    std::shared_ptr<SharedFile> dirtiest;
    {
      Registry& r = Files();
      std::lock_guard<std::mutex> lock(r.mutex);
      for (auto& [id, weak] : r.files) {
        std::shared_ptr<SharedFile> file = weak.lock();
        if (file && (!dirtiest || file->dirty_pages_ > dirtiest->dirty_pages_)) {
          dirtiest = std::move(file);
        }
      }
    }
    if (dirtiest) dirtiest->Flush();
  }
  EvictClean();
}

void SharedFile::ReadAt(uint64_t offset, void* out, size_t n) {
  if (keeper_ && offset < keeper_bytes_ && n > 0) keeper_->WriteHeaderOut();
  if (offset > Size() || n > Size() - offset)
    throw FileError(name_,
                    "ends early: " + std::to_string(n) + " bytes at offset " +
                        std::to_string(offset) + " are missing",
                    ErrorKind::kDamaged);
  if (n == 0) return;
  char* dest = static_cast<char*>(out);
  const uint64_t end = offset + n;
  const uint64_t last = (end - 1) / kPage;
  PageCache& cache = Cache();
  for (uint64_t number = offset / kPage; number <= last; ++number) {
    const uint64_t page = number * kPage;
    const uint64_t from = std::max(offset, page), to = std::min(end, page + kPage);
    auto it = Find(number);
    if (it == pages_.end()) {
      if (page >= os_.size()) {
        // Beyond the file on disk, and written by nobody: a hole of zeros.
        std::memset(dest + (from - offset), 0, size_t(to - from));
        continue;
      }
      // One read for the missing pages of the request, and for those after
      // them when the file is read front to back.
      auto missing = [&](uint64_t k) { return k * kPage < os_.size() && !pages_.count(k); };
      uint64_t count = 1;
      while (number + count <= last && missing(number + count)) ++count;
      if (number == next_sequential_) {
        while (count < kReadAheadPages && missing(number + count)) ++count;
      }
      Fill(number, count);
      next_sequential_ = number + count;
      it = pages_.find(number);
    } else if (it->second.listed) {
      cache.clean.splice(cache.clean.end(), cache.clean, it->second.lru);
    }
    std::memcpy(dest + (from - offset), it->second.bytes.data() + (from - page), size_t(to - from));
  }
  EvictClean();
}

namespace {

// The first and one past the last byte where `a` and `b` (of one size)
// differ; {n, n} when they are equal.
std::pair<size_t, size_t> DifferingSpan(const char* a, const char* b, size_t n) {
  constexpr size_t kStep = 64;
  size_t first = 0;
  while (first + kStep <= n && std::memcmp(a + first, b + first, kStep) == 0) first += kStep;
  while (first < n && a[first] == b[first]) ++first;
  if (first == n) return {n, n};
  size_t last = n;
  while (last - first >= kStep && std::memcmp(a + last - kStep, b + last - kStep, kStep) == 0)
    last -= kStep;
  while (a[last - 1] == b[last - 1]) --last;
  return {first, last};
}

// Change numbers for Journal::mark, never 0 (a page noted by no change).
uint64_t last_change_mark = 0;

}  // namespace

void SharedFile::NoteBefore(uint64_t number, Page& page, size_t from, size_t size) {
  Journal& j = journal_;
  if (page.noted != j.mark) {
    page.noted = j.mark;
    j.pages.push_back({number, page.dirty});
  }
  if (size == 0) return;
  j.undo.push_back({number * kPage + from, j.bytes.size(), size});
  j.bytes.append(page.bytes, from, size);
}

void SharedFile::OpenJournal() {
  Journal& j = journal_;
  if (j.open) return;
  j.open = true;
  j.mark = ++last_change_mark;
  j.size_before = size_;
  Changes().files.push_back(shared_from_this());
}

void SharedFile::NoteCut(uint64_t size) {
  if (Changes().depth == 0) return;
  // Inside a change: what the cut takes is noted whole, and goes back to
  // the file if the change is taken back.
  OpenJournal();
  journal_.wrote_out = true;
  for (uint64_t number = size / kPage; number * kPage < size_; ++number) {
    Page& page = Load(number);
    NoteBefore(number, page, 0, size_t(kPage));
  }
}

void SharedFile::CloseJournal() {
  Journal& j = journal_;
  j.open = false;
  j.wrote_out = false;
  j.undo.clear();
  j.pages.clear();
  // A buffer that one large change grew is not kept for every row after it.
  if (j.bytes.capacity() > (size_t(1) << 20)) std::string().swap(j.bytes);
  j.bytes.clear();
}

void SharedFile::Fetch(uint64_t offset, size_t n) {
  const uint64_t end = std::min<uint64_t>(offset + n, os_.size());
  if (offset >= end) return;
  const uint64_t last = (end - 1) / kPage;
  bool filled = false;
  for (uint64_t first = offset / kPage; first <= last; ++first) {
    if (pages_.count(first)) continue;
    uint64_t count = 1;
    while (first + count <= last && !pages_.count(first + count)) ++count;
    Fill(first, count);
    filled = true;
    first += count - 1;
  }
  if (filled) EvictClean();
}

void SharedFile::WriteAt(uint64_t offset, std::string_view data) {
  if (!writable_) throw FileError(name_, "is open for reading only");
  if (data.empty()) return;
  const bool in_change = Changes().depth > 0;
  if (in_change) OpenJournal();
  const uint64_t end = offset + data.size();
  bool altered = end > size_;
  for (uint64_t at = offset; at < end;) {
    const uint64_t number = at / kPage, page = number * kPage;
    Page& held = Load(number);
    const uint64_t to = std::min(end, page + kPage);
    const size_t from = size_t(at - page), size = size_t(to - at);
    char* bytes = held.bytes.data() + from;
    const char* given = data.data() + (at - offset);
    auto [first, last] = DifferingSpan(bytes, given, size);
    // A page not wholly on disk goes out even when its bytes stay zeros, so
    // that the file reaches the size written.
    const bool past_disk = page + kPage > os_.size();
    if (first < last || (past_disk && !held.dirty)) {
      if (journal_.open) NoteBefore(number, held, from + first, last - first);
      std::memcpy(bytes + first, given + first, last - first);
      MakeDirty(number, held);
      altered = altered || first < last;
    }
    at = to;
  }
  size_ = std::max(size_, end);
  if (altered) Changed();
  KeepBounds(in_change);
}

void SharedFile::RollBack() {
  Journal& j = journal_;
  if (!j.open) return;
  // Back from the last note to the first: a page that left the cache after
  // a note is there again (whole, as it left) when the note is reached.
  PageCache& cache = Cache();
  auto held = [&](uint64_t number) -> Page& {
    auto it = pages_.find(number);
    if (it != pages_.end()) return it->second;
    Page& page = pages_[number];
    page.bytes = TakePageBytes(cache, size_t(kPage));
    ++cache.pages;
    return page;
  };
  for (auto it = j.undo.rbegin(); it != j.undo.rend(); ++it) {
    Page& page = held(it->offset / kPage);
    std::memcpy(page.bytes.data() + it->offset % kPage, j.bytes.data() + it->at, it->size);
  }
  // A page is as dirty as it was before the change, unless pages reached
  // the file since: then what is put back differs from the file, and goes
  // out again.
  std::vector<uint64_t> restored;
  for (const Journal::PageWas& was : j.pages) {
    if (std::find(restored.begin(), restored.end(), was.number) != restored.end()) continue;
    restored.push_back(was.number);  // the first note of a page says how it was
    Page& page = held(was.number);
    if (was.dirty || j.wrote_out) {
      MakeDirty(was.number, page);
    } else {
      MakeClean(was.number, page);
    }
  }
  size_ = j.size_before;
  CloseJournal();
  ++restorations_;
  Changed();
}

SharedFile::Change::Change() : outer_(Changes().depth++ == 0) {}

SharedFile::Change::~Change() {
  --Changes().depth;
  if (!outer_ || committed_) return;
  std::vector<std::shared_ptr<SharedFile>> files = std::move(Changes().files);
  Changes().files.clear();
  for (auto& file : files) file->RollBack();
}

bool SharedFile::Change::Wrote() const { return !Changes().files.empty(); }

void SharedFile::Change::Commit() {
  if (!outer_ || committed_) return;
  committed_ = true;
  std::vector<std::shared_ptr<SharedFile>> files = std::move(Changes().files);
  Changes().files.clear();
  for (auto& file : files) file->CloseJournal();
  // The write-out the change held back, now that every file is whole.
  KeepBounds(/*in_change=*/false);
}

void SharedFile::Flush() {
  if (keeper_) keeper_->WriteHeaderOut();
  if (dirty_pages_ == 0) return;
  if (journal_.open) journal_.wrote_out = true;
  if (std::error_code fault = FileFault(FileOp::kFlush, path_))
    throw FileError(name_, ErrorKind::kWriteOut, "held writes cannot be written out", fault);
  // Pages wholly past the end (a change taken back made the file shorter
  // again) are dropped.
  const uint64_t pages = (size_ + kPage - 1) / kPage;
  for (auto it = pages_.lower_bound(pages); it != pages_.end();) Drop(it++);
  // Runs of consecutive dirty pages go out as one write each, in ascending
  // order and cut at the file's size (a page may reach past the end of the
  // file), but page 0, which holds the header of every table file, goes out
  // last: a write-out cut short never leaves a header on disk that counts
  // blocks the file does not hold yet. Each run turns clean once it is
  // written whole, so a write-out that fails half way leaves dirty exactly
  // what may not be on disk, and the next one writes it. The header page is
  // one write with its run as before (the last run when it joined the first,
  // else a write of its own), so the writes counted stay those of the runs.
  // A run is cut at kMaxRunPages, so that the bytes of one write stay few.
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // first page, pages
  for (auto it = pages_.upper_bound(0); it != pages_.end(); ++it) {
    if (!it->second.dirty) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == it->first &&
        runs.back().second < kMaxRunPages) {
      ++runs.back().second;
    } else {
      runs.emplace_back(it->first, 1);
    }
  }
  auto header = pages_.find(0);
  const bool has_header = header != pages_.end() && header->second.dirty;
  const bool header_joins = has_header && !runs.empty() && runs.front().first == 1;
  std::string header_bytes;
  if (has_header) header_bytes = header->second.bytes.substr(0, size_t(std::min(kPage, size_)));
  // Written out, a page is seldom read again before it leaves, but for the
  // header.
  auto clean = [&](uint64_t number) { MakeClean(number, pages_.at(number), number != 0); };
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto [first, count] = runs[r];
    std::string run;
    run.reserve(size_t(count * kPage));
    for (uint64_t n = first; n < first + count; ++n) run += pages_.at(n).bytes;
    const uint64_t start = first * kPage;
    std::string_view bytes =
        std::string_view(run).substr(0, size_t(std::min<uint64_t>(run.size(), size_ - start)));
    if (header_joins && r + 1 == runs.size()) {
      os_.Write({{start, bytes}, {0, header_bytes}});
      clean(0);
    } else {
      os_.Write({{start, bytes}});
    }
    for (uint64_t n = first; n < first + count; ++n) clean(n);
  }
  if (has_header && !header_joins) {
    os_.Write({{0, header_bytes}});
    clean(0);
  }
}

void FlushAllFiles() {
  std::vector<std::shared_ptr<SharedFile>> open;
  {
    Registry& r = Files();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [id, weak] : r.files) {
      if (auto file = weak.lock()) open.push_back(std::move(file));
    }
  }
  for (auto& file : open) file->Flush();
}

void DiscardAllHeldWrites() {
  std::vector<std::shared_ptr<SharedFile>> open;
  {
    Registry& r = Files();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [id, weak] : r.files) {
      if (auto file = weak.lock()) open.push_back(std::move(file));
    }
  }
  for (auto& file : open) {
    if (file->keeper_) file->keeper_->HeaderDiscarded();
    file->DropAll();
    file->CloseJournal();
    file->size_ = file->os_.size();
    ++file->restorations_;
    file->Changed();
  }
}

}  // namespace lumo
