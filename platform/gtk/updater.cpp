/*
 * Starts the updater by putting the network update channel into the runtime's states, keyed as its
 * UpdateChannel.
 */
#include "parts.hpp"
#include "platform/update_channel/network.hpp"

namespace platform::gtk {

void start_updater(GtkRuntime& runtime, const UpdaterService&) {
  runtime.states().put<UpdateChannel>(network_update_channel());
}

}  // namespace platform::gtk
