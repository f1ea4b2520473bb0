#pragma once
// The tray icons and the items of their menus. Every tray stays for the life of the application;
// its image is a file that goes at clean-up.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_thread_only.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/runtime.hpp"

namespace platform::gtk {

class GtkRuntime;

class Trays {
 public:
  explicit Trays(GtkRuntime& runtime) : runtime_(runtime) {}
  Trays(const Trays&) = delete;
  Trays& operator=(const Trays&) = delete;

  // Any thread: the work is the main thread's, and what it made for a caller who had stopped
  // waiting goes again.
  Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator);
  Result<TrayIcon> build(TraySpec spec);

  // Main thread: removes the trays' image files; once.
  void clean_up();

 private:
  Result<MenuItem> new_item_here(const std::string& id, const std::string& text, bool enabled,
                                 const std::optional<std::string>& accelerator);
  Result<TrayIcon> build_here(TraySpec spec);
  void forget(const TrayIcon& tray);

  MainThreadOnly main_thread_;
  GtkRuntime& runtime_;
  std::vector<std::shared_ptr<TrayBackend>> trays_;
  // The one accelerator group of the menu items, made with the first; attached to no window, so
  // it only describes.
  GObjectPtr<GtkAccelGroup> accelerators_;
  std::vector<std::filesystem::path> icon_folders_;
};

}  // namespace platform::gtk
