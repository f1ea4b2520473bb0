// The window-state store: reads the file when the application is built, puts a window's saved
// state back when it is ready, keeps its entry current from its events, and writes the file at
// exit. Everything here runs on the main thread; failures are ignored.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parts.hpp"
#include "window_state_file.hpp"

namespace platform::gtk {

namespace {

std::filesystem::path state_file(const std::string& identifier) {
  return std::filesystem::path(g_get_user_config_dir()) / identifier / ".window-state.json";
}

WindowStates read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return read_window_states(text.str());
}

// Written next to the file and renamed over it, so that a crash never leaves half a file.
void write_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  auto temporary = file;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text << '\n').flush()) return;
  }
  std::filesystem::rename(temporary, file, error);
}

// The screens in physical units, as window positions are given, and the one that the window
// opens on (where it is as built, else the primary one, else the first).
std::pair<std::vector<RestoreScreen>, std::optional<std::size_t>> screens_of(WindowBackend& window) {
  auto screens = window.screens();
  if (!screens) return {};
  std::vector<RestoreScreen> areas;
  for (const auto& m : screens->monitors) {
    areas.push_back({.bounds = {m.position.x, m.position.y, static_cast<std::int32_t>(m.size.width),
                                static_cast<std::int32_t>(m.size.height)},
                     .work = {m.work_position.x, m.work_position.y, static_cast<std::int32_t>(m.work_size.width),
                              static_cast<std::int32_t>(m.work_size.height)}});
  }
  auto home = screens->current ? screens->current : screens->primary;
  if (!home && !areas.empty()) home = 0;
  return {std::move(areas), home};
}

struct Store {
  std::vector<std::string> excluded;
  std::filesystem::path file;
  WindowStates states;

  bool keeps(const std::string& label) const { return std::ranges::find(excluded, label) == excluded.end(); }

  // Size and position only while the window is shown and neither minimised, maximised nor full
  // screen: those would replace the size it comes back to. A hidden window has lost its frame and
  // GTK gives it its default place again; the entry keeps what it had when it was last shown.
  static void refresh(WindowStateEntry& entry, WindowBackend& window) {
    bool minimized = window.minimized().value_or(false);
    entry.maximized = window.maximized().value_or(entry.maximized);
    entry.fullscreen = window.fullscreen().value_or(entry.fullscreen);
    entry.visible = window.visible().value_or(entry.visible);
    if (entry.visible && !minimized && !entry.maximized && !entry.fullscreen) {
      if (auto size = window.outer_size()) entry.width = size->width, entry.height = size->height;
      if (auto at = window.outer_position()) entry.x = at->x, entry.y = at->y;
    }
    entry.decorated = window.decorated().value_or(entry.decorated);
  }

  WindowStateEntry& entry_of(WindowBackend& window) {
    auto found = states.find(window.label());
    if (found != states.end()) return found->second;
    WindowStateEntry& entry = states[window.label()];
    refresh(entry, window);
    return entry;
  }

  void restore(WindowBackend& window) {
    auto found = states.find(window.label());
    if (found == states.end()) return;
    const auto [screens, home] = screens_of(window);
    auto plan = plan_restore(found->second, window.outer_size().value_or(PhysicalSize{}), screens, home);
    if (!plan.decorated) (void)window.set_decorated(false);
    if (plan.size) (void)window.set_outer_size(*plan.size);
    if (plan.position) (void)window.move(*plan.position);
    if (plan.maximized) (void)window.set_maximized(true);
    if (plan.fullscreen) (void)window.set_fullscreen(true);
    if (plan.show_and_focus) {
      (void)window.show();
      (void)window.focus();
    }
  }

  void on_event(WindowBackend& window, const WindowEvent& event) {
    switch (event.kind) {
      // A window being hidden is moved to where GTK would place it anew: not a move of the user's.
      case WindowEvent::Kind::moved: {
        if (window.minimized().value_or(false) || !window.visible().value_or(true)) return;
        WindowStateEntry& entry = entry_of(window);
        entry.prev_x = entry.x;
        entry.prev_y = entry.y;
        auto at = window.outer_position().value_or(event.position);
        entry.x = at.x;
        entry.y = at.y;
        return;
      }
      case WindowEvent::Kind::resized: {
        if (window.minimized().value_or(false) || !window.visible().value_or(true)) return;
        // Maximised counts only for a window that could also be resized and has its frame.
        if (window.maximized().value_or(false) && window.decorated().value_or(true) && window.resizable().value_or(true))
          return;
        WindowStateEntry& entry = entry_of(window);
        if (auto size = window.outer_size()) entry.width = size->width, entry.height = size->height;
        return;
      }
      case WindowEvent::Kind::close_requested:
        refresh(entry_of(window), window);
        return;
      default:
        return;
    }
  }

  void track(const Window& built, std::shared_ptr<Store> self) {
    if (!keeps(built.label())) return;
    restore(*built.backend());
    std::weak_ptr<WindowBackend> weak = built.backend();
    built.subscribe_window_events([self = std::move(self), weak](const WindowEvent& event) {
      if (auto window = weak.lock()) self->on_event(*window, event);
    });
  }

  void save(GtkRuntime& runtime) {
    std::vector<std::shared_ptr<WindowBackend>> open;
    {
      std::lock_guard lock(runtime.windows_mutex);
      for (const auto& [label, window] : runtime.windows) open.push_back(window);
    }
    for (const auto& window : open)
      if (keeps(window->label())) refresh(states[window->label()], *window);
    write_file(file, write_window_states(states));
  }
};

}  // namespace

void start_window_state(GtkRuntime& runtime, const WindowStateService& settings) {
  auto store = std::make_shared<Store>();
  store->excluded = settings.exclude_windows;
  store->file = state_file(runtime.context().config.identifier);
  store->states = read_file(store->file);
  // Excluded windows never have an entry, whatever an older file holds.
  std::erase_if(store->states, [&](const auto& entry) { return !store->keeps(entry.first); });
  runtime.window_built_hooks.push_back([store](const Window& built) { store->track(built, store); });
  runtime.exit_hooks.push_back([store, &runtime] { store->save(runtime); });
}

}  // namespace platform::gtk
