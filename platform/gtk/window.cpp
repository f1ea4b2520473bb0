// Web-view windows: building them, their events, and their actions and queries from any thread.
#include <cmath>
#include <cstdio>
#include <exception>

#include "gobject.hpp"
#include "parts.hpp"
#include "platform/page_server.hpp"
#include "web_window.hpp"

namespace platform::gtk {

Error window_closed(const std::string& label) { return Error{"the window `" + label + "` is closed"}; }

PhysicalPosition physical(int x, int y, double scale) {
  return {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))};
}

PhysicalSize physical_size(int width, int height, double scale) {
  return {static_cast<std::uint32_t>(std::lround(std::max(width, 0) * scale)),
          static_cast<std::uint32_t>(std::lround(std::max(height, 0) * scale))};
}

namespace {

constexpr const char* WINDOW_KEY = "platform-web-window";
constexpr const char* OWNER_KEY = "platform-web-window-owner";

double scale_of(GtkWidget* widget) { return static_cast<double>(gtk_widget_get_scale_factor(widget)); }

WebWindow& owner(gpointer data) { return *static_cast<WebWindow*>(data); }

// --- GTK signals of the toplevel window

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WebWindow& self = owner(data);
  auto cancelled = std::make_shared<bool>(false);
  self.fire(WindowEvent{.kind = WindowEvent::Kind::close_requested, .close_cancelled = cancelled});
  return *cancelled;  // FALSE lets GTK destroy the window
}

