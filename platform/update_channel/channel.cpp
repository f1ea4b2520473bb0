/*
 * Adapts the free update functions to the UpdateChannel interface. Each check rebuilds the updater
 * from the application's configuration, so configuration errors surface there.
 */
#include "platform/update_channel/network.hpp"

namespace platform {

namespace {

class NetworkChannel final : public UpdateChannel {
  Result<std::optional<Update>> check_for_update_impl(const AppHandle& app) override {
    // Settings errors are reported as the check's own failure.
    auto updater = updater_from_config(app);
    if (!updater) return std::unexpected(updater.error());
    return platform::check_for_update(*updater);
  }
  Result<std::vector<std::uint8_t>> download_update_impl(const Update& update) override {
    return platform::download_update(update);
  }
  Status install_update_impl(const Update& update, std::span<const std::uint8_t> bytes) override {
    return platform::install_update(update, bytes);
  }
};

}  // namespace

std::shared_ptr<UpdateChannel> network_update_channel() { return std::make_shared<NetworkChannel>(); }

}  // namespace platform
