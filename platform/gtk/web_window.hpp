#pragma once
// One web-view window of the GTK backend: a GtkWindow holding a WebKitWebView, with the hooks it
// was built with. Split over window.cpp (building, events, actions, queries), window_queries.cpp,
// policy.cpp (navigation and new-window decisions), downloads.cpp, bridge.cpp and cookies.cpp.
// Threads and ownership follow the rule at the top of runtime.hpp.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.hpp"
#include "runtime.hpp"

namespace platform::gtk {

class WebWindow final : public WindowBackend, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkRuntime& runtime, WindowSpec spec) : spec_(std::move(spec)), runtime_(runtime) {}

  const std::string& label() const override { return spec_.label; }
  std::shared_ptr<Runtime> runtime() const override { return runtime_.shared_from_this(); }

  void subscribe_events(std::function<void(const WindowEvent&)> handler) override;

  const WindowSpec& spec() const { return spec_; }
  GtkRuntime& gtk_runtime() const { return runtime_; }

  // Main thread only from here on.
  GtkWidget* toplevel() const { return window_; }  // null once destroyed
  WebKitWebView* view() const { return view_; }    // null once destroyed
  bool alive() const { return window_ != nullptr; }
  void fire(const WindowEvent& event);
  // A close request (close button, or the page's own window.close()); destroys the window unless
  // a subscriber cancels it.
  void request_close();
  // Destroys the window without a close request.
  void destroy();

  // The window's work, in order: on the main thread it runs at once, from another thread it is
  // posted. While the work is held (a cookie being stored), what comes after waits in a queue
  // until it is resumed.
  Status act(std::function<void(WebWindow&)> work);
  void hold_work();
  void resume_work();

  // Whether this view was made for `opener`'s new-window request and the engine has not shown it.
  bool made_for_request_of(WebKitWebView* opener) const { return related_to_ == opener && !shown_once_; }
  // Shows a view made for a new-window request, once, with the geometry that the page asked for,
  // unless it has been placed or sized since it was built (the window-state store does so at once).
  void show_as_requested(const GdkRectangle& asked);

  // A link with a "download" attribute that the page just clicked: the engine downloads it without
  // asking the navigation hook. Taken (once) when a navigation to it comes within 2 s.
  void mark_download(std::string href);
  bool take_download_mark(const std::string& href);  // policy.cpp

  // policy.cpp: loads that the window itself starts (its first page, navigate_to), told apart from
  // the page's own navigations when the engine asks for them.
  void load_own(const std::string& href);
  bool take_own_load(const std::string& href);
  // Whether the navigation that the engine asks for is the load of the new-window request that
  // made this view (its first).
  bool take_request_load() { return std::exchange(request_load_pending_, false); }
  // Navigations that may be the top page's, asked for by a frame of another origin without a user
  // gesture (the engine does not say which frame navigates); when one turns out to be the top
  // page's, its response is refused. Whether the latest navigation let go was one, and what is known
  // of the top page's navigation under way.
  std::vector<std::string> suspect_navigations;
  bool last_decision_suspect = false;
  struct TopNavigation {
    bool suspect = false;
    bool redirected = false;
  } top_navigation;

 private:
  friend struct WindowGlue;  // window.cpp: the building, and the signals of the window

  // The window's operations (platform/runtime.hpp).
  Status navigate_to_impl(const Url& url) override;
  Status show_impl() override;
  Status hide_impl() override;
  Status unminimize_impl() override;
  Status focus_impl() override;
  Status move_impl(PhysicalPosition position) override;
  Status move_logical_impl(LogicalPosition position) override;
  Result<bool> visible_impl() override;
  Result<bool> minimized_impl() override;
  Result<bool> focused_impl() override;
  Result<PhysicalPosition> outer_position_impl() override;
  Result<PhysicalSize> outer_size_impl() override;
  Result<double> scale_factor_impl() override;
  Status set_web_cookie_impl(CookieRecord cookie) override;  // cookies.cpp
  Status set_outer_size_impl(PhysicalSize size) override;
  Status set_maximized_impl(bool on) override;
  Status set_fullscreen_impl(bool on) override;
  Status set_decorated_impl(bool on) override;
  Result<bool> maximized_impl() override;
  Result<bool> fullscreen_impl() override;
  Result<bool> decorated_impl() override;
  Result<bool> resizable_impl() override;
  Result<WindowFacts> facts_impl() override;                            // window_queries.cpp
  Result<Screens> screens_impl() override;                              // window_queries.cpp
  Status toggle_maximize_impl() override;                               // window_queries.cpp
  Status deliver_to_page_impl(const nlohmann::json& message) override;  // bridge.cpp

  void run_or_defer(std::function<void(WebWindow&)> work);

  WindowSpec spec_;
  GtkRuntime& runtime_;
  GtkWidget* window_ = nullptr;  // the toplevel, which owns this object
  WebKitWebView* view_ = nullptr;
  WebKitWebView* related_to_ = nullptr;  // the view whose new-window request made this one
  bool shown_once_ = false;
  bool is_minimized_ = false;
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  // An outer size asked for before the window manager framed the window: set again once it has.
  std::optional<PhysicalSize> pending_outer_size_;
  bool map_seen_ = false;  // the X server has reported the window mapped at least once
  // Placed or sized since it was built: what the page asks with its new-window request, and the
  // fitting to the screen, must not undo that when the window is first shown.
  bool placed_ = false;
  bool sized_ = false;
  bool work_held_ = false;
  std::deque<std::function<void(WebWindow&)>> deferred_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> download_marks_;
  std::deque<std::string> own_loads_;
  bool request_load_pending_ = false;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