void on_destroy(GtkWidget*, gpointer data) {
  WebWindow& self = owner(data);
  if (!self.alive()) return;
  self.fire(WindowEvent{.kind = WindowEvent::Kind::destroyed});
  {
    GtkRuntime& runtime = self.gtk_runtime();
    std::lock_guard lock(runtime.windows_mutex);
    auto found = runtime.windows.find(self.label());
    if (found != runtime.windows.end() && found->second.get() == &self) runtime.windows.erase(found);
  }
  self.window = nullptr;
  self.view = nullptr;
  self.deferred.clear();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WebWindow& self = owner(data);
  self.is_focused = true;
  self.fire(WindowEvent{.kind = WindowEvent::Kind::focus_gained});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WebWindow& self = owner(data);
  self.is_focused = false;
  self.fire(WindowEvent{.kind = WindowEvent::Kind::focus_lost});
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  WebWindow& self = owner(data);
  const double scale = scale_of(widget);
  int x = 0, y = 0;
  // Under a window manager the event's coordinates are those of the client inside the frame.
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const PhysicalPosition position = physical(x, y, scale);
  const PhysicalSize size = physical_size(event->width, event->height, scale);
  if (position.x != self.last_position.x || position.y != self.last_position.y) {
    self.last_position = position;
    self.fire(WindowEvent{.kind = WindowEvent::Kind::moved, .position = position});
  }
  if (size.width != self.last_size.width || size.height != self.last_size.height) {
    self.last_size = size;
    self.fire(WindowEvent{.kind = WindowEvent::Kind::resized, .size = size});
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  owner(data).is_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void on_scale_factor(GtkWidget* widget, GParamSpec*, gpointer data) {
  owner(data).fire(WindowEvent{.kind = WindowEvent::Kind::scale_factor_changed, .scale_factor = scale_of(widget)});
}

// Connected with the window as the swapped data: disconnected when the window goes.
void on_theme(GtkWidget* widget, GParamSpec*, GtkSettings*) {
  if (WebWindow* self = static_cast<WebWindow*>(g_object_get_data(G_OBJECT(widget), WINDOW_KEY)))
    self->fire(WindowEvent{.kind = WindowEvent::Kind::theme_changed});
}

// Resizes so that the outer size, the window manager's frame included, is `size`.
void resize_outer(WebWindow& self, PhysicalSize size) {
  const double scale = scale_of(self.window);
  int inner_width = 0, inner_height = 0;
  gtk_window_get_size(GTK_WINDOW(self.window), &inner_width, &inner_height);
  int frame_width = inner_width, frame_height = inner_height;
  if (GdkWindow* gdk = gtk_widget_get_window(self.window); gdk && gtk_widget_get_mapped(self.window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    frame_width = std::max(inner_width, frame.width);
    frame_height = std::max(inner_height, frame.height);
  }
  const int width = static_cast<int>(std::lround(size.width / scale)) - (frame_width - inner_width);
  const int height = static_cast<int>(std::lround(size.height / scale)) - (frame_height - inner_height);
  gtk_window_resize(GTK_WINDOW(self.window), std::max(width, 1), std::max(height, 1));
}

// --- building

std::string start_location(const WindowUrl& url) {
  if (const auto* page = std::get_if<EmbeddedPage>(&url)) return embedded_page_url(page->path);
  return std::get<Url>(url).href();
}

void set_icon(GtkWindow* window, const std::optional<Icon>& icon) {
  if (!icon || icon->rgba.size() < std::size_t{icon->width} * icon->height * 4) return;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                        static_cast<int>(icon->width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

// Without decorations GTK draws no shadow of its own; compositors that add one to every window
// (compton and its successors) leave out a window marked so.
void mark_without_shadow(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // X11 only, found by type name: the X11 headers would clash with the platform's names.
  const GType x11_window = g_type_from_name("GdkX11Window");
  if (!gdk || !x11_window || !G_TYPE_CHECK_INSTANCE_TYPE(gdk, x11_window)) return;
  const long none = 0;
  gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"), gdk_atom_intern_static_string("CARDINAL"),
                      32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(&none), 1);
}

void apply_settings(WebWindow& self) {
  const WindowSpec& spec = self.spec;
  GtkWindow* window = GTK_WINDOW(self.window);
  gtk_window_set_title(window, spec.title.c_str());
  // GTK's own default would be a 200 by 200 window.
  const LogicalSize inner = spec.inner_size.value_or(DEFAULT_INNER_SIZE);
  gtk_window_set_default_size(window, static_cast<int>(std::lround(inner.width)),
                              static_cast<int>(std::lround(inner.height)));
  // The view's size request is the window's minimum inner size. A window that cannot be resized
  // takes it as its size, not its default size: there it is the inner size.
  const auto request = !spec.resizable && spec.inner_size ? spec.inner_size : spec.min_inner_size;
  if (request)
    gtk_widget_set_size_request(GTK_WIDGET(self.view), static_cast<int>(std::lround(request->width)),
                                static_cast<int>(std::lround(request->height)));
  if (spec.position)
    gtk_window_move(window, static_cast<int>(std::lround(spec.position->x)),
                    static_cast<int>(std::lround(spec.position->y)));
  else if (spec.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_keep_above(window, spec.always_on_top);
  // Applies at every map: showing the window again does not take the focus either.
  if (!spec.focused) gtk_window_set_focus_on_map(window, FALSE);
  if (spec.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
  if (!spec.shadow) g_signal_connect(self.window, "realize", G_CALLBACK(mark_without_shadow), nullptr);
  if (spec.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(self.window)))
      gtk_widget_set_visual(self.window, visual);
    gtk_widget_set_app_paintable(self.window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self.view, &clear);
    // Accelerated compositing paints nothing into a window of the RGBA visual without a GPU
    // (Xvfb, software GL); the view's own software painting keeps the alpha.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(self.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  set_icon(window, self.runtime()->context().default_window_icon);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  self.map_seen = true;
  if (auto size = std::exchange(self.pending_outer_size, std::nullopt)) resize_outer(self, *size);
  return FALSE;
}

void connect_events(WebWindow& self) {
  gpointer data = &self;
  g_signal_connect(self.window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(self.window, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(self.window, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(self.window, "focus-out-event", G_CALLBACK(on_focus_out), data);
  g_signal_connect(self.window, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(self.window, "map-event", G_CALLBACK(on_map), data);
  g_signal_connect(self.window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(self.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), data);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const char* property : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
      g_signal_connect_object(settings, property, G_CALLBACK(on_theme), self.window, G_CONNECT_SWAPPED);
  }
}

Result<Window> build_on_main(GtkRuntime& runtime, WindowSpec spec) {
  {
    std::lock_guard lock(runtime.windows_mutex);
    if (runtime.windows.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
  }
  WebKitWebView* related = spec.engine ? std::static_pointer_cast<RelatedView>(spec.engine)->view : nullptr;
  const std::string start = start_location(spec.url);
  auto self = std::make_shared<WebWindow>(runtime, std::move(spec));
  self->spec.engine.reset();

  WebKitWebContext* web_context = related ? webkit_web_view_get_context(related) : webkit_web_context_get_default();
  prepare_web_extension(web_context);
  // A view made for a new-window request shares its opener's engine (process, settings, session)
  // and its content manager, whatever manager it is given: the bridge's scripts, the same in every
  // window, are its opener's; its own start-up scripts go through the web process extension.
  GtkWidget* view = nullptr;
  if (related) {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
  } else {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_bridge(*self, content.get());
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                   content.get(), nullptr));
  }
  self->view = WEBKIT_WEB_VIEW(view);
  give_startup_scripts(self->view, self->spec.startup_scripts);
  self->related_to = related;
  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The toplevel owns the backend until it is finalised; signal handlers use a plain pointer.
  g_object_set_data_full(G_OBJECT(self->window), OWNER_KEY, new std::shared_ptr<WebWindow>(self),
                         [](gpointer p) { delete static_cast<std::shared_ptr<WebWindow>*>(p); });
  g_object_set_data(G_OBJECT(self->window), WINDOW_KEY, self.get());
  g_object_set_data(G_OBJECT(view), WINDOW_KEY, self.get());
  connect_downloads(webkit_web_view_get_context(self->view));

  apply_settings(*self);
  connect_events(*self);
  connect_policy(*self);
  connect_bridge(*self);
  gtk_container_add(GTK_CONTAINER(self->window), view);
  gtk_widget_show(view);
  // Keys reach the page as soon as the window has the focus, not after a first click or Tab.
  gtk_widget_grab_focus(view);
  {
    std::lock_guard lock(runtime.windows_mutex);
    runtime.windows.emplace(self->label(), self);
  }
  // The engine loads a new-window request into the view itself, and shows it when ready.
  if (!related) {
    webkit_web_view_load_uri(self->view, start.c_str());
    if (self->spec.visible) gtk_widget_show(self->window);
  }
  Window built(self);
  for (const auto& hook : runtime.window_built_hooks) hook(built);
  return built;
}

}  // namespace

WebWindow* web_window_of(WebKitWebView* view) {
  return view ? static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), WINDOW_KEY)) : nullptr;
}

Result<Window> build_gtk_window(GtkRuntime& runtime, WindowSpec spec) {
  if (runtime.on_main_thread()) return build_on_main(runtime, std::move(spec));
  return ask_main_thread<Window>(runtime, [&runtime, spec = std::move(spec)] { return build_on_main(runtime, spec); });
}

// --- events

void WebWindow::fire(const WindowEvent& event) {
  if (!alive()) return;
  const auto handlers = handlers_;  // a handler may subscribe another one
  for (const auto& handler : handlers) {
    try {
      handler(event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "window event handler of `%s` failed: %s\n", label().c_str(), e.what());
    }
  }
}

void WebWindow::subscribe_events(std::function<void(const WindowEvent&)> handler) {
  if (runtime_.on_main_thread()) {
    handlers_.push_back(std::move(handler));
    return;
  }
  (void)runtime_.post_to_main_thread(
      [self = shared_from_this(), handler = std::move(handler)]() mutable { self->handlers_.push_back(std::move(handler)); });
}

void WebWindow::request_close() {
  if (!alive()) return;
  if (!on_delete(window, nullptr, this)) gtk_widget_destroy(window);
}

// --- actions

Status WebWindow::act(std::function<void(WebWindow&)> work) {
  if (runtime_.on_main_thread()) {
    if (!alive()) return std::unexpected(window_closed(label()));
    work(*this);
    return {};
  }
  return runtime_.post_to_main_thread(
      [self = shared_from_this(), work = std::move(work)]() mutable { self->run_or_defer(std::move(work)); });
}

void WebWindow::run_or_defer(std::function<void(WebWindow&)> work) {
  if (!alive()) return;
  if (cookie_pending) {
    deferred.push_back(std::move(work));
    return;
  }
  work(*this);
}

void WebWindow::end_cookie_wait() {
  cookie_pending = false;
  while (!deferred.empty() && !cookie_pending && alive()) {
    auto work = std::move(deferred.front());
    deferred.pop_front();
    work(*this);
  }
}

Status WebWindow::navigate_to(const Url& url) {
  return act([href = url.href()](WebWindow& self) { webkit_web_view_load_uri(self.view, href.c_str()); });
}

Status WebWindow::show() {
  return act([](WebWindow& self) { gtk_widget_show(self.window); });
}

Status WebWindow::hide() {
  return act([](WebWindow& self) { gtk_widget_hide(self.window); });
}

Status WebWindow::unminimize() {
  return act([](WebWindow& self) { gtk_window_deiconify(GTK_WINDOW(self.window)); });
}

Status WebWindow::focus() {
  return act([](WebWindow& self) { gtk_window_present(GTK_WINDOW(self.window)); });
}

namespace {
// GTK places windows in logical units.
void place(WebWindow& self, LogicalPosition position) {
  self.placed = true;
  gtk_window_move(GTK_WINDOW(self.window), static_cast<int>(std::lround(position.x)),
                  static_cast<int>(std::lround(position.y)));
}
}  // namespace

Status WebWindow::move(PhysicalPosition position) {
  return act([position](WebWindow& self) {
    const double scale = scale_of(self.window);
    place(self, {position.x / scale, position.y / scale});
  });
}

Status WebWindow::move_logical(LogicalPosition position) {
  return act([position](WebWindow& self) { place(self, position); });
}

Status WebWindow::set_outer_size(PhysicalSize size) {
  return act([size](WebWindow& self) {
    self.sized = true;
    resize_outer(self, size);
    // Mapped by GTK is not yet framed by the window manager: until the X server reports the map,
    // the frame is unknown and is set again then.
    if (!gtk_widget_get_mapped(self.window) || !self.map_seen) self.pending_outer_size = size;
  });
}

Status WebWindow::set_maximized(bool on) {
  return act([on](WebWindow& self) {
    on ? gtk_window_maximize(GTK_WINDOW(self.window)) : gtk_window_unmaximize(GTK_WINDOW(self.window));
  });
}

Status WebWindow::set_fullscreen(bool on) {
  return act([on](WebWindow& self) {
    on ? gtk_window_fullscreen(GTK_WINDOW(self.window)) : gtk_window_unfullscreen(GTK_WINDOW(self.window));
  });
}

Status WebWindow::set_decorated(bool on) {
  return act([on](WebWindow& self) { gtk_window_set_decorated(GTK_WINDOW(self.window), on); });
}

Status WebWindow::set_web_cookie(const Url& page_url, std::string cookie_text) {
  return set_cookie(*this, page_url, cookie_text);
}

// --- queries

namespace {
template <class T>
Result<T> query(WebWindow& self, std::function<T(WebWindow&)> read) {
  return ask_main_thread<T>(self.gtk_runtime(), [self = self.shared_from_this(), read = std::move(read)]() -> Result<T> {
    if (!self->alive()) return std::unexpected(window_closed(self->label()));
    return read(*self);
  });
}
}  // namespace

Result<bool> WebWindow::visible() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_widget_get_visible(self.window); });
}

