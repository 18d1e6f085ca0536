/*
 * Locks up to two existing files per root and keeps each lock in a list, so they last as long as
 * the object Acquire hands back.
 */
#include "migration/run/run_lock.h"

#include "migration/run/file_system.h"
#include "platform/files.h"

namespace lumo {

namespace fs = std::filesystem;

struct InstallationLock::Lock {
  platform::FileLock lock;
};

// Defaulted here because destroying the unique_ptr elements needs the full definition of Lock,
// which the header only declares.
InstallationLock::InstallationLock() = default;
InstallationLock::InstallationLock(InstallationLock&&) noexcept = default;
InstallationLock& InstallationLock::operator=(InstallationLock&&) noexcept = default;
InstallationLock::~InstallationLock() = default;

std::optional<InstallationLock> InstallationLock::Acquire(const std::vector<fs::path>& roots,
                                                          Held& held) {
  InstallationLock result;
  for (const fs::path& root : roots) {
    for (const char16_t* name : {u"Kullanici.DB", u"dbs\\Kblg.DB"}) {
      const fs::path file = ResolvePath(root, name);
      if (!IsFile(file)) continue;
      bool already = false;  // the two roots may share a file (one inside the other)
      // Compared by identity, not path: a second handle's lock on the same file would conflict
      // with our own and pass for another run's. Without an identity the lock is simply tried.
      const std::optional<platform::FileIdentity> id = platform::IdentityOf(file);
      for (const auto& lock : result.locks_) {
        if (id && platform::IdentityOf(lock->lock.file()) == id) already = true;
      }
      if (already) continue;
      platform::FileLock::Outcome outcome;
      std::string holder;
      std::optional<platform::FileLock> lock = platform::FileLock::Try(file, outcome, holder);
      if (lock) {
        result.locks_.push_back(std::make_unique<Lock>(Lock{std::move(*lock)}));
      } else if (outcome == platform::FileLock::Outcome::kHeld) {
        held = {root, file, holder};
        // Leaving destroys result, which releases the earlier locks.
        return std::nullopt;
      }
      // kUnsupported: a file system that cannot lock holds nobody up.
    }
  }
  // This may hold no lock, yet still counts as success.
  return result;
}

std::vector<fs::path> InstallationLock::Files() const {
  std::vector<fs::path> files;
  for (const auto& lock : locks_) files.push_back(lock->lock.file());
  return files;
}

}  // namespace lumo
