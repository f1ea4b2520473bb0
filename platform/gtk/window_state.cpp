#include "parts.hpp"

namespace platform::gtk {

void start_window_state(GtkRuntime&, const WindowStateService&) {}

}  // namespace platform::gtk
