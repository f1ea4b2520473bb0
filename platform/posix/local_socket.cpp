/*
 * Unix-domain stream sockets on a filesystem path that only the effective user can reach:
 * connect_local and listen_local share address_of and new_stream_socket, and both check ownership
 * of the socket file and of the peer. The listener records the device and inode of the file it
 * bound, so remove_socket_file can later delete only that same file. read_to_end and write_all
 * move bytes over a connected descriptor: reads stop after a silence limit, and writes never raise
 * SIGPIPE.
 */
#include "local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform::gtk {

namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The path and its terminating NUL must both fit in sun_path, so a path whose length equals
// sizeof(sun_path) is already refused. The copy includes that NUL.
std::optional<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
UniqueFd new_stream_socket() { return UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

}  // namespace

// The old descriptor is closed before the new one is taken; any negative value means no descriptor
// is held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// Only a missing file or a refused connection count as nobody_there. Every check that finds
// something foreign reports refused, with the reason written to `why` when it is given.
std::expected<UniqueFd, ConnectFailure> connect_local(const std::string& path, std::string* why) {
  auto refuse = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return std::unexpected(ConnectFailure::refused);
  };
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // No file at all means no listener yet, so the caller may become the listener itself.
    if (errno == ENOENT) return std::unexpected(ConnectFailure::nobody_there);
    return refuse(system_error("lstat"));
  }
  // In a world-writable folder anyone may have put something at our path first.
  if (S_ISLNK(info.st_mode)) return refuse("the socket path is a symbolic link");
  // lstat does not follow links, so the owner checked here is the owner of the socket file itself.
  if (info.st_uid != geteuid()) return refuse("the socket file belongs to another user");

  auto address = address_of(path);
  if (!address) return refuse("socket path too long");
  UniqueFd fd = new_stream_socket();
  if (fd.get() < 0) return refuse(system_error("socket"));
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    // A file that exists but has nobody accepting on it is treated the same as no file.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(ConnectFailure::nobody_there);
    return refuse(system_error("connect"));
  }
  // The file could be replaced between lstat and connect, so the process that actually answered is
  // checked as well.
  if (!peer_is_same_user(fd.get())) return refuse("the listener runs as another user");
  return fd;
}

Result<Listener> listen_local(const std::string& path) {
  auto address = address_of(path);
  if (!address) return fail("socket path too long");
  // Every failure return below destroys `listener`, and its UniqueFd closes the socket.
  Listener listener{new_stream_socket()};
  int fd = listener.fd.get();
  if (fd < 0) return fail(system_error("socket"));
  // On Linux the file that bind creates takes the socket's own mode (less the umask), so the
  // file never exists with a looser mode; the check after bind covers other kernels.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail(system_error("fchmod"));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return fail(system_error("bind"));
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return fail(system_error("lstat"));
  // If any group or other bits survived the bind, they are removed. If that fails, the file is
  // unlinked so it is not left behind.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    unlink(path.c_str());
    return fail(system_error("chmod"));
  }
  // The device and inode identify this exact file for remove_socket_file, even if the path is
  // reused later.
  listener.device = info.st_dev;
  listener.inode = info.st_ino;
  if (listen(fd, SOMAXCONN) != 0) {
    unlink(path.c_str());
    return fail(system_error("listen"));
  }
  return listener;
}

void remove_socket_file(const std::string& path, const Listener& listener) {
  struct stat info {};
  // A file that another process put at the path after ours has a different device or inode, and is
  // left alone.
  if (lstat(path.c_str(), &info) == 0 && info.st_dev == listener.device && info.st_ino == listener.inode)
    unlink(path.c_str());
}

bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  // Any failure, or an answer of the wrong size, counts as a different user.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) return false;
  return peer.uid == geteuid();
}

Result<std::string> read_to_end(int fd, std::size_t limit, std::chrono::seconds quiet) {
  // With SO_RCVTIMEO set, a read that waits `quiet` seconds without data fails, and that failure
  // is reported as a read error.
  timeval timeout{.tv_sec = static_cast<time_t>(quiet.count()), .tv_usec = 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) return fail(system_error("setsockopt"));
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error("read"));
    }
    // The size is checked before appending. With limit 10, 8 bytes held and 3 more read, 11 > 10
    // fails; exactly 10 bytes is accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return fail("message too long");
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal. A partial send
    // only drops the bytes already sent, and the loop sends the rest.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(system_error("send"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace platform::gtk
