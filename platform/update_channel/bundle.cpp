/*
 * Finds the running executable, derives the bundle folder that contains it, and starts a program
 * from that bundle detached from this process. Only the Contents/MacOS layout names a bundle;
 * other install paths fail.
 */
#include <spawn.h>

#include <cerrno>
#include <cstring>

#include "platform/update_channel/bundle.hpp"

extern char** environ;

namespace platform {

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // /proc/self/exe is the Linux procfs link to this process's executable file.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running executable: " + ec.message());
  return exe;
}

Result<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable) {
  // Refuse anything but <bundle>/Contents/MacOS/<exe>: from /usr/bin the same rule would name "/".
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  // For /opt/App.app/Contents/MacOS/app the bundle is /opt/App.app. For /Contents/MacOS/app the
  // parent is the root, which is refused.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || contents.parent_path().empty() ||
      contents.parent_path() == contents.root_path())
    return fail("the application is not installed as a bundle (<bundle>/Contents/MacOS): " + executable.string());
  return contents.parent_path();
}

Status spawn_bundle_executable(const std::filesystem::path& bundle, const std::string& executable_name,
                               const std::vector<std::string>& args) {
  return spawn_detached(bundle / "Contents" / "MacOS" / executable_name, args);
}

Status spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all = {exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `all`, which must stay alive until posix_spawn has copied the arguments.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // outlives us, out of our terminal's job control
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code instead of setting errno, so rc itself is described.
  if (rc != 0) return fail("cannot start " + exe.string() + ": " + std::strerror(rc));
  return {};
}

}  // namespace platform
