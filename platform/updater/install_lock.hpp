#pragma once
// One installation at a time per bundle, across processes.
#include <filesystem>

#include "platform/result.hpp"

namespace platform::updater {

// An exclusive lock on the folder that holds the bundle, held while this lives. The folder stays
// in place while the bundle inside it is swapped, and another program's installer takes the same
// lock. Never waits: taking it fails at once while another installation holds it.
class InstallLock {
 public:
  static Result<InstallLock> take(const std::filesystem::path& bundle);
  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform::updater
