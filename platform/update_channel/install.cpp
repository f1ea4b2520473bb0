/*
 * Verifies a downloaded package's minisign signature, unpacks it into a fresh folder beside the
 * bundle, checks that it holds the named executable, and swaps it in for the bundle.
 * install_update_into refuses bundles that a package manager owns. It takes the per-bundle install
 * lock before anything beside the bundle changes, and holds that lock until it returns. When
 * writing beside the bundle is denied, install_privileged unpacks into the system's temporary
 * folder instead and hands the exchange to privileged_swap_in. install_update finds the bundle and
 * executable name from the running executable and passes them on.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install_lock.hpp"
#include "managed.hpp"
#include "minisign.hpp"
#include "platform/update_channel/network.hpp"
#include "swap.hpp"
#include "unpack.hpp"

namespace platform {
namespace {

// A bundle that could not start is refused before it replaces one that can.
Status check_executable(const std::filesystem::path& bundle, const std::string& name) {
  const auto exe = bundle / "Contents" / "MacOS" / name;
  // lstat does not follow links, so a symlink named like the executable fails S_ISREG; only the
  // owner's execute bit is tested.
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("update package: the new application has no executable Contents/MacOS/" + name);
  return {};
}

// Unpacks into a fresh folder under parent and checks it; the folder is gone again on failure.
Result<std::filesystem::path> unpack_beside(std::span<const std::uint8_t> bytes, const std::filesystem::path& parent,
                                            const std::string& base, const UpdaterSettings& settings,
                                            const std::string& executable_name) {
  // A folder that cannot be created returns its error as is, since nothing exists yet to remove.
  auto fresh = update_channel::make_temp_folder(parent, base);
  if (!fresh) return fresh;
  auto unpacked =
      update_channel::unpack_package(bytes, *fresh, {settings.max_unpacked_bytes, settings.max_unpacked_entries});
  // Each step runs only after the previous one succeeded, so unpacked ends up holding the first
  // failure.
  if (unpacked) unpacked = check_executable(*fresh, executable_name);
  // Mode 0755 on the new bundle folder: the owner can write, everyone can read and enter.
  if (unpacked && ::chmod(fresh->c_str(), 0755) != 0) unpacked = fail("cannot set the new application's permissions");
  if (!unpacked) {
    // Any of the three failures leaves no folder behind.
    update_channel::remove_folder(*fresh);
    return std::unexpected(unpacked.error());
  }
  return fresh;
}

Status install_privileged(std::span<const std::uint8_t> bytes, const std::filesystem::path& bundle,
                          const UpdaterSettings& settings, const std::string& executable_name) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("no temporary folder for the update: " + ec.message());
  // Staging under the temporary folder needs no write right beside the bundle.
  auto staged = unpack_beside(bytes, std::filesystem::canonical(tmp, ec), "tevrin-update", settings, executable_name);
  if (!staged) return std::unexpected(staged.error());
  auto swapped = update_channel::privileged_swap_in(*staged, bundle);
  // The staged copy is removed whether or not the swap succeeded; only the swap's result is
  // returned.
  update_channel::remove_folder(*staged);
  return swapped;
}

}  // namespace

Status install_update_into(const Update& update, std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& bundle_path, const std::string& executable_name) {
  // The release version is parsed strictly here; the signature's "version:" field must equal it.
  auto version = parse_semver(update.version);
  if (!version) return std::unexpected(version.error());
  // The signature is checked again on these exact bytes, whatever span the caller passes.
  if (auto verified = update_channel::verify_minisign(update.settings.pubkey, update.signature, bytes, *version);
      !verified)
    return verified;
  // An empty name would make the checked path the MacOS folder itself, and a '/' would reach
  // outside it.
  if (executable_name.empty() || executable_name.find('/') != std::string::npos)
    return fail("invalid executable name: " + executable_name);

  std::error_code ec;
  // canonical resolves links, so the parent, the lock and the swap all use the bundle's real
  // location.
  const auto bundle = std::filesystem::canonical(bundle_path, ec);
  if (ec || !std::filesystem::is_directory(bundle))
    return fail("application folder not found: " + bundle_path.string());
  // Any mark refuses the install, even one whose text cannot be read.
  if (auto package = update_channel::managing_package(bundle))
    return fail("this installation belongs to the system's package manager (" + *package +
                "), which updates it: the application does not replace its files");
  // For example, /opt/App.app gives the parent /opt and the base "App.app.new".
  const auto parent = bundle.parent_path();
  const auto base = bundle.filename().string() + ".new";
  // Held until the bundle is in place and every folder of ours is gone; taken before anything
  // beside the bundle changes, so that a second installer changes nothing.
  auto lock = update_channel::InstallLock::take(bundle);
  if (!lock) return std::unexpected(lock.error());
  // Leftovers are cleared only under the lock, so a running installer's folders are never taken
  // for leftovers.
  update_channel::remove_leftovers(bundle);

  auto fresh = unpack_beside(bytes, parent, base, update.settings, executable_name);
  if (!fresh) {
    // No right to write beside the bundle: the whole exchange needs an administrator.
    if (::access(parent.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      return errno == EROFS ? fail("the application's volume is read-only")
                            : install_privileged(bytes, bundle, update.settings, executable_name);
    return std::unexpected(fresh.error());
  }
  auto swapped = update_channel::swap_in(*fresh, bundle);
  if (!swapped) {
    // The privileged attempt runs first; the unprivileged copy is removed afterwards, whatever
    // that attempt returns.
    if (swapped.error().permission_denied) {
      auto done = install_privileged(bytes, bundle, update.settings, executable_name);
      update_channel::remove_folder(*fresh);
      return done;
    }
    update_channel::remove_folder(*fresh);
    return std::unexpected(swapped.error().error);
  }
  update_channel::touch(bundle);  // best effort: the new bundle is in place either way
  return {};
}

Status install_update(const Update& update, std::span<const std::uint8_t> bytes) {
  // The executable's own file name becomes the name the new bundle must hold.
  auto exe = current_executable();
  if (!exe) return std::unexpected(exe.error());
  auto bundle = bundle_of_executable(*exe);
  if (!bundle) return std::unexpected(bundle.error());
  return install_update_into(update, bytes, *bundle, exe->filename().string());
}

}  // namespace platform
