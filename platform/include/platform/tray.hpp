/*
 * Tray icons and their menus. TrayBuilder holds a runtime and a TraySpec that its chained setters
 * fill, and build_tray turns them into a TrayIcon. MenuItem and TrayIcon are thin handles over a
 * shared backend pointer, so copies of a handle refer to the same item or icon. A Menu is an
 * ordered list of items and separators, and the two hooks in the spec receive menu and icon
 * events.
 */
#pragma once
// Tray icon and menus.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/context.hpp"
#include "platform/result.hpp"

namespace platform {

class AppHandle;
class MenuItemBackend;
class TrayBackend;

class MenuItem {
 public:
  // Copies of a MenuItem share one backend, so relabelling through any copy changes the same item.
  explicit MenuItem(std::shared_ptr<MenuItemBackend> backend) : backend_(std::move(backend)) {}
  const std::string& id() const;
  std::string text() const;
  // Relabels the item; from another thread it waits for the main thread.
  [[nodiscard]] Status set_item_text(const std::string& text) const;
  const std::shared_ptr<MenuItemBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<MenuItemBackend> backend_;
};

struct Separator {};
using MenuEntry = std::variant<MenuItem, Separator>;

struct Menu {
  std::vector<MenuEntry> entries;
};

struct MenuEvent {
  std::string id;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  // Kind has no default, so every event must set it; button and state default to left and up.
  Kind kind;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
};

class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<TrayBackend> backend) : backend_(std::move(backend)) {}
  const std::string& id() const;
  AppHandle app() const;
  const std::shared_ptr<TrayBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<TrayBackend> backend_;
};

[[nodiscard]] Result<MenuItem> new_menu_item(const AppHandle& app, std::string id, std::string text, bool enabled,
                                             std::optional<std::string> accelerator);
MenuEntry new_separator();
[[nodiscard]] Result<Menu> new_menu(const AppHandle& app, std::vector<MenuEntry> entries);

struct TraySpec {
  std::string id;
  std::optional<Menu> menu;
  std::optional<std::string> tooltip;
  std::optional<Icon> image;
  bool menu_on_left_click = true;
  std::function<void(const AppHandle&, const MenuEvent&)> menu_hook;
  // Both hooks may stay empty; an unset std::function holds no target.
  std::function<void(const TrayIcon&, const TrayIconEvent&)> click_hook;
};

class TrayBuilder {
 public:
  // The elaborated specifier "class Runtime" declares platform::Runtime here without a separate
  // forward declaration.
  TrayBuilder(std::shared_ptr<class Runtime> runtime, std::string id);
  TrayBuilder& set_tray_menu(Menu menu);
  TrayBuilder& set_tray_tooltip(std::string text);
  TrayBuilder& set_tray_image(Icon image);
  TrayBuilder& set_menu_on_left_click(bool on);
  TrayBuilder& set_tray_menu_hook(std::function<void(const AppHandle&, const MenuEvent&)> hook);
  TrayBuilder& set_tray_click_hook(std::function<void(const TrayIcon&, const TrayIconEvent&)> hook);
  // Because it is rvalue-qualified, it is called on a temporary or a moved builder, as in
  // std::move(builder).build_tray().
  [[nodiscard]] Result<TrayIcon> build_tray() &&;

 private:
  std::shared_ptr<class Runtime> runtime_;
  TraySpec spec_;
};

TrayBuilder new_tray_builder(const AppHandle& app, std::string id);

}  // namespace platform
