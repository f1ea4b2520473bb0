// A running instance on the GTK backend with the single-instance guard, the deep-link service and
// the global chord, and a tray icon "host-tray" with the items "one" and "two", reporting on
// standard output what reaches it. INSTANCE_HOST_IDENTIFIER replaces the
// bundle identifier, and so the socket, so that runs do not meet. A second launch whose first
// argument is "--quit-host" ends the first with status 0; "--relabel TEXT" relabels "two" from
// the listener's thread.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <gdk/gdk.h>

#include "app_context.hpp"
#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace {

std::mutex output_mutex;
std::optional<platform::MenuItem> item_two;

void report(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

platform::EmbeddedPages compiled() {
  platform::EmbeddedPages pages;
  for (const auto& page : tevrin::compiled_pages()) pages.pages.emplace(page.path, page.body);
  return pages;
}

void on_second_instance(const platform::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  std::string joined;
  for (const auto& arg : args) joined += (joined.empty() ? "" : "|") + arg;
  report("second-instance main-thread=" + std::to_string(app.on_main_thread()) + " cwd=" + cwd + " args=" + joined);
  if (args.size() > 1 && args[1] == "--quit-host") app.exit_app(0);
  if (args.size() > 2 && args[1] == "--relabel" && item_two) {
    auto relabelled = item_two->set_item_text(args[2]);
    report(relabelled ? "relabelled " + item_two->text() : "relabel failed: " + relabelled.error().message);
  }
}

void on_shortcut(const platform::AppHandle& app, const platform::Shortcut& chord, platform::ShortcutState state) {
  report(std::string("shortcut ") + (state == platform::ShortcutState::pressed ? "pressed" : "released") +
         " key=" + chord.key + " main-thread=" + std::to_string(app.on_main_thread()));
}

platform::Status build_tray(const platform::AppHandle& app) {
  auto one = platform::new_menu_item(app, "one", "Un", true, "CmdOrCtrl+Shift+Space");
  auto two = platform::new_menu_item(app, "two", "Deux", true, std::nullopt);
  if (!one || !two) return std::unexpected(platform::Error{"menu items"});
  item_two = *two;
  auto menu = platform::new_menu(app, {*one, platform::new_separator(), *two});
  auto builder = platform::new_tray_builder(app, "host-tray");
  builder.set_tray_menu(*menu)
      .set_tray_tooltip("Hôte")
      .set_menu_on_left_click(false)
      .set_tray_menu_hook([](const platform::AppHandle& hooked, const platform::MenuEvent& event) {
        report("menu " + event.id + " main-thread=" + std::to_string(hooked.on_main_thread()));
      })
      .set_tray_click_hook([](const platform::TrayIcon& tray, const platform::TrayIconEvent& event) {
        using E = platform::TrayIconEvent;
        report(std::string("click ") + (event.button == E::Button::middle ? "middle" : "other") +
               (event.state == E::ButtonState::up ? " up" : " down") + " tray=" + tray.id());
      });
  if (const auto& icon = app.context().default_window_icon) builder.set_tray_image(*icon);
  auto tray = std::move(builder).build_tray();
  if (!tray) return std::unexpected(tray.error());
  return {};
}

platform::Status set_up(const platform::AppHandle& app) {
  app.require_state<platform::DeepLinks>().subscribe_deep_links([app](const platform::DeepLinkEvent& event) {
    report("deep-link main-thread=" + std::to_string(app.on_main_thread()) + " " + event.payload);
  });
  auto chord = app.require_state<platform::GlobalShortcuts>().register_shortcut(
      {platform::Shortcut::command | platform::Shortcut::shift, "Space"});
  report(chord ? "chord registered" : "chord refused: " + chord.error().message);
  // The global chord's grab is taken again when the display announces a new keymap; told after it.
  if (GdkDisplay* display = gdk_display_get_default())
    g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed",
                     G_CALLBACK(+[](GdkKeymap*, gpointer) { report("keymap changed"); }), nullptr);
  if (auto tray = build_tray(app); !tray) return tray;
  report("ready");
  return {};
}

}  // namespace

int main() {
  platform::AppBuilder builder;
  builder.add_service(platform::SingleInstanceService{on_second_instance})
      .add_service(platform::DeepLinkService{})
      .add_service(platform::GlobalShortcutService{on_shortcut});
  builder.set_setup_routine(set_up);
  auto context = tevrin::make_app_context(compiled());
  if (const char* identifier = std::getenv("INSTANCE_HOST_IDENTIFIER")) context.config.identifier = identifier;
  auto error = platform::build_and_run(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 101;
}
