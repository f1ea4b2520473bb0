#pragma once
// The update channel as the program reaches it after start-up: the updater service registers it
// as managed state, so that the in-memory backend can put a scripted one in its place; and the
// records of a release that the program handles.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace platform {

class AppHandle;

// This build's system, as the manifest's platform keys and the endpoint placeholders name it: a
// package for another system is never chosen.
#if defined(__APPLE__)
inline constexpr const char* BUILD_TARGET_OS = "darwin";
#elif defined(__linux__)
inline constexpr const char* BUILD_TARGET_OS = "linux";
#else
#error "no update target for this system"
#endif
#if defined(__x86_64__)
inline constexpr const char* BUILD_TARGET_ARCH = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* BUILD_TARGET_ARCH = "aarch64";
#elif defined(__i386__)
inline constexpr const char* BUILD_TARGET_ARCH = "i686";
#elif defined(__arm__)
inline constexpr const char* BUILD_TARGET_ARCH = "armv7";
#else
#error "no update target for this architecture"
#endif

struct UpdateTarget {
  std::string os = BUILD_TARGET_OS;
  std::string arch = BUILD_TARGET_ARCH;
  std::string bundle_type = "app";
};

// "<os>-<arch>-<bundle type>": the manifest's key for this build's own package.
inline std::string bundle_platform_key(const UpdateTarget& t) { return t.os + "-" + t.arch + "-" + t.bundle_type; }

// Everything from the update server is bounded in size and time. updater_from_config takes the
// build's values (cmake/settings.cmake); the defaults here are the same.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs, asked in their order
  std::string pubkey;                  // Base64 of the minisign public-key file (152 characters)
  std::string user_agent;
  long connect_timeout_s = 30;
  long low_speed_bytes = 1024;    // a transfer under this rate...
  long low_speed_time_s = 60;     // ...for this long fails
  long manifest_timeout_s = 60;   // the whole manifest request, connection included
  long package_timeout_s = 1800;  // the whole package download, connection included
  std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
  std::uint64_t max_unpacked_bytes = std::uint64_t{512} << 20;  // the unpacked bundle's files together
  std::uint64_t max_unpacked_entries = 20000;
  UpdateTarget target;
};

// The handle of a newer release: what download and installation need.
struct Update {
  std::string version;  // canonical text, leading "v" removed
  Semver current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text as served
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
  UpdaterSettings settings;
};

// The key id of an update public key (Base64 of the minisign public-key file), as minisign writes
// it: 16 upper-case hexadecimal digits.
[[nodiscard]] Result<std::string> update_key_id(std::string_view pubkey);

// As in the runtime (platform/runtime.hpp): public non-virtual functions over the private `*_impl`.
class UpdateChannel {
 public:
  virtual ~UpdateChannel() = default;
  // Builds the updater from the configuration and asks its endpoints; nothing when no newer
  // release exists for this build.
  [[nodiscard]] Result<std::optional<Update>> check_for_update(const AppHandle& app) {
    return check_for_update_impl(app);
  }
  // The whole package, once its signature verified.
  [[nodiscard]] Result<std::vector<std::uint8_t>> download_update(const Update& update) {
    return download_update_impl(update);
  }
  // Verifies the signature again and replaces the running application's bundle.
  [[nodiscard]] Status install_update(const Update& update, std::span<const std::uint8_t> bytes) {
    return install_update_impl(update, bytes);
  }

 private:
  virtual Result<std::optional<Update>> check_for_update_impl(const AppHandle& app) = 0;
  virtual Result<std::vector<std::uint8_t>> download_update_impl(const Update& update) = 0;
  virtual Status install_update_impl(const Update& update, std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace platform
