#pragma once
// The window-state store: reads the file when the application starts, puts a window's saved state
// back when it is built, keeps its entry current from its events, and writes the file at exit.
// Main thread only; failures are ignored.
#include <filesystem>
#include <string>
#include <vector>

#include "main_thread_only.hpp"
#include "platform/app.hpp"
#include "window_state_file.hpp"

namespace platform::gtk {

class GtkRuntime;

class WindowStateStore {
 public:
  explicit WindowStateStore(GtkRuntime& runtime) : runtime_(runtime) {}
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  // Reads the file and follows every window built from now on.
  void start(const WindowStateService& settings);
  // Writes the file with the open windows' state, when started.
  void save();

 private:
  bool keeps(const std::string& label) const;
  WindowStateEntry& entry_of(WindowBackend& window);
  void track(const Window& built);
  void restore(WindowBackend& window);
  void on_event(WindowBackend& window, const WindowEvent& event);

  MainThreadOnly main_thread_;
  GtkRuntime& runtime_;
  bool started_ = false;
  std::vector<std::string> excluded_;
  std::filesystem::path file_;
  WindowStates states_;
};

}  // namespace platform::gtk
