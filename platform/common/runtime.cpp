/*
 * Runtime creates its BridgeState at construction and frees it with itself.
 */
#include "platform/runtime.hpp"

#include "commands/bridge_state.hpp"

namespace platform {

Runtime::Runtime() : bridge_state_(std::make_unique<BridgeState>()) {}

Runtime::~Runtime() = default;

}  // namespace platform
