// Stand-ins for the update channel's module: one of another build, whose entry point refuses the
// caller's interface number, and one without the entry point.
#include "platform/update_channel/module.hpp"

#ifdef WITH_ENTRY_POINT
extern "C" __attribute__((visibility("default"))) bool tevrin_update_channel_open(
    int /*interface_number*/, std::shared_ptr<platform::UpdateChannel>& /*channel*/) {
  return false;
}
#else
extern "C" __attribute__((visibility("default"))) int tevrin_update_channel_stand_in() { return 0; }
#endif