Result<bool> WebWindow::minimized() {
  return query<bool>(*this, [](WebWindow& self) { return self.is_minimized; });
}

Result<bool> WebWindow::focused() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_is_active(GTK_WINDOW(self.window)); });
}

Result<PhysicalPosition> WebWindow::outer_position() {
  return query<PhysicalPosition>(*this, [](WebWindow& self) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(self.window), &x, &y);
    return physical(x, y, scale_of(self.window));
  });
}

Result<PhysicalSize> WebWindow::outer_size() {
  return query<PhysicalSize>(*this, [](WebWindow& self) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(self.window), &width, &height);
    // With a window manager's frame, the outer size is that of the frame.
    if (GdkWindow* gdk = gtk_widget_get_window(self.window); gdk && gtk_widget_get_visible(self.window)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = std::max(width, frame.width);
      height = std::max(height, frame.height);
    }
    return physical_size(width, height, scale_of(self.window));
  });
}

Result<bool> WebWindow::maximized() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_is_maximized(GTK_WINDOW(self.window)); });
}

Result<bool> WebWindow::fullscreen() {
  return query<bool>(*this, [](WebWindow& self) -> bool {
    GdkWindow* gdk = gtk_widget_get_window(self.window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  });
}

Result<bool> WebWindow::decorated() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_get_decorated(GTK_WINDOW(self.window)); });
}

Result<bool> WebWindow::resizable() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_get_resizable(GTK_WINDOW(self.window)); });
}

Result<double> WebWindow::scale_factor() {
  return query<double>(*this, [](WebWindow& self) { return scale_of(self.window); });
}

}  // namespace platform::gtk
