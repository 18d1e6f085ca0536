#include "tables/storage/durability.h"

#include <chrono>

#include "platform/files.h"
#include "tables/storage/shared_file.h"

namespace lumo {

SyncSummary SyncNotedChanges() {
  const auto started = std::chrono::steady_clock::now();
  // Writes held by the table handles note their files as they go out.
  FlushAllFiles();
  const platform::SyncCounts counts = platform::SyncChanges();
  SyncSummary summary;
  summary.files = counts.files;
  summary.directories = counts.directories;
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

void ForgetNotedChanges() { platform::ForgetChanges(); }

}  // namespace lumo
