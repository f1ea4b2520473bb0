#include "tray.hpp"

#include "url_rules.hpp"

namespace tevrin {

// The tray, the chord and second launches come with their own work; until then set-up builds no
// tray and the handlers do nothing.
platform::Status setup_tray(const platform::AppHandle&) { return {}; }
void on_tray_menu_event(const platform::AppHandle&, const platform::MenuEvent&) {}
void on_tray_icon_event(const platform::TrayIcon&, const platform::TrayIconEvent&) {}
void on_global_shortcut(const platform::AppHandle&, const platform::Shortcut&, platform::ShortcutState) {}
void on_second_instance(const platform::AppHandle&, std::vector<std::string>, std::string) {}
void on_deep_link(const platform::AppHandle&, const platform::DeepLinkEvent&) {}

void show_and_navigate(const platform::AppHandle& app, std::optional<std::string> path) {
  auto main = app.find_window("main");
  if (!main) return;
  if (path) (void)main->navigate_to(app_url(*path));
  (void)main->unminimize_window();
  (void)main->show_window();
  (void)main->focus_window();
}

}  // namespace tevrin
