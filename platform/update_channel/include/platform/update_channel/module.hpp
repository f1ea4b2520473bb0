#pragma once
// The update channel's module: the network channel and the libraries that only it needs (HTTPS,
// archives, signatures), loaded beside the executable on first use so that start-up loads none of
// them. Both sides include this header: its names and its interface number are the contract.
#include <memory>

#include "platform/update_channel.hpp"

namespace platform {

// The module's file, in the executable's folder.
inline constexpr const char* UPDATE_CHANNEL_MODULE = "libtevrin_update_channel.so";

// Raised whenever UpdateChannel or the records it passes change: a module of another build (a
// package upgraded under a running program) is refused instead of called.
inline constexpr int UPDATE_CHANNEL_MODULE_INTERFACE = 1;

// The module's one exported symbol: puts the network channel in `channel`, which is usable while the
// module stays loaded (it is never unloaded); false when `interface_number` is not the module's.
inline constexpr const char* UPDATE_CHANNEL_MODULE_ENTRY = "tevrin_update_channel_open";
using UpdateChannelModuleEntry = bool (*)(int interface_number, std::shared_ptr<UpdateChannel>& channel);

}  // namespace platform
