#pragma once
// One web-view window of the GTK backend: a GtkWindow holding a WebKitWebView, with the hooks it
// was built with. Split over window.cpp (building, events, actions, queries), policy.cpp
// (navigation and new-window decisions), downloads.cpp, bridge.cpp and cookies.cpp.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.hpp"
#include "runtime.hpp"

namespace platform::gtk {

class WebWindow final : public WindowBackend, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkRuntime& runtime, WindowSpec spec) : spec(std::move(spec)), runtime_(runtime) {}

  const std::string& label() const override { return spec.label; }
  std::shared_ptr<Runtime> runtime() const override { return runtime_.shared_from_this(); }
  GtkRuntime& gtk_runtime() const { return runtime_; }

  Status navigate_to(const Url& url) override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status focus() override;
  Status move(PhysicalPosition position) override;
  Status move_logical(LogicalPosition position) override;
  Result<bool> visible() override;
  Result<bool> minimized() override;
  Result<bool> focused() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Status set_web_cookie(const Url& page_url, std::string cookie_text) override;
  Status set_outer_size(PhysicalSize size) override;
  Status set_maximized(bool on) override;
  Status set_fullscreen(bool on) override;
  Status set_decorated(bool on) override;
  Result<bool> maximized() override;
  Result<bool> fullscreen() override;
  Result<bool> decorated() override;
  Result<bool> resizable() override;
  Result<WindowFacts> facts() override;
  Result<Screens> screens() override;
  Status toggle_maximize() override;
  Status deliver_to_page(const nlohmann::json& message) override;
  void subscribe_events(std::function<void(const WindowEvent&)> handler) override;

  // Main thread only from here on.
  void fire(const WindowEvent& event);
  // A close request (close button, or the page's own window.close()); destroys the window unless
  // a subscriber cancels it.
  void request_close();
  bool alive() const { return window != nullptr; }

  // Work posted from other threads runs in order; while a cookie is being stored, later work of
  // this window waits for it.
  Status act(std::function<void(WebWindow&)> work);
  void run_or_defer(std::function<void(WebWindow&)> work);
  void end_cookie_wait();

  WindowSpec spec;
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitWebView* related_to = nullptr;  // the view whose new-window request made this one
  bool shown_once = false;
  bool is_minimized = false;
  bool is_focused = false;
  PhysicalPosition last_position{};
  PhysicalSize last_size{};
  // An outer size asked for before the window manager framed the window: set again once it has.
  std::optional<PhysicalSize> pending_outer_size;
  bool map_seen = false;  // the X server has reported the window mapped at least once
  // Placed or sized since it was built (the window-state store does so at once): the geometry a
  // page asks for with its new-window request must not undo that when the window is first shown.
  bool placed = false;
  bool sized = false;
  bool cookie_pending = false;
  std::deque<std::function<void(WebWindow&)>> deferred;
  // Links with a "download" attribute that the page just clicked: the engine downloads them
  // without a navigation hook decision.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> download_marks;

 private:
  GtkRuntime& runtime_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

// The engine configuration that a new-window request hands over: the view whose page asked.
struct RelatedView {
  WebKitWebView* view;
  explicit RelatedView(WebKitWebView* v) : view(WEBKIT_WEB_VIEW(g_object_ref(v))) {}
  ~RelatedView() { g_object_unref(view); }
  RelatedView(const RelatedView&) = delete;
  RelatedView& operator=(const RelatedView&) = delete;
};

// The backend of a web view built here, or null.
WebWindow* web_window_of(WebKitWebView* view);

// Runs `read` on the main thread and waits for its answer, a bounded time when called elsewhere.
template <class T>
Result<T> ask_main_thread(GtkRuntime& runtime, std::function<Result<T>()> read) {
  if (runtime.on_main_thread()) return read();
  auto answer = std::make_shared<std::promise<Result<T>>>();
  auto future = answer->get_future();
  auto posted = runtime.post_to_main_thread([answer, read = std::move(read)] { answer->set_value(read()); });
  if (!posted) return std::unexpected(posted.error());
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return fail("the event loop did not answer");
  return future.get();
}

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

// cookies.cpp: set_web_cookie. On the main thread it waits (about a second at most) for the
// cookie store; from another thread it is posted, and later posted work of the window waits.
Status set_cookie(WebWindow& window, const Url& page_url, const std::string& cookie_text);

// opener.cpp: the opener's link-click page script.
extern const char* const LINK_CLICK_SCRIPT;
// While a window's navigation or new-window hook runs, the hand-offs that it asks of the system
// opener are that window's, caused by a user gesture or not.
class HandoffScope {
 public:
  HandoffScope(GtkRuntime& runtime, const std::string& window, bool user_gesture);
  ~HandoffScope();
  HandoffScope(const HandoffScope&) = delete;
  HandoffScope& operator=(const HandoffScope&) = delete;

 private:
  GtkRuntime& runtime_;
  std::optional<std::pair<std::string, bool>> outer_;
};
// The system opener of the backend: `inner` behind the rules on hand-offs (hand-offs that no user
// gesture caused spaced out per window, no attachments asked of a mail client).
std::shared_ptr<SystemOpener> guarded_opener(GtkRuntime& runtime, std::shared_ptr<SystemOpener> inner);

}  // namespace platform::gtk
