#include "parts.hpp"

namespace platform::gtk {

Result<Window> build_gtk_window(GtkRuntime&, WindowSpec) { return std::unexpected(not_available("building windows")); }

}  // namespace platform::gtk
