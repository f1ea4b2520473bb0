#pragma once
// Web-view windows: the builder, the per-window hooks, actions, queries and events.
// Actions called on the main thread take effect at once; from another thread they are posted to
// the event loop and not awaited. Queries from another thread wait for the main thread's answer.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cookies.hpp"
#include "platform/geometry.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform {

class AppHandle;
class WindowBackend;

// What the pages may read of a window at once (one round trip to the main thread).
struct WindowFacts {
  std::string title;
  PhysicalPosition inner_position;  // the client area, on the screen
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition webview_position;  // the web view inside the client area
  PhysicalSize webview_size;
  double scale_factor = 1;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool enabled = false;
  bool always_on_top = false;
  bool dark = false;  // the theme the window is drawn in
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;  // the area left by panels and docks
  PhysicalSize work_size;
  double scale_factor = 1;
};

// The screens as a window sees them.
struct Screens {
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;
  std::optional<std::size_t> current;  // the one that holds most of the window
  PhysicalPosition cursor;
};

struct WindowEvent {
  enum class Kind {
    close_requested,
    destroyed,
    focus_gained,
    focus_lost,
    moved,
    resized,
    scale_factor_changed,
    theme_changed,
    drag_drop,
  };
  Kind kind;
  PhysicalPosition position;              // moved
  PhysicalSize size;                      // resized
  double scale_factor = 1;                // scale_factor_changed
  std::shared_ptr<bool> close_cancelled;  // close_requested

  // Keeps the window open after a close request.
  void cancel_close() const {
    if (close_cancelled) *close_cancelled = true;
  }
};

class Window {
 public:
  explicit Window(std::shared_ptr<WindowBackend> backend) : backend_(std::move(backend)) {}

  const std::string& label() const;
  AppHandle app() const;

  [[nodiscard]] Status navigate_to(const Url& url) const;
  [[nodiscard]] Status show_window() const;
  [[nodiscard]] Status hide_window() const;
  [[nodiscard]] Status unminimize_window() const;
  [[nodiscard]] Status focus_window() const;
  [[nodiscard]] Status move_window(PhysicalPosition position) const;
  [[nodiscard]] Status move_window_logical(LogicalPosition position) const;

  [[nodiscard]] Result<bool> query_visible() const;
  [[nodiscard]] Result<bool> query_minimized() const;
  [[nodiscard]] Result<bool> query_focused() const;
  [[nodiscard]] Result<PhysicalPosition> query_outer_position() const;
  [[nodiscard]] Result<PhysicalSize> query_outer_size() const;
  [[nodiscard]] Result<double> query_scale_factor() const;

  // Stores the cookie (parse_cookie_text makes one of a Set-Cookie text) in this web view.
  [[nodiscard]] Status set_web_cookie(CookieRecord cookie) const;

  void subscribe_window_events(std::function<void(const WindowEvent&)> handler) const;

  const std::shared_ptr<WindowBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<WindowBackend> backend_;
};

// Where a window's web view starts: an embedded page (path relative to the page origin, with an
// optional query) or an external URL.
struct EmbeddedPage {
  std::string path;
};
using WindowUrl = std::variant<EmbeddedPage, Url>;

enum class NavigationDecision { allow, cancel };

// What the engine passes with a new-window request; the new web view must adopt `engine`.
struct WindowFeatures {
  std::optional<LogicalPosition> position;
  std::optional<LogicalSize> inner_size;
  std::shared_ptr<void> engine;
};

struct NewWindowResponse {
  std::optional<Window> window;  // create with it; none means deny
  static NewWindowResponse deny() { return {}; }
  static NewWindowResponse create(Window w) { return {std::move(w)}; }
};

struct DownloadEvent {
  enum class Kind { requested, finished };
  Kind kind;
  Url url;
  std::filesystem::path destination;          // requested: proposed, the hook may replace it
  std::optional<std::filesystem::path> path;  // finished
  bool success = false;                       // finished
};

using NavigationHook = std::function<NavigationDecision(const Url&)>;
using NewWindowHook = std::function<NewWindowResponse(const Url&, WindowFeatures)>;
// Answers allow (true) or deny (false).
using DownloadHook = std::function<bool(const Window& webview, DownloadEvent& event)>;

// The inner size of a window built without one (a page window whose page asked for no size).
inline constexpr LogicalSize DEFAULT_INNER_SIZE{800, 600};

// Everything a backend needs to make a window.
struct WindowSpec {
  std::string label;
  WindowUrl url;
  std::string title;
  std::optional<LogicalSize> inner_size;  // none: DEFAULT_INNER_SIZE
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool focused = true;
  bool shadow = true;
  bool skip_taskbar = false;  // kept out of the task bar and the pager
  std::vector<std::string> startup_scripts;
  NavigationHook navigation_hook;
  NewWindowHook new_window_hook;
  DownloadHook download_hook;
  std::shared_ptr<void> engine;  // adopted from a new-window request
};

class WindowBuilder {
 public:
  WindowBuilder(std::shared_ptr<class Runtime> runtime, WindowSpec spec);

  WindowBuilder& title(std::string text);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& position(double x, double y);
  WindowBuilder& center();
  WindowBuilder& resizable(bool on);
  WindowBuilder& visible(bool on);
  WindowBuilder& transparent(bool on);
  WindowBuilder& decorations(bool on);
  WindowBuilder& always_on_top(bool on);
  WindowBuilder& focused(bool on);
  WindowBuilder& shadow(bool on);
  WindowBuilder& skip_taskbar(bool on);
  WindowBuilder& add_page_startup_script(std::string script);
  WindowBuilder& set_navigation_hook(NavigationHook hook);
  WindowBuilder& set_new_window_hook(NewWindowHook hook);
  WindowBuilder& set_download_hook(DownloadHook hook);
  WindowBuilder& adopt_window_features(WindowFeatures features);

  // Creates the window and its web view on the main thread.
  [[nodiscard]] Result<Window> build_window() &&;

  const WindowSpec& spec() const { return spec_; }

 private:
  std::shared_ptr<class Runtime> runtime_;
  WindowSpec spec_;
};

WindowBuilder new_window_builder(const AppHandle& app, std::string label, WindowUrl url);

// A label is not empty and holds only letters, digits, "-", "/", ":" and "_".
bool is_valid_window_label(std::string_view label);

}  // namespace platform
