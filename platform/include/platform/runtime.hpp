#pragma once
// The seam between the platform API and a backend (GTK or in-memory). One Runtime per application;
// program code never sees it directly, only through AppHandle, Window, MenuItem and TrayIcon.
// An operation whose result must not be dropped is a public non-virtual [[nodiscard]] function
// that calls the backend's private `*_impl`: the attribute is written once and every backend, and
// every call inside a backend, keeps it. An operation that cannot fail returns nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"
#include "platform/state.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace platform {

// The backend-neutral platform's own per-application state (platform/common).
struct BridgeState;

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime();
  virtual ~Runtime();

  virtual const AppContext& context() const = 0;
  // The program's managed state, and the services that it looks up there.
  StateRegistry& states() { return states_; }
  // What the platform keeps for itself: never in the program's registry.
  BridgeState& bridge_state() { return *bridge_state_; }

  // Main thread and event loop. Posted work runs on the main thread, unless the loop has ended
  // before it comes to it.
  virtual bool on_main_thread() const = 0;
  virtual void post_to_main_thread(std::function<void()> work) = 0;
  virtual void exit_app(int status) = 0;
  virtual void restart_app() = 0;

  // Task runtime: detached tasks, their sleeps, and a pool for blocking work. Starting work
  // throws std::system_error when the system cannot make a thread for it.
  virtual void launch_task(std::function<void()> task) = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  virtual void run_blocking(std::function<void()> work) = 0;

  // Detached operating-system threads and their blocking sleeps, on the same clock as the tasks.
  // Starting one throws std::system_error when the system cannot make it.
  virtual void start_thread(std::function<void()> body) = 0;
  virtual void sleep_thread(std::chrono::nanoseconds duration) = 0;

  // Clock and random source.
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  [[nodiscard]] Status os_random(std::span<std::uint8_t> out) { return os_random_impl(out); }

  [[nodiscard]] Result<std::filesystem::path> downloads_folder() const { return downloads_folder_impl(); }

  // Windows.
  [[nodiscard]] Result<Window> build_window(WindowSpec spec) { return build_window_impl(std::move(spec)); }
  virtual std::optional<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Tray and menus.
  [[nodiscard]] Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled,
                                               std::optional<std::string> accelerator) {
    return new_menu_item_impl(std::move(id), std::move(text), enabled, std::move(accelerator));
  }
  [[nodiscard]] Result<TrayIcon> build_tray(TraySpec spec) { return build_tray_impl(std::move(spec)); }

 private:
  virtual Status os_random_impl(std::span<std::uint8_t> out) = 0;
  virtual Result<std::filesystem::path> downloads_folder_impl() const = 0;
  virtual Result<Window> build_window_impl(WindowSpec spec) = 0;
  virtual Result<MenuItem> new_menu_item_impl(std::string id, std::string text, bool enabled,
                                              std::optional<std::string> accelerator) = 0;
  virtual Result<TrayIcon> build_tray_impl(TraySpec spec) = 0;

  StateRegistry states_;
  std::unique_ptr<BridgeState> bridge_state_;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const std::string& label() const = 0;
  virtual std::shared_ptr<Runtime> runtime() const = 0;
  [[nodiscard]] Status navigate_to(const Url& url) { return navigate_to_impl(url); }
  [[nodiscard]] Status show() { return show_impl(); }
  [[nodiscard]] Status hide() { return hide_impl(); }
  [[nodiscard]] Status unminimize() { return unminimize_impl(); }
  [[nodiscard]] Status focus() { return focus_impl(); }
  [[nodiscard]] Status move(PhysicalPosition position) { return move_impl(position); }
  [[nodiscard]] Status move_logical(LogicalPosition position) { return move_logical_impl(position); }
  [[nodiscard]] Result<bool> visible() { return visible_impl(); }
  [[nodiscard]] Result<bool> minimized() { return minimized_impl(); }
  [[nodiscard]] Result<bool> focused() { return focused_impl(); }
  [[nodiscard]] Result<PhysicalPosition> outer_position() { return outer_position_impl(); }
  [[nodiscard]] Result<PhysicalSize> outer_size() { return outer_size_impl(); }
  [[nodiscard]] Result<double> scale_factor() { return scale_factor_impl(); }
  [[nodiscard]] Status set_web_cookie(CookieRecord cookie) { return set_web_cookie_impl(std::move(cookie)); }
  virtual void subscribe_events(std::function<void(const WindowEvent&)> handler) = 0;

  // What the window-state store restores and saves besides position and visibility. Main thread
  // only. set_outer_size takes the size that outer_size() then reads back.
  [[nodiscard]] Status set_outer_size(PhysicalSize size) { return set_outer_size_impl(size); }
  [[nodiscard]] Status set_maximized(bool on) { return set_maximized_impl(on); }
  [[nodiscard]] Status set_fullscreen(bool on) { return set_fullscreen_impl(on); }
  [[nodiscard]] Status set_decorated(bool on) { return set_decorated_impl(on); }
  [[nodiscard]] Result<bool> maximized() { return maximized_impl(); }
  [[nodiscard]] Result<bool> fullscreen() { return fullscreen_impl(); }
  [[nodiscard]] Result<bool> decorated() { return decorated_impl(); }
  [[nodiscard]] Result<bool> resizable() { return resizable_impl(); }

  // What the pages' read-only window commands answer, and the internal maximise toggle.
  [[nodiscard]] Result<WindowFacts> facts() { return facts_impl(); }
  [[nodiscard]] Result<Screens> screens() { return screens_impl(); }
  [[nodiscard]] Status toggle_maximize() { return toggle_maximize_impl(); }
  // Hands a message to the callbacks that the window's current page registered (events).
  [[nodiscard]] Status deliver_to_page(const nlohmann::json& message) { return deliver_to_page_impl(message); }

 private:
  virtual Status navigate_to_impl(const Url& url) = 0;
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status focus_impl() = 0;
  virtual Status move_impl(PhysicalPosition position) = 0;
  virtual Status move_logical_impl(LogicalPosition position) = 0;
  virtual Result<bool> visible_impl() = 0;
  virtual Result<bool> minimized_impl() = 0;
  virtual Result<bool> focused_impl() = 0;
  virtual Result<PhysicalPosition> outer_position_impl() = 0;
  virtual Result<PhysicalSize> outer_size_impl() = 0;
  virtual Result<double> scale_factor_impl() = 0;
  virtual Status set_web_cookie_impl(CookieRecord cookie) = 0;
  virtual Status set_outer_size_impl(PhysicalSize) { return fail("resizing is not available"); }
  virtual Status set_maximized_impl(bool) { return fail("maximising is not available"); }
  virtual Status set_fullscreen_impl(bool) { return fail("full screen is not available"); }
  virtual Status set_decorated_impl(bool) { return fail("decorations are not available"); }
  virtual Result<bool> maximized_impl() { return fail("maximising is not available"); }
  virtual Result<bool> fullscreen_impl() { return fail("full screen is not available"); }
  virtual Result<bool> decorated_impl() { return fail("decorations are not available"); }
  virtual Result<bool> resizable_impl() { return fail("resizing is not available"); }
  virtual Result<WindowFacts> facts_impl() { return fail("window queries are not available"); }
  virtual Result<Screens> screens_impl() { return fail("screen queries are not available"); }
  virtual Status toggle_maximize_impl() { return fail("maximising is not available"); }
  virtual Status deliver_to_page_impl(const nlohmann::json&) { return fail("the page cannot be reached"); }
};

class MenuItemBackend {
 public:
  virtual ~MenuItemBackend() = default;
  virtual const std::string& id() const = 0;
  virtual std::string text() const = 0;
  [[nodiscard]] Status set_text(const std::string& text) { return set_text_impl(text); }

 private:
  virtual Status set_text_impl(const std::string& text) = 0;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual const std::string& id() const = 0;
  virtual std::shared_ptr<Runtime> runtime() const = 0;
};

}  // namespace platform
