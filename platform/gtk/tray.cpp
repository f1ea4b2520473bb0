#include "parts.hpp"

namespace platform::gtk {

Result<MenuItem> new_gtk_menu_item(GtkRuntime&, std::string, std::string, bool, std::optional<std::string>) {
  return std::unexpected(not_available("the tray menu"));
}

Result<TrayIcon> build_gtk_tray(GtkRuntime&, TraySpec) { return std::unexpected(not_available("the tray icon")); }

}  // namespace platform::gtk
