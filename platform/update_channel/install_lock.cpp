#include "install_lock.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/glib_ptr.hpp"

namespace platform::update_channel {
namespace {

// Why a lock could not be had: busy when another installation holds it.
struct Refusal {
  bool busy;
  std::string reason;
};

Refusal refusal(int err, bool busy) { return {busy, std::strerror(err)}; }

std::expected<int, Refusal> lock_folder(const std::filesystem::path& folder) {
  // Read access is enough to lock: the folder may belong to an administrator.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(refusal(errno, false));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int err = errno;
  ::close(fd);
  return std::unexpected(refusal(err, err == EWOULDBLOCK));
}

std::expected<int, Refusal> lock_file(const std::filesystem::path& file) {
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return std::unexpected(refusal(errno, false));
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(refusal(errno, false));
  // A lock of the open file, as flock's is: two installers of one process exclude each other too.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return fd;
  const int err = errno;
  ::close(fd);
  return std::unexpected(refusal(err, err == EAGAIN || err == EACCES));
}

Error busy(const std::filesystem::path& bundle) {
  return Error{"another installation of the application is running (" + bundle.string() + ")"};
}

}  // namespace

std::filesystem::path install_lock_file(const std::filesystem::path& bundle,
                                        const std::filesystem::path& runtime_folder) {
  // Named after the path, which may be longer than a file name may be.
  const std::string text = bundle.string();
  GCharPtr digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size()));
  return runtime_folder / ("bundle-install-" + std::string(digest.get()) + ".lock");
}

Result<InstallLock> InstallLock::take(const std::filesystem::path& bundle) {
  return take(bundle, g_get_user_runtime_dir());
}

Result<InstallLock> InstallLock::take(const std::filesystem::path& bundle,
                                      const std::filesystem::path& runtime_folder) {
  const auto folder = bundle.parent_path();
  auto locked = lock_folder(folder);
  if (locked) return InstallLock(*locked);
  if (locked.error().busy) return std::unexpected(busy(bundle));
  const std::string refused =
      "cannot lock the application's folder (" + folder.string() + "): " + locked.error().reason;
  if (runtime_folder.empty()) return fail(refused + ", and no runtime folder for a lock file");
  const auto file = install_lock_file(bundle, runtime_folder);
  auto stand_in = lock_file(file);
  if (stand_in) return InstallLock(*stand_in);
  if (stand_in.error().busy) return std::unexpected(busy(bundle));
  return fail(refused + ", nor the lock file " + file.string() + ": " + stand_in.error().reason);
}

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace platform::update_channel
