/*
 * Models a window in memory: public fields stand for its state, actions change them through act,
 * and queries read them through query. Both pass through the main thread. Off that thread, actions
 * are posted and not awaited, while queries wait through ask_main_thread. fail_actions and
 * failing_queries inject errors, and the actions list records the text of each applied action.
 * fire and page_navigates let a test raise window events and page navigation.
 */
#include <cmath>
#include <sstream>

#include "platform/bridge.hpp"
#include "platform/inmem.hpp"
#include "platform/main_thread.hpp"
#include "platform/page_server.hpp"

namespace platform::inmem {

namespace {
std::string start_location(const WindowUrl& url) {
  // Anything that is not an embedded page must hold a Url; otherwise std::get throws.
  if (auto* page = std::get_if<EmbeddedPage>(&url)) return embedded_page_url(page->path);
  return std::get<Url>(url).href();
}
}  // namespace

TestWindow::TestWindow(std::shared_ptr<TestRuntime> runtime, WindowSpec spec)
    : runtime_(runtime), spec_(std::move(spec)) {
  location = start_location(spec_.url);
  is_visible = spec_.visible;
  is_focused = spec_.focused;
  // Size and position are narrowed by static_cast; when absent from the spec they keep their
  // defaults.
  if (spec_.inner_size)
    size = {static_cast<std::uint32_t>(spec_.inner_size->width), static_cast<std::uint32_t>(spec_.inner_size->height)};
  if (spec_.position)
    position = {static_cast<std::int32_t>(spec_.position->x), static_cast<std::int32_t>(spec_.position->y)};
}

// Returns null once the runtime has ended, since the window holds it only weakly.
std::shared_ptr<Runtime> TestWindow::runtime() const { return runtime_.lock(); }

// On the main thread an action takes effect at once; elsewhere it is posted and not awaited.
Status TestWindow::act(std::string what, std::function<void()> effect) {
  auto runtime = runtime_.lock();
  if (!runtime) return fail("the application has ended");
  auto apply = [self = shared_from_this(), what = std::move(what), effect = std::move(effect)] {
    // Checked again when the action runs, so a failure set after posting silently drops it; the
    // actions list names only applied actions.
    if (self->fail_actions) return;
    self->actions.push_back(what);
    effect();
  };
  if (runtime->on_main_thread()) {
    // On the main thread the injected failure is returned to the caller instead of being
    // swallowed.
    if (fail_actions) return std::unexpected(*fail_actions);
    apply();
    return {};
  }
  runtime->post_to_main_thread(std::move(apply));
  return {};
}

// Answered on the main thread: from another thread the caller waits until the test has run the
// posted work (run_pending), a bounded time (ASK_LIMIT).
template <class T>
Result<T> TestWindow::query(std::string_view name, std::function<T()> read) {
  // Owns the window: `read` may touch it through a plain `this`.
  std::function<Result<T>()> answer = [self = shared_from_this(), name = std::string(name),
                                       read = std::move(read)]() -> Result<T> {
    // fail_actions is checked before failing_queries, so it decides the error when both are set.
    if (self->fail_actions) return std::unexpected(*self->fail_actions);
    if (self->failing_queries.contains(name)) return fail("no answer to " + name);
    return read();
  };
  auto runtime = runtime_.lock();
  // With the runtime gone, the answer is computed on the calling thread.
  if (!runtime) return answer();
  return ask_main_thread<T>(*runtime, std::move(answer));
}

// A new page in the view: what the old one registered ends with it.
void TestWindow::page_loaded(std::string href) {
  location = std::move(href);
  // Tells the bridge about the page change only while the runtime lives.
  if (auto runtime = runtime_.lock()) page_changed(*runtime, spec_.label);
}

Status TestWindow::navigate_to_impl(const Url& url) {
  return act("navigate " + url.href(), [this, href = url.href()] { page_loaded(href); });
}
Status TestWindow::show_impl() {
  return act("show", [this] { is_visible = true; });
}
Status TestWindow::hide_impl() {
  return act("hide", [this] { is_visible = false; });
}
Status TestWindow::unminimize_impl() {
  return act("unminimize", [this] {
    // With unminimize_is_a_request set, the action is recorded but the window stays minimized.
    if (!unminimize_is_a_request) is_minimized = false;
  });
}
Status TestWindow::focus_impl() {
  return act("focus", [this] { is_focused = true; });
}
Status TestWindow::move_impl(PhysicalPosition p) {
  return act("move " + std::to_string(p.x) + "," + std::to_string(p.y), [this, p] { position = p; });
}
Status TestWindow::move_logical_impl(LogicalPosition p) {
  std::ostringstream what;
  what << "move logical " << p.x << "," << p.y;
  return act(what.str(), [this, p] {
    // Logical units are scaled and rounded to the nearest pixel: x 10.25 at scale 1.5 gives
    // 15.375, which becomes 15.
    position = {static_cast<std::int32_t>(std::lround(p.x * scale)),
                static_cast<std::int32_t>(std::lround(p.y * scale))};
  });
}
Result<bool> TestWindow::visible_impl() {
  return query<bool>("visible", [this] { return is_visible; });
}
Result<bool> TestWindow::minimized_impl() {
  return query<bool>("minimized", [this] { return is_minimized; });
}
Result<bool> TestWindow::focused_impl() {
  return query<bool>("focused", [this] { return is_focused; });
}
Result<PhysicalPosition> TestWindow::outer_position_impl() {
  return query<PhysicalPosition>("outer_position", [this] { return position; });
}
Result<PhysicalSize> TestWindow::outer_size_impl() {
  return query<PhysicalSize>("outer_size", [this] { return size; });
}
Result<double> TestWindow::scale_factor_impl() {
  return query<double>("scale_factor", [this] { return scale; });
}

Status TestWindow::set_web_cookie_impl(CookieRecord cookie) {
  const std::string what = "cookie " + cookie.name + " for " + cookie.domain + cookie.path;
  return act(what, [this, cookie = std::move(cookie)] { cookies.push_back(cookie); });
}

void TestWindow::subscribe_events(std::function<void(const WindowEvent&)> handler) {
  handlers_.push_back(std::move(handler));
}

bool TestWindow::fire(WindowEvent event) {
  // A close request without a flag gets a shared one, so any handler can cancel it and every copy
  // sees that.
  if (event.kind == WindowEvent::Kind::close_requested && !event.close_cancelled)
    event.close_cancelled = std::make_shared<bool>(false);
  // Handlers run in subscription order, each one receiving the event.
  for (const auto& handler : handlers_) handler(event);
  return event.close_cancelled && *event.close_cancelled;
}

NavigationDecision TestWindow::page_navigates(const Url& url) {
  // Without a hook every navigation is allowed; only allowed ones change location.
  auto decision = spec_.navigation_hook ? spec_.navigation_hook(url) : NavigationDecision::allow;
  if (decision == NavigationDecision::allow) page_loaded(url.href());
  return decision;
}

Result<WindowFacts> TestWindow::facts_impl() {
  // Reads the fields directly, off the main thread. Inner and outer geometry are the same, and
  // maximizable follows resizable.
  if (fail_actions) return std::unexpected(*fail_actions);
  return WindowFacts{.title = spec_.title,
                     .inner_position = position,
                     .outer_position = position,
                     .inner_size = size,
                     .outer_size = size,
                     .webview_size = size,
                     .scale_factor = scale,
                     .visible = is_visible,
                     .minimized = is_minimized,
                     .maximized = is_maximized,
                     .focused = is_focused,
                     .decorated = spec_.decorations,
                     .resizable = spec_.resizable,
                     .maximizable = spec_.resizable,
                     .minimizable = true,
                     .closable = true,
                     .enabled = true,
                     .always_on_top = spec_.always_on_top};
}

Result<Screens> TestWindow::screens_impl() {
  auto runtime = runtime_.lock();
  if (!runtime) return fail("the application has ended");
  if (fail_actions) return std::unexpected(*fail_actions);
  // Returns the runtime's screens as set by the test.
  return runtime->screens;
}

Status TestWindow::toggle_maximize_impl() {
  // A window that is not resizable reports success and records nothing.
  if (!spec_.resizable) return {};
  // The label comes from the state at call time, not from when a posted action runs.
  return act(is_maximized ? "unmaximize" : "maximize", [this] { is_maximized = !is_maximized; });
}

// Like an action, but not one of the window's: recorded apart.
Status TestWindow::deliver_to_page_impl(const nlohmann::json& message) {
  auto runtime = runtime_.lock();
  if (!runtime) return fail("the application has ended");
  // Ignores fail_actions and appends to page_messages, not to actions.
  auto apply = [self = shared_from_this(), message] { self->page_messages.push_back(message); };
  if (runtime->on_main_thread()) {
    apply();
    return {};
  }
  runtime->post_to_main_thread(std::move(apply));
  return {};
}

}  // namespace platform::inmem
