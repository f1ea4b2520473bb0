#pragma once
// Unix-domain stream sockets on a path, kept to the user who runs the program.
#include <chrono>
#include <expected>
#include <string>
#include <utility>

#include <sys/types.h>

#include "platform/result.hpp"

namespace platform::gtk {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class ConnectFailure {
  nobody_there,  // no file, or nobody accepts on it
  refused,       // anything else: not ours, unreachable, or a peer of another user
};

// Connects to a socket of this user; a path that is a symbolic link, belongs to another user or
// is served by a process of another user is refused.
std::expected<UniqueFd, ConnectFailure> connect_local(const std::string& path, std::string* why = nullptr);

struct Listener {
  UniqueFd fd;
  dev_t device = 0;  // of the socket file, to remove only our own at the end
  ino_t inode = 0;
};

// Listens on `path` with a socket file that only this user can connect to (mode 0600).
Result<Listener> listen_local(const std::string& path);

// Removes the socket file if it is still the one the listener made.
void remove_socket_file(const std::string& path, const Listener& listener);

// Whether the process at the other end runs as this process's user.
bool peer_is_same_user(int fd);

// Everything until the peer closes; fails on a read error, after `limit` bytes, or when the peer
// stays silent for `quiet`.
Result<std::string> read_to_end(int fd, std::size_t limit, std::chrono::seconds quiet);

// Writes all of `bytes`; no SIGPIPE when the peer has gone.
Status write_all(int fd, std::string_view bytes);

}  // namespace platform::gtk
