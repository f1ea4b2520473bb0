#include "swap.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

extern char** environ;

namespace platform::update_channel {
namespace {

bool is_permission(int err) { return err == EACCES || err == EPERM; }

std::string errno_text(int err) { return std::strerror(err); }

// Owner rights on every folder of the tree: a read-only folder (from a package, or kept from an
// older bundle) could not be emptied otherwise.
void open_up(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == std::filesystem::file_type::directory) open_up(it->path());
}

std::expected<void, SwapError> backup_swap(const std::filesystem::path& fresh, const std::filesystem::path& bundle) {
  auto backup = make_temp_folder(bundle.parent_path(), bundle.filename().string() + ".old");
  if (!backup) return std::unexpected(SwapError{false, backup.error()});
  // A folder may be renamed over an empty one.
  if (::rename(bundle.c_str(), backup->c_str()) != 0) {
    int err = errno;
    remove_folder(*backup);
    return std::unexpected(
        SwapError{is_permission(err), Error{"cannot move the old application aside: " + errno_text(err)}});
  }
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    int err = errno;
    ::rename(backup->c_str(), bundle.c_str());
    return std::unexpected(
        SwapError{is_permission(err), Error{"cannot move the new application in place: " + errno_text(err)}});
  }
  remove_folder(*backup);
  return {};
}

}  // namespace

void remove_folder(const std::filesystem::path& path) {
  open_up(path);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void remove_leftovers(const std::filesystem::path& bundle) {
  const std::string name = bundle.filename().string();
  const std::string fresh = "." + name + ".new-", backup = "." + name + ".old-";
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(bundle.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::error_code type_ec;
    if ((entry.starts_with(fresh) || entry.starts_with(backup)) &&
        it->symlink_status(type_ec).type() == std::filesystem::file_type::directory)
      found.push_back(it->path());
  }
  for (const auto& leftover : found) remove_folder(leftover);
}

Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent, const std::string& base) {
  std::string pattern = (parent / ("." + base + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    int err = errno;
    return fail("cannot create a folder beside the application (" + parent.string() + "): " + errno_text(err));
  }
  return std::filesystem::path(pattern);
}

std::expected<void, SwapError> swap_in(const std::filesystem::path& fresh, const std::filesystem::path& bundle) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) {
    remove_folder(fresh);  // now the old bundle
    return {};
  }
  int err = errno;
  if (is_permission(err))
    return std::unexpected(SwapError{true, Error{"no permission to replace the application: " + errno_text(err)}});
  return backup_swap(fresh, bundle);
}

Status privileged_swap_in(const std::filesystem::path& staged, const std::filesystem::path& bundle) {
  // Paths travel as arguments, never inside the script text. The new bundle is whole beside the
  // old one before anything moves. Then one rename exchanges the two folders (renameat2 through
  // perl, which every Debian system has: the shell has no way to make that call), so that the
  // bundle's path always holds one of them. Where the file system cannot exchange, the steps are
  // those of backup_swap, and a failed move puts the old bundle back; from the first move on,
  // hang-ups and interrupts (a logout, Ctrl+C in the terminal that started the program) wait
  // until both moves are done. It runs under the installation lock, so the folders that killed
  // installations left (an administrator's, which the user cannot remove) belong to no
  // installation that runs: they go first.
  static constexpr const char* script =
      "set -u\n"
      "staged=$1 parent=$2 name=$3 exchange=$4\n"
      "bundle=$parent/$name\n"
      "for leftover in \"$parent/.$name\".new-* \"$parent/.$name\".old-*; do\n"
      "  if [ -d \"$leftover\" ] && [ ! -L \"$leftover\" ]; then rm -rf -- \"$leftover\"; fi\n"
      "done\n"
      "new=$(mktemp -d -- \"$parent/.$name.new-XXXXXX\") || exit 1\n"
      "cp -a -T -- \"$staged\" \"$new\" && chmod 0755 -- \"$new\" || { rm -rf -- \"$new\"; exit 1; }\n"
      "trap '' HUP INT TERM\n"
      "if perl -e 'exit(syscall($ARGV[0] + 0, -100, $ARGV[1], -100, $ARGV[2], 2) == 0 ? 0 : 1)' \\\n"
      "    \"$exchange\" \"$new\" \"$bundle\" 2>/dev/null; then\n"
      "  rm -rf -- \"$new\"; touch -- \"$bundle\"; exit 0\n"
      "fi\n"
      "old=$(mktemp -d -- \"$parent/.$name.old-XXXXXX\") || { rm -rf -- \"$new\"; exit 1; }\n"
      "mv -T -- \"$bundle\" \"$old\" || { rm -rf -- \"$new\" \"$old\"; exit 1; }\n"
      "if mv -T -- \"$new\" \"$bundle\"; then rm -rf -- \"$old\"; touch -- \"$bundle\"; exit 0; fi\n"
      "mv -T -- \"$old\" \"$bundle\"; rm -rf -- \"$new\"; exit 1\n";
  std::vector<std::string> args = {"pkexec",
                                   "/bin/sh",
                                   "-c",
                                   script,
                                   "sh",
                                   staged.string(),
                                   bundle.parent_path().string(),
                                   bundle.filename().string(),
                                   std::to_string(SYS_renameat2)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail("cannot ask for administrator rights (pkexec): " + errno_text(rc));
  int status = 0;
  pid_t waited = 0;
  do waited = ::waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  // Where the child was reaped unseen (SIGCHLD ignored), nothing says that it succeeded.
  if (waited < 0)
    return fail("cannot learn how the privileged installation ended (waiting for it failed: " + errno_text(errno) +
                ")");
  if (!WIFEXITED(status)) return fail("the privileged installation was interrupted");
  switch (WEXITSTATUS(status)) {
    case 0: return {};
    case 126: return fail("administrator authentication was dismissed");
    case 127: return fail("administrator authentication failed or is not available");
    default: return fail("the privileged installation failed");
  }
}

void touch(const std::filesystem::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

}  // namespace platform::update_channel
