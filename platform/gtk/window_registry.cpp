/*
 * Keeps the open windows in a label-keyed map under a mutex, so lookups from any thread see a
 * whole map while add and remove run only on the main thread. Built hooks sit in a vector of key
 * and hook pairs that only main-thread methods touch, so they take no lock. Each when_built call
 * gets the next counter value as its key, which forget later matches.
 */
#include "window_registry.hpp"

#include <algorithm>

namespace platform::gtk {

bool WindowRegistry::contains(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::optional<Window> WindowRegistry::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  // Builds a Window from a copy of the stored pointer, so the caller keeps the window after the
  // lock is released.
  return Window(found->second);
}

std::vector<std::string> WindowRegistry::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // Labels come out in the map's sorted order, not in the order the windows were added.
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::vector<std::shared_ptr<WindowBackend>> WindowRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<WindowBackend>> open;
  for (const auto& [label, window] : windows_) open.push_back(window);
  return open;
}

void WindowRegistry::add(std::shared_ptr<WindowBackend> window) {
  main_thread_.check();
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry alone, so a second window under a label already taken is not
  // stored.
  windows_.emplace(window->label(), std::move(window));
}

void WindowRegistry::remove(const WindowBackend& window) {
  main_thread_.check();
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window.label());
  // Erases only when the entry is this very object, so a newer window that took the label stays
  // registered.
  if (found != windows_.end() && found->second.get() == &window) windows_.erase(found);
}

std::size_t WindowRegistry::when_built(BuiltHook hook) {
  main_thread_.check();
  built_hooks_.emplace_back(next_key_, std::move(hook));
  return next_key_++;
}

void WindowRegistry::forget(std::size_t key) {
  main_thread_.check();
  // An unknown or already forgotten key removes nothing.
  std::erase_if(built_hooks_, [key](const auto& hook) { return hook.first == key; });
}

void WindowRegistry::built(const Window& window) {
  main_thread_.check();
  const auto hooks = built_hooks_;  // a hook may add or forget one
  // Because the copy is run, a hook added during this loop waits for the next window, and one
  // forgotten during it still runs for this one.
  for (const auto& [key, hook] : hooks) hook(window);
}

}  // namespace platform::gtk
