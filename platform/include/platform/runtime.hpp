#pragma once
// The seam between the platform API and a backend (GTK or in-memory). One Runtime per application;
// program code never sees it directly, only through AppHandle, Window, MenuItem and TrayIcon.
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

  // Main thread and event loop.
  virtual bool on_main_thread() const = 0;
  [[nodiscard]] virtual Status post_to_main_thread(std::function<void()> work) = 0;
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
  [[nodiscard]] virtual Status os_random(std::span<std::uint8_t> out) = 0;

  [[nodiscard]] virtual Result<std::filesystem::path> downloads_folder() const = 0;

  // Windows.
  [[nodiscard]] virtual Result<Window> build_window(WindowSpec spec) = 0;
  virtual std::optional<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Tray and menus.
  [[nodiscard]] virtual Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled,
                                                       std::optional<std::string> accelerator) = 0;
  [[nodiscard]] virtual Result<TrayIcon> build_tray(TraySpec spec) = 0;

 private:
  StateRegistry states_;
  std::unique_ptr<BridgeState> bridge_state_;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const std::string& label() const = 0;
  virtual std::shared_ptr<Runtime> runtime() const = 0;
  [[nodiscard]] virtual Status navigate_to(const Url& url) = 0;
  [[nodiscard]] virtual Status show() = 0;
  [[nodiscard]] virtual Status hide() = 0;
  [[nodiscard]] virtual Status unminimize() = 0;
  [[nodiscard]] virtual Status focus() = 0;
  [[nodiscard]] virtual Status move(PhysicalPosition position) = 0;
  [[nodiscard]] virtual Status move_logical(LogicalPosition position) = 0;
  [[nodiscard]] virtual Result<bool> visible() = 0;
  [[nodiscard]] virtual Result<bool> minimized() = 0;
  [[nodiscard]] virtual Result<bool> focused() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size() = 0;
  [[nodiscard]] virtual Result<double> scale_factor() = 0;
  [[nodiscard]] virtual Status set_web_cookie(CookieRecord cookie) = 0;
  virtual void subscribe_events(std::function<void(const WindowEvent&)> handler) = 0;

  // What the window-state store restores and saves besides position and visibility. Main thread
  // only. set_outer_size takes the size that outer_size() then reads back.
  [[nodiscard]] virtual Status set_outer_size(PhysicalSize) { return fail("resizing is not available"); }
  [[nodiscard]] virtual Status set_maximized(bool) { return fail("maximising is not available"); }
  [[nodiscard]] virtual Status set_fullscreen(bool) { return fail("full screen is not available"); }
  [[nodiscard]] virtual Status set_decorated(bool) { return fail("decorations are not available"); }
  [[nodiscard]] virtual Result<bool> maximized() { return fail("maximising is not available"); }
  [[nodiscard]] virtual Result<bool> fullscreen() { return fail("full screen is not available"); }
  [[nodiscard]] virtual Result<bool> decorated() { return fail("decorations are not available"); }
  [[nodiscard]] virtual Result<bool> resizable() { return fail("resizing is not available"); }

  // What the pages' read-only window commands answer, and the internal maximise toggle.
  [[nodiscard]] virtual Result<WindowFacts> facts() { return fail("window queries are not available"); }
  [[nodiscard]] virtual Result<Screens> screens() { return fail("screen queries are not available"); }
  [[nodiscard]] virtual Status toggle_maximize() { return fail("maximising is not available"); }
  // Hands a message to the callbacks that the window's current page registered (events).
  [[nodiscard]] virtual Status deliver_to_page(const nlohmann::json&) { return fail("the page cannot be reached"); }
};

class MenuItemBackend {
 public:
  virtual ~MenuItemBackend() = default;
  virtual const std::string& id() const = 0;
  virtual std::string text() const = 0;
  [[nodiscard]] virtual Status set_text(const std::string& text) = 0;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual const std::string& id() const = 0;
  virtual std::shared_ptr<Runtime> runtime() const = 0;
};

}  // namespace platform
