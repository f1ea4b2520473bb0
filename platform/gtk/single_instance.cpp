#include "parts.hpp"

namespace platform::gtk {

void start_single_instance(GtkRuntime&, const SingleInstanceService&) {}

}  // namespace platform::gtk
