// The registry of open handles (open_handles.h).
#include "open_handles.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "dataset_state.h"
#include "platform/files.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// Keeps one process-wide list of open handles, guarded by a mutex that each function holds
// throughout. The pointers are not owned, so a handle must be removed before it is destroyed. The
// mutex is not recursive: nothing ReleaseFiles calls may add or remove a handle.
std::mutex open_handles_mutex;
std::vector<DataSet::Impl*> open_handles;

}  // namespace

void AddOpenHandle(DataSet::Impl* impl) {
  std::lock_guard<std::mutex> lock(open_handles_mutex);
  if (std::find(open_handles.begin(), open_handles.end(), impl) == open_handles.end())
    open_handles.push_back(impl);
}

void RemoveOpenHandle(DataSet::Impl* impl) {
  std::lock_guard<std::mutex> lock(open_handles_mutex);
  open_handles.erase(std::remove(open_handles.begin(), open_handles.end(), impl),
                     open_handles.end());
}

void ReleaseFiles(const fs::path& file) {
  std::lock_guard<std::mutex> lock(open_handles_mutex);
  const std::optional<platform::FileIdentity> released = platform::IdentityOf(file);
  for (DataSet::Impl* impl : open_handles) {
    // Compared by file identity rather than path, so different spellings of one path still match.
    if (impl->table.file.empty() || !released || platform::IdentityOf(impl->table.file) != released)
      continue;
    impl->DropFiles();
    if (impl->writer) {
      impl->Row();  // a row just posted is decoded while its writer is there
      impl->writer->Flush();
    }
    impl->writer.reset();
    // A handle already detached keeps its resume flag as it stands.
    if (impl->on_row && !impl->detached) impl->detached = impl->resume = true;
  }
}

}  // namespace lumo