// How long a window's work waits for the cookie store; then it goes ahead without the cookie.
inline constexpr std::chrono::milliseconds COOKIE_STORE_LIMIT{1000};

// The engine configuration that a new-window request hands over: the view whose page asked.
struct RelatedView {
  GObjectPtr<WebKitWebView> view;
};

// The backend of a web view built here, or null.
WebWindow* web_window_of(WebKitWebView* view);
// The backend of a window built here, or null.
WebWindow* web_window_of(const Window& window);

// window.cpp: GTK's logical pixels at a scale factor, and the error of a window already closed.
PhysicalPosition physical(int x, int y, double scale);
PhysicalSize physical_size(int width, int height, double scale);
Error window_closed(const std::string& label);

// policy.cpp: navigation, response and new-window decisions, the page's close request.
void connect_policy(WebWindow& window);
// Whether a Content-Disposition value asks for a download.
bool is_attachment(std::string_view content_disposition);

// downloads.cpp: downloads of the web context's views go to the owning window's download hook.
void connect_downloads(WebKitWebContext* context);
// The proposed destination: the folder joined with the suggested name, made unique while a file of
// that path exists by " (N)" before the name's first ".".
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& suggested,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

// bridge.cpp: the page scripts of the page-call bridge, the same in every window, added to a new
// view's content manager (a view made for a new-window request runs its opener's); the calls and
// download marks that the view's page sends, and the end of what a page registered when the view
// commits a new page.
void add_bridge(WebWindow& window, WebKitUserContentManager* content);
void connect_bridge(WebWindow& window);

// web_extension.cpp: the web process extension of the context's views, found beside the
// executable (set up before the context's first web process starts); and the page start-up
// scripts of a view, which the extension runs in every page the view loads, at document start in
// the top frame.
void prepare_web_extension(WebKitWebContext* context);
void give_startup_scripts(WebKitWebView* view, const std::vector<std::string>& scripts);

// opener.cpp: the opener's link-click page script.
extern const char* const LINK_CLICK_SCRIPT;
// While a window's navigation or new-window hook runs, or a page's command call, the hand-offs
// and page windows that it asks for are that window's: the engine says whether a user gesture
// caused them; of a command call it says nothing (nullopt).
class EffectScope {
 public:
  EffectScope(GtkRuntime& runtime, const std::string& window, std::optional<bool> user_gesture);
  ~EffectScope();
  EffectScope(const EffectScope&) = delete;
  EffectScope& operator=(const EffectScope&) = delete;

 private:
  GtkRuntime& runtime_;
  std::optional<EffectAsker> outer_;
};
// Counts the user's actions in the window's view (presses of mouse buttons and keys).
void watch_user_actions(WebWindow& window);

}  // namespace platform::gtk
