// The update channel's module: its link exports this symbol only.
#include <type_traits>

#include "platform/update_channel/module.hpp"
#include "platform/update_channel/network.hpp"

extern "C" __attribute__((visibility("default"))) bool tevrin_update_channel_open(
    int interface_number, std::shared_ptr<platform::UpdateChannel>& channel) {
  // Keeps the exported function's type identical to the type the loader casts the symbol to.
  static_assert(std::is_same_v<decltype(&tevrin_update_channel_open), platform::UpdateChannelModuleEntry>);
  // On a mismatch, channel is left untouched and false tells the loader to refuse the module.
  if (interface_number != platform::UPDATE_CHANNEL_MODULE_INTERFACE) return false;
  channel = platform::network_update_channel();
  return true;
}
