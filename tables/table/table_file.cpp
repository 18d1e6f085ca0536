#include "tables/table/table_file.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <span>

#include "platform/file_names.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// Every TableFile of the process, by the shared handle of its file. A
// handle outlives its TableFile (which holds it), so an entry whose
// TableFile is gone is never taken for a new file's.
struct Registry {
  std::mutex mutex;
  std::map<const SharedFile*, std::weak_ptr<TableFile>> files;
};

Registry& Files() {
  static auto* registry = new Registry;  // outlives every TableFile
  return *registry;
}

// What a first read takes: the header of every table of level 4 and later.
constexpr size_t kUsualHeader = 0x800;

}  // namespace

TableHeader ReadTableHeader(BlockFile& file, const std::string& name) {
  const uint64_t size = file.Size();
  std::string head = file.ReadAt(0, size_t(std::min<uint64_t>(size, kUsualHeader)));
  if (head.size() >= 4) {
    // The size word says how much the header takes; more is never read.
    const size_t want = size_t(std::min<uint64_t>(size, std::max<size_t>(Le16(head, 2), 0x78)));
    if (want > head.size()) {
      const size_t had = head.size();
      head.resize(want);
      file.ReadAt(had, head.data() + had, want - had);
    }
  }
  return ParseTableHeader(
      name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
}

std::shared_ptr<TableFile> TableFile::Open(const fs::path& path, SharedFile::Access access) {
  return Of(SharedFile::Open(path, access), PathToUtf8(path));
}

std::shared_ptr<TableFile> TableFile::Of(std::shared_ptr<SharedFile> file,
                                         const std::string& name) {
  Registry& r = Files();
  std::shared_ptr<TableFile> open;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.files.find(file.get());
    if (it != r.files.end()) open = it->second.lock();
  }
  if (open) {
    open->Current();
    return open;
  }
  const SharedFile* key = file.get();
  std::shared_ptr<TableFile> fresh(new TableFile(std::move(file), name));
  std::lock_guard<std::mutex> lock(r.mutex);
  r.files[key] = fresh;
  return fresh;
}

TableFile::TableFile(std::shared_ptr<SharedFile> file, const std::string& name)
    : name_(name), blocks_(std::move(file)) {
  Decode();
  blocks_.file().SetHeaderKeeper(this, kFixedHeaderBytes);
}

TableFile::~TableFile() {
  try {
    WriteHeaderOut();
  } catch (...) {
    // The writers wrote their headers out as they closed; nobody to tell.
  }
  blocks_.file().DropHeaderKeeper(this);
  Registry& r = Files();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.files.find(&blocks_.file());
  if (it != r.files.end() && it->second.expired()) r.files.erase(it);
}

void TableFile::Decode() {
  const uint64_t restorations = blocks_.file().Restorations();
  TableHeader fresh = ReadTableHeader(blocks_, name_);
  // In place: the B-tree and the readers keep a reference to it.
  header_ = std::move(fresh);
  blocks_.SetGeometry(header_.header_size, header_.BlockSize());
  restorations_ = restorations;
  stale_ = false;
}

void TableFile::Current() {
  if (stale_) {
    Decode();
  } else if (restorations_ != blocks_.file().Restorations()) {
    if (pending_) {
      restorations_ = blocks_.file().Restorations();
    } else {
      Decode();
    }
  }
}

void TableFile::TakeBack(const Before& before) {
  if (!before.pending) {
    // The first page held the header before the row, and holds it again.
    Forget();
    return;
  }
  static_cast<TableHeaderFixed&>(header_) = before.fixed;
  pending_ = true;
  restorations_ = blocks_.file().Restorations();
}

void TableFile::WriteHeaderOut() {
  if (!pending_) return;
  pending_ = false;  // first: writing may write the file out, which asks again
  try {
    WriteHeader();
  } catch (...) {
    pending_ = true;
    throw;
  }
}

void TableFile::HeaderDiscarded() { Forget(); }

const TableFile::IndexVerdict* TableFile::index_verdict(const SharedFile& table,
                                                        const SharedFile& tree) {
  if (!index_verdict_) return nullptr;
  const IndexVerdict& v = *index_verdict_;
  const bool same = v.table.lock().get() == &table && v.tree.lock().get() == &tree &&
                    v.table_generation == table.Generation() &&
                    v.tree_generation == tree.Generation() &&
                    v.index_generation == blocks_.file().Generation();
  return same ? &v : nullptr;
}

void TableFile::WriteHeader() {
  pending_ = false;
  header_.max_blocks = header_.file_blocks;
  uint8_t bytes[kFixedHeaderBytes];
  const size_t fixed = SerializeFixedHeader(header_, bytes);
  blocks_.WriteHeader(std::string_view(reinterpret_cast<const char*>(bytes), fixed));
}

}  // namespace lumo
