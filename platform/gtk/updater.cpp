#include "parts.hpp"

namespace platform::gtk {

void start_updater(GtkRuntime&, const UpdaterService&) {}

}  // namespace platform::gtk
