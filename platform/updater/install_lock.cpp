#include "install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::updater {

Result<InstallLock> InstallLock::take(const std::filesystem::path& bundle) {
  const auto folder = bundle.parent_path();
  // Read access is enough to lock: the folder may belong to an administrator.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot lock the application's folder (" + folder.string() + "): " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return fail("another installation of the application is running (" + bundle.string() + ")");
    return fail("cannot lock the application's folder (" + folder.string() + "): " + std::strerror(err));
  }
  return InstallLock(fd);
}

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace platform::updater
