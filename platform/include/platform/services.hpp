#pragma once
// The platform services that the application adds at start-up, their settings, and the
// interfaces through which the program reaches them afterwards (as managed state).
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace platform {

class AppHandle;

// --- settings given to add_service

struct SingleInstanceService {
  std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)> on_second_instance;
};

struct DeepLinkService {};

struct UpdaterService {};

struct WindowStateService {
  std::vector<std::string> exclude_windows;
};

struct SystemOpenerService {
  bool link_click_script = true;
};

enum class ShortcutState { pressed, released };

struct Shortcut {
  enum Modifier : unsigned { shift = 1, control = 2, alt = 4, command = 8 };
  unsigned modifiers = 0;
  std::string key;  // "Space", "A", ...
  bool operator==(const Shortcut&) const = default;
};

struct GlobalShortcutService {
  std::function<void(const AppHandle&, const Shortcut&, ShortcutState)> handler;
};

using ServiceSettings = std::variant<SingleInstanceService, DeepLinkService, UpdaterService, WindowStateService,
                                     SystemOpenerService, GlobalShortcutService>;

// --- what the program calls afterwards, found with require_state

// As in the runtime (platform/runtime.hpp), results that must not be dropped are given by public
// non-virtual functions over the backend's private `*_impl`.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  // Hands the URL to the desktop's default handler; returns once the launcher has been asked.
  [[nodiscard]] Status open_with_system(const std::string& url) { return open_with_system_impl(url); }
  // Shows the file or folder selected in the desktop's file manager, or else opens the folder
  // that holds it. May wait on the file manager: not for the main thread.
  [[nodiscard]] Status reveal_in_file_manager(const std::filesystem::path& path) {
    return reveal_in_file_manager_impl(path);
  }

 private:
  virtual Status open_with_system_impl(const std::string& url) = 0;
  virtual Status reveal_in_file_manager_impl(const std::filesystem::path&) {
    return fail("showing items in the file manager is not available");
  }
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  [[nodiscard]] Status register_shortcut(const Shortcut& chord) { return register_shortcut_impl(chord); }

 private:
  virtual Status register_shortcut_impl(const Shortcut& chord) = 0;
};

// One request of the system to open URLs of the program's scheme: a JSON array of URL texts.
struct DeepLinkEvent {
  std::string payload;
};

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  virtual void subscribe_deep_links(std::function<void(const DeepLinkEvent&)> handler) = 0;
};

}  // namespace platform
