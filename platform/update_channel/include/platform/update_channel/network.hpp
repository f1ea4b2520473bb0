#pragma once
// The update channel over the network: asks the manifest endpoints for a newer release, downloads
// its package into memory, verifies its minisign signature and installs it in place of the
// application bundle. The backends register the network channel and restart the bundle through it;
// the program itself reaches the channel only through platform/update_channel.hpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/update_channel.hpp"
#include "platform/update_channel/bundle.hpp"

namespace platform {

class AppHandle;

struct Updater {
  UpdaterSettings settings;
  Semver current_version;
};

// Fails when no endpoint is configured or one is not https.
[[nodiscard]] Result<Updater> make_updater(UpdaterSettings settings, Semver current_version);

// The updater of the running application: endpoints and public key from the configuration's
// "updater" section, the application's version, and the build's client settings.
[[nodiscard]] Result<Updater> updater_from_config(const AppHandle& app);

// Nothing when no newer release exists for this build.
[[nodiscard]] Result<std::optional<Update>> check_for_update(const Updater& updater);

// Called per received chunk with its size and the Content-Length when the server gave one.
using DownloadChunkFn = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;
using DownloadEndFn = std::function<void()>;

// The whole package, returned only once its signature verified.
[[nodiscard]] Result<std::vector<std::uint8_t>> download_update(const Update& update,
                                                                const DownloadChunkFn& on_chunk = {},
                                                                const DownloadEndFn& on_end = {});

// Verifies the signature again, then replaces the bundle that holds the running executable.
[[nodiscard]] Status install_update(const Update& update, std::span<const std::uint8_t> bytes);

// Same, for an explicit bundle folder; the new bundle must hold the executable
// Contents/MacOS/<executable_name> (the running program's own name), or nothing changes.
[[nodiscard]] Status install_update_into(const Update& update, std::span<const std::uint8_t> bytes,
                                         const std::filesystem::path& bundle, const std::string& executable_name);

// The channel over the network, with the functions above. The program loads it from its module
// (platform/update_channel/module.hpp) on first use.
std::shared_ptr<UpdateChannel> network_update_channel();

}  // namespace platform
