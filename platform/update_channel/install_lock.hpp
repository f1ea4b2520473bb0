#pragma once
// One installation at a time per bundle, across processes.
#include <filesystem>

#include "platform/result.hpp"

namespace platform::update_channel {

// An exclusive lock on the folder that holds the bundle, held while this lives. The folder stays
// in place while the bundle inside it is swapped, and another program's installer takes the same
// lock. Where the folder cannot be locked at all (NFS and SMB lock only what is open for writing,
// and a folder never is), a lock file named after the bundle's path in the user's runtime folder
// stands in: it keeps two installations of the same user apart. Never waits: taking it fails at
// once while another installation holds it.
class InstallLock {
 public:
  static Result<InstallLock> take(const std::filesystem::path& bundle);
  // The same with the runtime folder given.
  static Result<InstallLock> take(const std::filesystem::path& bundle, const std::filesystem::path& runtime_folder);
  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

// The lock file that stands in for the folder lock of this bundle.
std::filesystem::path install_lock_file(const std::filesystem::path& bundle,
                                        const std::filesystem::path& runtime_folder);

}  // namespace platform::update_channel
