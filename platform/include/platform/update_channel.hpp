#pragma once
// The update channel as the program reaches it after start-up: the updater service registers it
// as managed state, so that the in-memory backend can put a scripted one in its place.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater.hpp"

namespace platform {

class UpdateChannel {
 public:
  virtual ~UpdateChannel() = default;
  // Builds the updater from the configuration and asks its endpoints; nothing when no newer
  // release exists for this build.
  [[nodiscard]] virtual Result<std::optional<Update>> check_for_update(const AppHandle& app) = 0;
  // The whole package, once its signature verified.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> download_update(const Update& update) = 0;
  // Verifies the signature again and replaces the running application's bundle.
  [[nodiscard]] virtual Status install_update(const Update& update, std::span<const std::uint8_t> bytes) = 0;
};

// The channel over the network, with the free functions of the update channel.
std::shared_ptr<UpdateChannel> network_update_channel();

}  // namespace platform
