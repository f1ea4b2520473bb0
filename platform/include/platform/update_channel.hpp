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

// The channel over the network, with the free functions of the update channel.
std::shared_ptr<UpdateChannel> network_update_channel();

}  // namespace platform
