#include "window_state.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parts.hpp"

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

// Size and position only while the window is shown and neither minimised, maximised nor full
// screen: those would replace the size it comes back to. A hidden window has lost its frame and
// GTK gives it its default place again; the entry keeps what it had when it was last shown.
void refresh(WindowStateEntry& entry, WindowBackend& window) {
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

}  // namespace

void WindowStateStore::start(const WindowStateService& settings) {
  main_thread_.check();
  started_ = true;
  excluded_ = settings.exclude_windows;
  file_ = state_file(runtime_.context().config.identifier);
  states_ = read_file(file_);
  // Excluded windows never have an entry, whatever an older file holds.
  std::erase_if(states_, [&](const auto& entry) { return !keeps(entry.first); });
  // The store is the runtime's, which outlives every window.
  runtime_.windows().when_built([this](const Window& built) { track(built); });
}

void WindowStateStore::save() {
  main_thread_.check();
  if (!started_) return;
  for (const auto& window : runtime_.windows().all())
    if (keeps(window->label())) refresh(states_[window->label()], *window);
  write_file(file_, write_window_states(states_));
}

bool WindowStateStore::keeps(const std::string& label) const {
  return std::ranges::find(excluded_, label) == excluded_.end();
}

WindowStateEntry& WindowStateStore::entry_of(WindowBackend& window) {
  auto found = states_.find(window.label());
  if (found != states_.end()) return found->second;
  WindowStateEntry& entry = states_[window.label()];
  refresh(entry, window);
  return entry;
}

void WindowStateStore::track(const Window& built) {
  main_thread_.check();
  if (!keeps(built.label())) return;
  restore(*built.backend());
  std::weak_ptr<WindowBackend> weak = built.backend();
  built.subscribe_window_events([this, weak](const WindowEvent& event) {
    if (auto window = weak.lock()) on_event(*window, event);
  });
}

void WindowStateStore::restore(WindowBackend& window) {
  auto found = states_.find(window.label());
  if (found == states_.end()) return;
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

void WindowStateStore::on_event(WindowBackend& window, const WindowEvent& event) {
  main_thread_.check();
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
    case WindowEvent::Kind::close_requested: refresh(entry_of(window), window); return;
    default: return;
  }
}

}  // namespace platform::gtk
