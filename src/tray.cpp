/*
 * Builds the tray icon and its menu, and routes tray, global-shortcut, second-launch and deep-link
 * events. Most of these paths end in show_and_navigate, which finds the "main" window and brings
 * it forward, optionally loading a path on the current app origin. The "check-update" item is
 * handed to the UpdaterState, when one is registered, so the updater can relabel it later. The
 * menu ids given in setup_tray must match those tested in on_tray_menu_event. Deep-link payloads
 * are read all-or-nothing into URLs for the sign-in hand-off.
 */
#include "tray.hpp"

#include <nlohmann/json.hpp>

#include "bring_forward.hpp"
#include "notifier.hpp"
#include "signin/handoff.hpp"
#include "url_rules.hpp"

namespace tevrin {

namespace {

using platform::AppHandle;

// The chord drawn beside "Nouvelle discussion"; the same one that setup_app registers globally.
constexpr const char* ASK_ACCELERATOR = "CmdOrCtrl+Shift+Space";

// An enabled item with no accelerator.
platform::Result<platform::MenuItem> plain_item(const AppHandle& app, std::string id, std::string text) {
  return platform::new_menu_item(app, std::move(id), std::move(text), true, std::nullopt);
}

}  // namespace

platform::Status setup_tray(const AppHandle& app) {
  auto open = plain_item(app, "open", "Ouvrir Tevrin");
  // Each step returns the first error it meets, and no tray is built after a failure.
  if (!open) return std::unexpected(open.error());
  auto ask = platform::new_menu_item(app, "ask", "Nouvelle discussion", true, ASK_ACCELERATOR);
  if (!ask) return std::unexpected(ask.error());
  auto team = plain_item(app, "team", "Équipe");
  if (!team) return std::unexpected(team.error());
  auto tasks = plain_item(app, "tasks", "Mes tâches");
  if (!tasks) return std::unexpected(tasks.error());
  auto check_update = plain_item(app, "check-update", CHECK_UPDATE_LABEL);
  if (!check_update) return std::unexpected(check_update.error());
  // The updater keeps this item so it can show "searching", "up to date" or "ready" texts on this
  // very entry; with no UpdaterState the label never changes.
  if (auto* updater = app.lookup_state<UpdaterState>()) updater->set_tray_item(*check_update);
  auto quit = plain_item(app, "quit", "Quitter Tevrin");
  if (!quit) return std::unexpected(quit.error());

  // The vector order is the menu order; the separators set the update entry apart from navigation
  // and quitting.
  auto menu = platform::new_menu(
      app, {*open, *ask, *team, *tasks, platform::new_separator(), *check_update, platform::new_separator(), *quit});
  if (!menu) return std::unexpected(menu.error());

  auto builder = platform::new_tray_builder(app, "tevrin-tray");
  // Left click is not used for the menu, because on_tray_icon_event uses it to show the window.
  builder.set_tray_menu(std::move(*menu))
      .set_tray_tooltip("Tevrin")
      .set_menu_on_left_click(false)
      .set_tray_menu_hook(on_tray_menu_event)
      .set_tray_click_hook(on_tray_icon_event);
  // With no default window icon the tray is built without an image.
  if (const auto& icon = app.context().default_window_icon) builder.set_tray_image(*icon);
  auto tray = std::move(builder).build_tray();
  if (!tray) return std::unexpected(tray.error());
  return {};
}

void on_tray_menu_event(const AppHandle& app, const platform::MenuEvent& event) {
  const std::string& id = event.id;
  // "open" passes no path, so the page already shown stays; "ask" always loads DEFAULT_PATH. An
  // unknown id does nothing.
  if (id == "open") show_and_navigate(app, std::nullopt);
  else if (id == "ask") show_and_navigate(app, std::string(DEFAULT_PATH));
  else if (id == "team") show_and_navigate(app, "/messages");
  else if (id == "tasks") show_and_navigate(app, "/todos");
  else if (id == "check-update") on_tray_update_click(app);
  else if (id == "quit") app.exit_app(0);
}

// Only the release of the left button brings the window back; the right button opens the menu.
void on_tray_icon_event(const platform::TrayIcon& tray, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  // A press (button down) and any other button are ignored, so one click gives one bring-forward.
  if (event.kind == Event::Kind::click && event.button == Event::Button::left && event.state == Event::ButtonState::up)
    show_and_navigate(tray.app(), std::nullopt);
}

void on_global_shortcut(const AppHandle& app, const platform::Shortcut&, platform::ShortcutState state) {
  // The release of the chord is ignored, so a single chord gives a single navigation.
  if (state == platform::ShortcutState::pressed) show_and_navigate(app, std::string(DEFAULT_PATH));
}

// A second launch only brings the window forward; its URLs reach the program as deep links.
void on_second_instance(const AppHandle& app, std::vector<std::string>, std::string) {
  show_and_navigate(app, std::nullopt);
}

std::optional<std::vector<platform::Url>> read_deep_link_batch(std::string_view payload) {
  // Parsing with exceptions off: malformed JSON yields a discarded value instead of throwing.
  auto json = nlohmann::json::parse(payload, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<platform::Url> urls;
  for (const auto& text : json) {
    if (!text.is_string()) return std::nullopt;
    auto url = platform::url_from_text(text.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

void on_deep_link(const AppHandle& app, const platform::DeepLinkEvent& event) {
  auto urls = read_deep_link_batch(event.payload);
  // A malformed payload is dropped without any notice.
  if (!urls) return;
  for (const auto& url : *urls) finish_browser_sign_in(app, url);
}

void show_and_navigate(const AppHandle& app, std::optional<std::string> path) {
  auto main = app.find_window("main");
  // With no "main" window the request is dropped.
  if (!main) return;
  // app_url turns unacceptable paths into DEFAULT_PATH; no path means the window keeps its current
  // page.
  bring_forward(*main, path ? std::optional(app_url(*path)) : std::nullopt);
}

}  // namespace tevrin
