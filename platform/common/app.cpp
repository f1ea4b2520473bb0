/*
 * Bridges application code to the runtime behind an AppHandle: free functions forward scheduling
 * to it, AppBuilder, WindowBuilder and TrayBuilder gather settings and hand the finished spec to
 * it, and Window, MenuItem and TrayIcon forward each call to their backend object. A
 * CommandRequest carries a command's name, arguments and originating window label together with a
 * responder that answers the caller at most once, either directly or from a launched task.
 */
#include "platform/app.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/log.hpp"

namespace platform {

// Never returns: a request for unmanaged state is logged and the process is aborted rather than
// handing back a value.
void missing_state(const char* type_name) {
  log_error(std::string("state not managed: ") + type_name);
  std::abort();
}

// These four helpers only forward to the runtime the handle shares; they add no checks of their
// own.
void launch_task(const AppHandle& app, std::function<void()> task) { app.runtime()->launch_task(std::move(task)); }

void sleep_for(const AppHandle& app, std::chrono::nanoseconds duration) { app.runtime()->sleep_for(duration); }

void start_thread(const AppHandle& app, std::function<void()> body) { app.runtime()->start_thread(std::move(body)); }

void sleep_thread(const AppHandle& app, std::chrono::nanoseconds duration) { app.runtime()->sleep_thread(duration); }

// Services accumulate in call order, while the dispatcher and setup routine below replace any
// earlier value; all setters return the builder for chaining.
AppBuilder& AppBuilder::add_service(ServiceSettings service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::set_command_dispatcher(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

AppBuilder& AppBuilder::set_setup_routine(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

// --- command requests

CommandRequest::CommandRequest(std::string name, nlohmann::json arguments, std::shared_ptr<Runtime> runtime,
                               std::string window_label, Responder responder)
    : name_(std::move(name)),
      arguments_(std::move(arguments)),
      runtime_(std::move(runtime)),
      window_label_(std::move(window_label)),
      responder_(std::move(responder)) {}

// Only the key "app" is accepted; any other key fails with a message naming the command and the
// key. The handle shares the request's runtime.
template <>
Result<AppHandle> CommandRequest::command_argument<AppHandle>(std::string_view key) const {
  if (key != "app") return fail("command " + name_ + " has no argument " + std::string(key));
  return AppHandle(runtime_);
}

// Resolves the window the request came from by its label; if that window has since closed, the
// lookup fails instead of returning a stale window.
template <>
Result<Window> CommandRequest::command_argument<Window>(std::string_view key) const {
  if (key != "window") return fail("command " + name_ + " has no argument " + std::string(key));
  if (auto window = runtime_->find_window(window_label_)) return *window;
  return fail("window not found: " + window_label_);
}

// The responder is moved out and cleared before it runs, so any later respond, including one made
// from inside the responder, finds it empty and does nothing. The explicit nullptr is needed
// because a moved-from std::function is not guaranteed to be empty.
void CommandRequest::respond(CommandAnswer answer) {
  if (!responder_) return;
  auto responder = std::move(responder_);
  responder_ = nullptr;
  responder(std::move(answer));
}

// Both wrappers build a CommandAnswer, holding either the value or a failure carrying the text,
// and go through the one-shot respond.
void CommandRequest::respond_value(nlohmann::json value) { respond(std::move(value)); }

void CommandRequest::respond_error(std::string text) { respond(fail(std::move(text))); }

// The responder is taken before the task starts, so respond calls made while the task is pending
// are ignored. With no responder left, the body is never run.
void CommandRequest::respond_later(std::function<CommandAnswer()> body) {
  auto responder = std::move(responder_);
  responder_ = nullptr;
  if (!responder) return;
  // Kept here too: a task that cannot start is a failed task, answered with the system's text.
  auto shared = std::make_shared<Responder>(std::move(responder));
  try {
    runtime_->launch_task([shared, body = std::move(body)] { (*shared)(body()); });
  } catch (const std::system_error& e) {
    (*shared)(fail(e.what()));
  }
}

// --- windows

const std::string& Window::label() const { return backend_->label(); }
AppHandle Window::app() const { return AppHandle(backend_->runtime()); }
Status Window::navigate_to(const Url& url) const { return backend_->navigate_to(url); }
Status Window::show_window() const { return backend_->show(); }
Status Window::hide_window() const { return backend_->hide(); }
Status Window::unminimize_window() const { return backend_->unminimize(); }
Status Window::focus_window() const { return backend_->focus(); }
Status Window::move_window(PhysicalPosition position) const { return backend_->move(position); }
Status Window::move_window_logical(LogicalPosition position) const { return backend_->move_logical(position); }
Result<bool> Window::query_visible() const { return backend_->visible(); }
Result<bool> Window::query_minimized() const { return backend_->minimized(); }
Result<bool> Window::query_focused() const { return backend_->focused(); }
Result<PhysicalPosition> Window::query_outer_position() const { return backend_->outer_position(); }
Result<PhysicalSize> Window::query_outer_size() const { return backend_->outer_size(); }
Result<double> Window::query_scale_factor() const { return backend_->scale_factor(); }
Status Window::set_web_cookie(CookieRecord cookie) const { return backend_->set_web_cookie(std::move(cookie)); }
void Window::subscribe_window_events(std::function<void(const WindowEvent&)> handler) const {
  backend_->subscribe_events(std::move(handler));
}

// Accepts non-empty labels made only of letters, digits, '-', '/', ':' and '_'. For example
// "main/child:1" passes, while "my window" fails on its space. The cast to unsigned char keeps
// isalnum defined for bytes above 127.
bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (unsigned char c : label)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

WindowBuilder::WindowBuilder(std::shared_ptr<Runtime> runtime, WindowSpec spec)
    : runtime_(std::move(runtime)), spec_(std::move(spec)) {}

// Only the label and URL are set here; every other field keeps WindowSpec's defaults until a
// setter changes it.
WindowBuilder new_window_builder(const AppHandle& app, std::string label, WindowUrl url) {
  WindowSpec spec{.label = std::move(label), .url = std::move(url)};
  return WindowBuilder(app.runtime(), std::move(spec));
}

WindowBuilder& WindowBuilder::title(std::string text) {
  spec_.title = std::move(text);
  return *this;
}
// Sizes and positions are stored as logical units, not physical pixels.
WindowBuilder& WindowBuilder::inner_size(double w, double h) {
  spec_.inner_size = LogicalSize{w, h};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double w, double h) {
  spec_.min_inner_size = LogicalSize{w, h};
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
  spec_.position = LogicalPosition{x, y};
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  spec_.center = true;
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
  spec_.resizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
  spec_.visible = on;
  return *this;
}
WindowBuilder& WindowBuilder::transparent(bool on) {
  spec_.transparent = on;
  return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
  spec_.decorations = on;
  return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool on) {
  spec_.always_on_top = on;
  return *this;
}
WindowBuilder& WindowBuilder::focused(bool on) {
  spec_.focused = on;
  return *this;
}
WindowBuilder& WindowBuilder::shadow(bool on) {
  spec_.shadow = on;
  return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool on) {
  spec_.skip_taskbar = on;
  return *this;
}
// Scripts accumulate in the order added; repeated calls do not replace earlier ones.
WindowBuilder& WindowBuilder::add_page_startup_script(std::string script) {
  spec_.startup_scripts.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::set_navigation_hook(NavigationHook hook) {
  spec_.navigation_hook = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::set_new_window_hook(NewWindowHook hook) {
  spec_.new_window_hook = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::set_download_hook(DownloadHook hook) {
  spec_.download_hook = std::move(hook);
  return *this;
}
// Position and inner size are overwritten only when the features carry them, but the engine is
// replaced unconditionally, even by an empty value.
WindowBuilder& WindowBuilder::adopt_window_features(WindowFeatures features) {
  if (features.position) spec_.position = features.position;
  if (features.inner_size) spec_.inner_size = features.inner_size;
  spec_.engine = std::move(features.engine);
  return *this;
}

// The rvalue qualifier consumes the builder, so it cannot be built twice. The label is checked
// before the runtime sees the spec, and an invalid one fails without creating any window.
Result<Window> WindowBuilder::build_window() && {
  if (!is_valid_window_label(spec_.label))
    return fail("Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return runtime_->build_window(std::move(spec_));
}

// --- tray and menus

const std::string& MenuItem::id() const { return backend_->id(); }
std::string MenuItem::text() const { return backend_->text(); }
Status MenuItem::set_item_text(const std::string& text) const { return backend_->set_text(text); }

const std::string& TrayIcon::id() const { return backend_->id(); }
AppHandle TrayIcon::app() const { return AppHandle(backend_->runtime()); }

Result<MenuItem> new_menu_item(const AppHandle& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator) {
  return app.runtime()->new_menu_item(std::move(id), std::move(text), enabled, std::move(accelerator));
}

MenuEntry new_separator() { return Separator{}; }

// The handle is unused, and this always succeeds by wrapping the given entries in order.
Result<Menu> new_menu(const AppHandle&, std::vector<MenuEntry> entries) { return Menu{std::move(entries)}; }

// The tray spec starts with only its id; the menu, tooltip, image and hooks stay at their defaults
// until set.
TrayBuilder::TrayBuilder(std::shared_ptr<Runtime> runtime, std::string id) : runtime_(std::move(runtime)) {
  spec_.id = std::move(id);
}

TrayBuilder new_tray_builder(const AppHandle& app, std::string id) { return TrayBuilder(app.runtime(), std::move(id)); }

TrayBuilder& TrayBuilder::set_tray_menu(Menu menu) {
  spec_.menu = std::move(menu);
  return *this;
}
TrayBuilder& TrayBuilder::set_tray_tooltip(std::string text) {
  spec_.tooltip = std::move(text);
  return *this;
}
TrayBuilder& TrayBuilder::set_tray_image(Icon image) {
  spec_.image = image;
  return *this;
}
TrayBuilder& TrayBuilder::set_menu_on_left_click(bool on) {
  spec_.menu_on_left_click = on;
  return *this;
}
TrayBuilder& TrayBuilder::set_tray_menu_hook(std::function<void(const AppHandle&, const MenuEvent&)> hook) {
  spec_.menu_hook = std::move(hook);
  return *this;
}
TrayBuilder& TrayBuilder::set_tray_click_hook(std::function<void(const TrayIcon&, const TrayIconEvent&)> hook) {
  spec_.click_hook = std::move(hook);
  return *this;
}
// Consumes the builder like build_window; any failure comes from the runtime.
Result<TrayIcon> TrayBuilder::build_tray() && { return runtime_->build_tray(std::move(spec_)); }

}  // namespace platform
