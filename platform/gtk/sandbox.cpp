// The web processes run in the engine's sandbox (bubblewrap, with xdg-dbus-proxy between them and
// the session bus): a flaw in the engine that a page exploits stays in a process that sees little
// of the system and nothing of the user's home. The engine aborts the whole program when bwrap
// cannot make the sandbox, so the program tries first, the way the engine will, and where it
// cannot (no user namespaces, as in many containers, or the tools missing) the web processes run
// as before, which the program says once.
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "parts.hpp"
#include "platform/log.hpp"

namespace platform::gtk {

namespace {

// Where the engine looks for the tools: fixed paths, not the PATH.
constexpr const char* BWRAP = "/usr/bin/bwrap";
constexpr const char* DBUS_PROXY = "/usr/bin/xdg-dbus-proxy";
// A sandbox is made in well under a second; a probe that takes longer counts as failed.
constexpr auto PROBE_LIMIT = std::chrono::seconds(10);

// Why the engine could not make its sandbox, or nothing: the tools, then whether bwrap made a
// sandbox with the namespaces and mounts that the engine's own asks for (it runs nothing in it).
std::optional<std::string> sandbox_unavailable(SandboxProbe& probe) {
  if (probe.failed) return probe.failed;
  const auto deadline = std::chrono::steady_clock::now() + PROBE_LIMIT;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(probe.bwrap, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended == 0) {
    kill(probe.bwrap, SIGKILL);
    waitpid(probe.bwrap, &status, 0);
    return "bwrap did not make its sandbox in time";
  }
  if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "bwrap cannot make its sandbox here (no user namespaces?)";
  return std::nullopt;
}

}  // namespace

SandboxProbe probe_sandbox() {
  if (g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"))
    return {.failed = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"};
  for (const char* tool : {BWRAP, DBUS_PROXY})
    if (access(tool, X_OK) != 0) return {.failed = std::string(tool) + " is missing"};
  const char* argv[] = {BWRAP,
                        "--ro-bind",
                        "/",
                        "/",
                        "--dev",
                        "/dev",
                        "--proc",
                        "/proc",
                        "--unshare-pid",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--unshare-net",
                        "--die-with-parent",
                        "--",
                        "/bin/true",
                        nullptr};
  // posix_spawn, not GLib's fork: it shares the address space until the exec instead of copying
  // the page tables of a process that has the whole engine mapped, on the start-up's critical path.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  SandboxProbe probe;
  if (int failed = posix_spawn(&probe.bwrap, BWRAP, &actions, nullptr, const_cast<char**>(argv), environ)) {
    probe.bwrap = 0;
    probe.failed = std::string("cannot start bwrap: ") + g_strerror(failed);
  }
  posix_spawn_file_actions_destroy(&actions);
  return probe;
}

void confine_web_processes(WebKitWebContext* context, SandboxProbe probe) {
  if (auto reason = sandbox_unavailable(probe)) {
    log_warning("the web content runs without the engine's sandbox: " + *reason);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // The web process extension loads inside the sandbox: its folder is the one place beside the
  // system that the web processes are shown, and only to read.
  if (auto folder = web_extension_folder()) webkit_web_context_add_path_to_sandbox(context, folder->c_str(), TRUE);
}

}  // namespace platform::gtk
