/*
 * Installs a downloaded update. The package's minisign signature is checked against its version
 * before anything is unpacked. The package is then unpacked into a new folder beside the bundle
 * and swapped in. Where the user may not write beside the bundle or replace it, the package is
 * unpacked again into the temporary folder and installed through the privileged swap, and the
 * unpacked folders are removed afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "minisign.hpp"
#include "platform/updater.hpp"
#include "swap.hpp"
#include "unpack.hpp"

namespace platform {
namespace {

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove_all(p, ignored);
}

// Unpacks into a fresh folder under parent; the folder is gone again on failure.
Result<std::filesystem::path> unpack_beside(std::span<const std::uint8_t> bytes, const std::filesystem::path& parent,
                                            const std::string& base) {
  auto fresh = updater::make_temp_folder(parent, base);
  if (!fresh) return fresh;
  auto unpacked = updater::unpack_package(bytes, *fresh);
  // mkdtemp creates the folder with mode 0700, so it is opened to 0755 before it can become the
  // bundle.
  if (unpacked && ::chmod(fresh->c_str(), 0755) != 0) unpacked = fail("cannot set the new application's permissions");
  if (!unpacked) {
    remove_quietly(*fresh);
    return std::unexpected(unpacked.error());
  }
  return fresh;
}

Status install_privileged(std::span<const std::uint8_t> bytes, const std::filesystem::path& bundle) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("no temporary folder for the update: " + ec.message());
  auto staged = unpack_beside(bytes, std::filesystem::canonical(tmp, ec), "tevrin-update");
  if (!staged) return std::unexpected(staged.error());
  auto swapped = updater::privileged_swap_in(*staged, bundle);
  // The staged copy is removed whether or not the swap succeeded, since the script copied it
  // rather than moving it.
  remove_quietly(*staged);
  return swapped;
}

}  // namespace

Status install_update_into(const Update& update, std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& bundle_path) {
  auto version = parse_semver(update.version);
  if (!version) return std::unexpected(version.error());
  if (auto verified = updater::verify_minisign(update.settings.pubkey, update.signature, bytes, *version); !verified)
    return verified;

  std::error_code ec;
  // Resolving links makes parent the real folder the bundle sits in, where the new folder must be
  // created for the rename over the bundle.
  const auto bundle = std::filesystem::canonical(bundle_path, ec);
  if (ec || !std::filesystem::is_directory(bundle)) return fail("application folder not found: " + bundle_path.string());
  const auto parent = bundle.parent_path();
  const auto base = bundle.filename().string() + ".new";

  auto fresh = unpack_beside(bytes, parent, base);
  if (!fresh) {
    // No right to write beside the bundle: the whole exchange needs an administrator.
    if (::access(parent.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      return errno == EROFS ? fail("the application's volume is read-only") : install_privileged(bytes, bundle);
    return std::unexpected(fresh.error());
  }
  auto swapped = updater::swap_in(*fresh, bundle);
  if (!swapped) {
    if (swapped.error().permission_denied) {
      auto done = install_privileged(bytes, bundle);
      // The unprivileged unpack is no longer needed once the privileged path has run, whatever its
      // outcome.
      remove_quietly(*fresh);
      return done;
    }
    remove_quietly(*fresh);
    return std::unexpected(swapped.error().error);
  }
  updater::touch(bundle);  // best effort: the new bundle is in place either way
  return {};
}

Status install_update(const Update& update, std::span<const std::uint8_t> bytes) {
  auto exe = current_executable();
  if (!exe) return std::unexpected(exe.error());
  auto bundle = bundle_of_executable(*exe);
  if (!bundle) return std::unexpected(bundle.error());
  return install_update_into(update, bytes, *bundle);
}

}  // namespace platform
