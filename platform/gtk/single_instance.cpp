#include "single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "handoff_message.hpp"
#include "local_socket.hpp"
#include "parts.hpp"
#include "platform/log.hpp"

namespace platform::gtk {

namespace {

// Generous for a working directory and a command line; a peer that sends more or stalls is
// dropped so that later launches are still heard.
constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;
constexpr std::chrono::seconds QUIET_LIMIT{5};
// Far longer than any launch holds the lock.
constexpr std::chrono::seconds LOCK_LIMIT{5};

std::string current_directory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

// The hand-off of a second launch: a connection, one message, and it is over.
enum class Outcome { handed_over, first, alone };

Outcome try_hand_over(const std::string& path) {
  std::string why;
  auto connection = connect_local(path, &why);
  if (!connection) {
    if (connection.error() == ConnectFailure::nobody_there) return Outcome::first;
    log_debug("single instance: cannot reach the running instance: " + why);
    return Outcome::alone;
  }
  if (auto sent = write_all(connection->get(), encode_handoff(current_directory(), process_arguments())); !sent) {
    log_debug("single instance: hand-off failed: " + sent.error().message);
    return Outcome::alone;
  }
  return Outcome::handed_over;
}

// `to_deep_links`: whether the deep-link service takes second launches too.
void serve(const std::shared_ptr<GtkRuntime>& runtime, const std::shared_ptr<Listener>& listening,
           const SingleInstanceService& settings, bool to_deep_links) {
  AppHandle app(runtime);
  const int listener = listening->fd.get();
  for (;;) {
    UniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      if (errno == EBADF || errno == EINVAL) return;  // closed at exit
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!peer_is_same_user(connection.get())) {
      log_debug("single instance: hand-off from another user refused");
      continue;
    }
    auto bytes = read_to_end(connection.get(), MAX_MESSAGE, QUIET_LIMIT);
    connection.reset();
    if (!bytes) {
      log_debug("single instance: hand-off dropped: " + bytes.error().message);
      continue;
    }
    auto handoff = decode_handoff(*bytes);
    if (!handoff) {
      log_debug("single instance: malformed hand-off dropped");
      continue;
    }
    if (to_deep_links) runtime->deep_links().take_launch(handoff->args);
    if (settings.on_second_instance)
      settings.on_second_instance(app, std::move(handoff->args), std::move(handoff->cwd));
  }
}

bool has_guard(const AppBuilder& builder) {
  return std::ranges::any_of(
      builder.services(), [](const auto& service) { return std::holds_alternative<SingleInstanceService>(service); });
}

std::string lock_path_of(const std::string& socket_path) {
  constexpr std::string_view suffix = ".sock";
  if (!socket_path.ends_with(suffix)) return socket_path + ".lock";
  return socket_path.substr(0, socket_path.size() - suffix.size()) + ".lock";
}

// Launches that start together take turns at finding no instance and listening, so that only one
// of them becomes the first. The lock is a file of this user beside the socket; it stays there
// (removing it would let two launches hold different locks). Nothing when the lock cannot be had
// in time: the launch then goes on without it.
UniqueFd take_launch_lock(const std::string& socket_path) {
  UniqueFd fd(open(lock_path_of(socket_path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    log_debug("single instance: launch lock unavailable");
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + LOCK_LIMIT;
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      log_debug("single instance: launch lock not taken");
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fd;
}

}  // namespace

void SingleInstance::claim() {
  main_thread_.check();
  if (!has_guard(runtime_.builder())) return;
  const std::string path = single_instance_socket_path(runtime_.context().config.identifier);
  Outcome outcome = try_hand_over(path);
  UniqueFd lock;
  if (outcome == Outcome::first) {
    // Another launch may have become the first meanwhile: look again, under the lock.
    lock = take_launch_lock(path);
    if (lock.get() >= 0) outcome = try_hand_over(path);
  }
  switch (outcome) {
    case Outcome::handed_over: std::fflush(nullptr); std::_Exit(0);
    case Outcome::alone: return;
    case Outcome::first:
      // A file nobody accepts on was left by an instance that did not end cleanly.
      unlink(path.c_str());
      break;
  }

  auto listener = listen_local(path);
  if (!listener) {
    log_debug("single instance: cannot listen on " + path + ": " + listener.error().message);
    return;
  }
  path_ = path;
  claimed_ = std::make_shared<Listener>(std::move(*listener));
}

void SingleInstance::start(const SingleInstanceService& settings) {
  main_thread_.check();
  if (!claimed_) return;
  // Listening starts at the loop's first turn, when every service has started. Hand-offs that
  // come before wait in the socket's backlog and then reach the deep-link service too.
  runtime_.post_to_main_thread([runtime = runtime_.shared(), listener = claimed_, settings] {
    const bool to_deep_links = runtime->deep_links().started();
    try {
      runtime->launch_task(
          [runtime, listener, settings, to_deep_links] { serve(runtime, listener, settings, to_deep_links); });
    } catch (const std::system_error& e) {
      log_error(std::string("second launches cannot be heard: ") + e.what());
    }
  });
}

void SingleInstance::clean_up() {
  main_thread_.check();
  if (!claimed_) return;
  remove_socket_file(path_, *claimed_);
  shutdown(claimed_->fd.get(), SHUT_RDWR);
  claimed_.reset();
}

}  // namespace platform::gtk
