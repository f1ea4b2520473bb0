#pragma once
// Every way the main window comes back: the tray icon and its menu, the global chord, a second
// launch; and deep links, passed on to the sign-in hand-off.
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/services.hpp"
#include "platform/tray.hpp"
#include "platform/url.hpp"

namespace tevrin {

platform::Status setup_tray(const platform::AppHandle& app);
void on_tray_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event);
void on_tray_icon_event(const platform::TrayIcon& tray, const platform::TrayIconEvent& event);
void show_and_navigate(const platform::AppHandle& app, std::optional<std::string> path);
void on_global_shortcut(const platform::AppHandle& app, const platform::Shortcut& chord, platform::ShortcutState state);
void on_second_instance(const platform::AppHandle& app, std::vector<std::string> args, std::string cwd);
void on_deep_link(const platform::AppHandle& app, const platform::DeepLinkEvent& event);

// The URLs of one deep-link event, in order; nothing when the payload is not a JSON array of URL
// texts that all parse.
std::optional<std::vector<platform::Url>> read_deep_link_batch(std::string_view payload);

}  // namespace tevrin
