#include "updater.hpp"

namespace tevrin {

namespace {
const char* NOT_YET = "Les mises à jour ne sont pas encore disponibles.";
}

void UpdaterState::set_tray_item(platform::MenuItem item) {
  std::lock_guard lock(tray_item_mutex);
  tray_item = std::move(item);
}

void UpdaterState::set_tray_text(const std::string& text) {
  std::optional<platform::MenuItem> item;
  {
    std::lock_guard lock(tray_item_mutex);
    item = tray_item;
  }
  if (item) (void)item->set_item_text(text);
}

// The update checks, the pill and its commands come with the update notifier; until then the
// loop does nothing and the commands refuse.
void start_background_checks(const platform::AppHandle&) {}

void on_tray_update_click(const platform::AppHandle&) {}

void handle_main_window_event(const platform::AppHandle&, const platform::WindowEvent&) {}

platform::CommandAnswer open_update_notes(const platform::Window&, const platform::AppHandle&) {
  return std::unexpected(NOT_YET);
}
platform::CommandAnswer get_pending_update(const platform::Window&, const platform::AppHandle&) {
  return std::unexpected(NOT_YET);
}
platform::CommandAnswer dismiss_update_pill(const platform::Window&, const platform::AppHandle&) {
  return std::unexpected(NOT_YET);
}
platform::CommandAnswer install_pending_update(const platform::Window&, const platform::AppHandle&) {
  return std::unexpected(NOT_YET);
}

}  // namespace tevrin
