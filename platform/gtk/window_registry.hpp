#pragma once
// The open windows by label, and who is told when one is built. Windows are added and removed on
// the main thread (window.cpp); any thread may look them up.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main_thread_only.hpp"
#include "platform/runtime.hpp"

namespace platform::gtk {

class WindowRegistry {
 public:
  using BuiltHook = std::function<void(const Window&)>;

  // Any thread.
  bool contains(std::string_view label) const;
  std::optional<Window> find(std::string_view label) const;
  std::vector<std::string> labels() const;
  std::vector<std::shared_ptr<WindowBackend>> all() const;

  // Main thread only from here on.
  void add(std::shared_ptr<WindowBackend> window);
  // Removes the window under its label, unless another has taken the label since.
  void remove(const WindowBackend& window);
  // Hooks run after a window is built, in the order added; a key to forget one again.
  std::size_t when_built(BuiltHook hook);
  void forget(std::size_t key);
  void built(const Window& window);

 private:
  MainThreadOnly main_thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowBackend>, std::less<>> windows_;
  std::vector<std::pair<std::size_t, BuiltHook>> built_hooks_;
  std::size_t next_key_ = 0;
};

}  // namespace platform::gtk
