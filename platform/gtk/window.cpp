// Web-view windows: building them, their events, and their actions and queries from any thread.
#include <cmath>
#include <exception>

#include "parts.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/log.hpp"
#include "platform/page_server.hpp"
#include "platform/trace.hpp"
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

int rounded(double value) { return static_cast<int>(std::lround(value)); }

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

// The monitor that a window opens on: the one at its position, else the one that holds the pointer
// (where GTK centres it), else the primary one.
GdkMonitor* opening_monitor(const WindowSpec& spec) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  if (spec.position)
    return gdk_display_get_monitor_at_point(display, rounded(spec.position->x), rounded(spec.position->y));
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      return gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// The start-up trace follows each view's loads, and its first drawing after each commit.
constexpr const char* DRAW_TRACED_KEY = "platform-draw-traced";

void trace_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const auto& label = data_as<std::string>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    trace_step("`" + label + "` starts loading " + (uri ? uri : ""));
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    g_object_set_data(G_OBJECT(view), DRAW_TRACED_KEY, nullptr);
    trace_step("`" + label + "` committed " + (uri ? uri : ""));
  } else if (event == WEBKIT_LOAD_FINISHED) {
    trace_step("`" + label + "` loaded " + (uri ? uri : ""));
  }
}

gboolean trace_draw(GtkWidget* view, cairo_t*, gpointer data) {
  if (!g_object_get_data(G_OBJECT(view), DRAW_TRACED_KEY)) {
    g_object_set_data(G_OBJECT(view), DRAW_TRACED_KEY, view);
    trace_step("`" + data_as<std::string>(data) + "` drawn");
  }
  return FALSE;
}

void trace_view(GtkWidget* view, const std::string& label) {
  if (!tracing()) return;
  g_signal_connect_data(view, "load-changed", G_CALLBACK(trace_load), new_data<std::string>(label),
                        delete_closure_data<std::string>, GConnectFlags{});
  g_signal_connect_data(view, "draw", G_CALLBACK(trace_draw), new_data<std::string>(label),
                        delete_closure_data<std::string>, G_CONNECT_AFTER);
}

}  // namespace

// The building of a window and the signals of its toplevel: the one place that changes the
// window's state besides its own operations.
struct WindowGlue {
  static WebWindow& owner(gpointer data) { return *static_cast<WebWindow*>(data); }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto cancelled = std::make_shared<bool>(false);
    owner(data).fire(WindowEvent{.kind = WindowEvent::Kind::close_requested, .close_cancelled = cancelled});
    return *cancelled;  // FALSE lets GTK destroy the window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    WebWindow& self = owner(data);
    if (!self.alive()) return;
    self.fire(WindowEvent{.kind = WindowEvent::Kind::destroyed});
    self.runtime_.windows().remove(self);
    self.window_ = nullptr;
    self.view_ = nullptr;
    self.deferred_.clear();
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    owner(data).fire(WindowEvent{.kind = WindowEvent::Kind::focus_gained});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    owner(data).fire(WindowEvent{.kind = WindowEvent::Kind::focus_lost});
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    WebWindow& self = owner(data);
    const double scale = scale_of(widget);
    int x = 0, y = 0;
    // Under a window manager the event's coordinates are those of the client inside the frame.
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    const PhysicalPosition position = physical(x, y, scale);
    const PhysicalSize size = physical_size(event->width, event->height, scale);
    if (position.x != self.last_position_.x || position.y != self.last_position_.y) {
      self.last_position_ = position;
      self.fire(WindowEvent{.kind = WindowEvent::Kind::moved, .position = position});
    }
    if (size.width != self.last_size_.width || size.height != self.last_size_.height) {
      self.last_size_ = size;
      self.fire(WindowEvent{.kind = WindowEvent::Kind::resized, .size = size});
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    owner(data).is_minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static void on_scale_factor(GtkWidget* widget, GParamSpec*, gpointer data) {
    owner(data).fire(WindowEvent{.kind = WindowEvent::Kind::scale_factor_changed, .scale_factor = scale_of(widget)});
  }

  // Connected with the window as the swapped data: disconnected when the window goes.
  static void on_theme(GtkWidget* widget, GParamSpec*, GtkSettings*) {
    if (auto* self = static_cast<WebWindow*>(g_object_get_data(G_OBJECT(widget), WINDOW_KEY)))
      self->fire(WindowEvent{.kind = WindowEvent::Kind::theme_changed});
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    WebWindow& self = owner(data);
    const bool first = !std::exchange(self.map_seen_, true);
    if (auto size = std::exchange(self.pending_outer_size_, std::nullopt)) resize_outer(self, *size);
    else if (first) fit_frame_to_screen(self);
    return FALSE;
  }

  // Resizes so that the outer size, the window manager's frame included, is `size`.
  static void resize_outer(WebWindow& self, PhysicalSize size) {
    const double scale = scale_of(self.window_);
    int inner_width = 0, inner_height = 0;
    gtk_window_get_size(GTK_WINDOW(self.window_), &inner_width, &inner_height);
    int frame_width = inner_width, frame_height = inner_height;
    if (GdkWindow* gdk = gtk_widget_get_window(self.window_); gdk && gtk_widget_get_mapped(self.window_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      frame_width = std::max(inner_width, frame.width);
      frame_height = std::max(inner_height, frame.height);
    }
    const int width = rounded(size.width / scale) - (frame_width - inner_width);
    const int height = rounded(size.height / scale) - (frame_height - inner_height);
    gtk_window_resize(GTK_WINDOW(self.window_), std::max(width, 1), std::max(height, 1));
  }

  // A window opens within the work area of its monitor: asked for more, it gets the largest size
  // that fits (never below its minimum), centred when it was to be centred. Its default size was
  // fitted when it was built; the frame that a window manager adds is known once it is mapped.
  static void fit_frame_to_screen(WebWindow& self) {
    GdkWindow* gdk = gtk_widget_get_window(self.window_);
    if (self.sized_ || !self.spec_.resizable || !gdk) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(self.window_), gdk);
    if (!monitor) return;
    GdkRectangle work{}, frame{};
    gdk_monitor_get_workarea(monitor, &work);
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width <= work.width && frame.height <= work.height) return;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(self.window_), &width, &height);
    const int extra_width = std::max(frame.width - width, 0), extra_height = std::max(frame.height - height, 0);
    const LogicalSize minimum = self.spec_.min_inner_size.value_or(LogicalSize{1, 1});
    width = std::max(std::min(width, work.width - extra_width), rounded(minimum.width));
    height = std::max(std::min(height, work.height - extra_height), rounded(minimum.height));
    gtk_window_resize(GTK_WINDOW(self.window_), width, height);
    if (self.spec_.center && !self.placed_)
      gtk_window_move(GTK_WINDOW(self.window_), work.x + (work.width - width - extra_width) / 2,
                      work.y + (work.height - height - extra_height) / 2);
  }

  // GTK places windows in logical units.
  static void place(WebWindow& self, LogicalPosition position) {
    self.placed_ = true;
    gtk_window_move(GTK_WINDOW(self.window_), rounded(position.x), rounded(position.y));
  }

  static void set_outer_size(WebWindow& self, PhysicalSize size) {
    self.sized_ = true;
    resize_outer(self, size);
    // Mapped by GTK is not yet framed by the window manager: until the X server reports the map,
    // the frame is unknown and is set again then.
    if (!gtk_widget_get_mapped(self.window_) || !self.map_seen_) self.pending_outer_size_ = size;
  }

  static void apply_settings(WebWindow& self) {
    const WindowSpec& spec = self.spec_;
    GtkWindow* window = GTK_WINDOW(self.window_);
    gtk_window_set_title(window, spec.title.c_str());
    // GTK's own default would be a 200 by 200 window; none is larger than its screen's work area.
    const LogicalSize inner = spec.inner_size.value_or(DEFAULT_INNER_SIZE);
    int width = rounded(inner.width), height = rounded(inner.height);
    if (GdkMonitor* monitor = spec.resizable ? opening_monitor(spec) : nullptr) {
      GdkRectangle work{};
      gdk_monitor_get_workarea(monitor, &work);
      width = std::min(width, work.width);
      height = std::min(height, work.height);
    }
    gtk_window_set_default_size(window, width, height);
    // The view's size request is the window's minimum inner size. A window that cannot be resized
    // takes it as its size, not its default size: there it is the inner size.
    const auto request = !spec.resizable && spec.inner_size ? spec.inner_size : spec.min_inner_size;
    if (request) gtk_widget_set_size_request(GTK_WIDGET(self.view_), rounded(request->width), rounded(request->height));
    if (spec.position) gtk_window_move(window, rounded(spec.position->x), rounded(spec.position->y));
    else if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    // Applies at every map: showing the window again does not take the focus either.
    if (!spec.focused) gtk_window_set_focus_on_map(window, FALSE);
    if (spec.skip_taskbar) {
      gtk_window_set_skip_taskbar_hint(window, TRUE);
      gtk_window_set_skip_pager_hint(window, TRUE);
    }
    if (!spec.shadow) g_signal_connect(self.window_, "realize", G_CALLBACK(mark_without_shadow), nullptr);
    if (spec.transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(self.window_)))
        gtk_widget_set_visual(self.window_, visual);
      gtk_widget_set_app_paintable(self.window_, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(self.view_, &clear);
      // Accelerated compositing paints nothing into a window of the RGBA visual without a GPU
      // (Xvfb, software GL); the view's own software painting keeps the alpha.
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(self.view_),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    set_icon(window, self.runtime_.context().default_window_icon);
  }

  static void connect_events(WebWindow& self) {
    gpointer data = &self;
    g_signal_connect(self.window_, "delete-event", G_CALLBACK(on_delete), data);
    g_signal_connect(self.window_, "destroy", G_CALLBACK(on_destroy), data);
    g_signal_connect(self.window_, "focus-in-event", G_CALLBACK(on_focus_in), data);
    g_signal_connect(self.window_, "focus-out-event", G_CALLBACK(on_focus_out), data);
    g_signal_connect(self.window_, "configure-event", G_CALLBACK(on_configure), data);
    g_signal_connect(self.window_, "map-event", G_CALLBACK(on_map), data);
    g_signal_connect(self.window_, "window-state-event", G_CALLBACK(on_window_state), data);
    g_signal_connect(self.window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), data);
    if (GtkSettings* settings = gtk_settings_get_default()) {
      for (const char* property : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
        g_signal_connect_object(settings, property, G_CALLBACK(on_theme), self.window_, G_CONNECT_SWAPPED);
    }
  }

  static Result<Window> build_on_main(GtkRuntime& runtime, WindowSpec spec) {
    if (runtime.windows().contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    // The engine of a new-window request is adopted while building, not kept.
    const auto engine = std::static_pointer_cast<RelatedView>(std::exchange(spec.engine, nullptr));
    WebKitWebView* related = engine ? engine->view.get() : nullptr;
    // A user action opens one window.
    if (related && !runtime.opener().admit_page_window()) return fail("new window dropped: no user action");
    const std::string start = start_location(spec.url);
    auto self = std::make_shared<WebWindow>(runtime, std::move(spec));

    WebKitWebContext* web_context = related ? webkit_web_view_get_context(related) : webkit_web_context_get_default();
    prepare_web_extension(web_context);
    // A view made for a new-window request shares its opener's engine (process, settings, session)
    // and its content manager, whatever manager it is given: the bridge's scripts, the same in
    // every window, are its opener's; its own start-up scripts go through the web process
    // extension.
    GtkWidget* view = nullptr;
    if (related) {
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
    } else {
      GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
      add_bridge(*self, content.get());
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                     content.get(), nullptr));
    }
    self->view_ = WEBKIT_WEB_VIEW(view);
    // A view made for a new-window request has its opener's settings.
    if (!related && !runtime.gpu_compositing())
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(self->view_),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    trace_view(view, self->spec_.label);
    give_startup_scripts(self->view_, self->spec_.startup_scripts);
    self->related_to_ = related;
    self->request_load_pending_ = related != nullptr;
    self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The toplevel owns the backend until it is finalised; signal handlers use a plain pointer.
    keep_with(self->window_, OWNER_KEY, self);
    g_object_set_data(G_OBJECT(self->window_), WINDOW_KEY, self.get());
    g_object_set_data(G_OBJECT(view), WINDOW_KEY, self.get());
    connect_downloads(webkit_web_view_get_context(self->view_));

    apply_settings(*self);
    connect_events(*self);
    connect_policy(*self);
    watch_user_actions(*self);
    connect_bridge(*self);
    gtk_container_add(GTK_CONTAINER(self->window_), view);
    gtk_widget_show(view);
    // Keys reach the page as soon as the window has the focus, not after a first click or Tab.
    gtk_widget_grab_focus(view);
    runtime.windows().add(self);
    // The engine loads a new-window request into the view itself, and shows it when ready. A window
    // built by the set-up routine starts its web process only once the set-up has succeeded.
    if (!related) {
      if (runtime.setting_up()) {
        self->hold_work();
        runtime.after_set_up([weak = std::weak_ptr<WebWindow>(self)] {
          if (auto window = weak.lock()) window->resume_work();
        });
      }
      (void)self->act([start](WebWindow& window) { window.load_own(start); });
      if (self->spec_.visible) gtk_widget_show(self->window_);
    }
    Window built(self);
    runtime.windows().built(built);
    return built;
  }
};

WebWindow* web_window_of(WebKitWebView* view) {
  return view ? static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), WINDOW_KEY)) : nullptr;
}

WebWindow* web_window_of(const Window& window) { return dynamic_cast<WebWindow*>(window.backend().get()); }

Result<Window> build_gtk_window(GtkRuntime& runtime, WindowSpec spec) {
  if (runtime.on_main_thread()) return WindowGlue::build_on_main(runtime, std::move(spec));
  return ask_main_thread<Window>(
      runtime,
      [runtime = runtime.shared(), spec = std::move(spec)] { return WindowGlue::build_on_main(*runtime, spec); },
      // Its caller was told that it failed: a window built meanwhile goes at once.
      [](Window& late) {
        if (WebWindow* made = web_window_of(late)) made->destroy();
      });
}

// --- events

void WebWindow::fire(const WindowEvent& event) {
  if (!alive()) return;
  const auto handlers = handlers_;  // a handler may subscribe another one
  for (const auto& handler : handlers) {
    try {
      handler(event);
    } catch (const std::exception& e) {
      log_error("window event handler of `" + label() + "` failed: " + e.what());
    }
  }
}

void WebWindow::subscribe_events(std::function<void(const WindowEvent&)> handler) {
  if (runtime_.on_main_thread()) {
    handlers_.push_back(std::move(handler));
    return;
  }
  runtime_.post_to_main_thread([self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->handlers_.push_back(std::move(handler));
  });
}

void WebWindow::request_close() {
  if (!alive()) return;
  if (!WindowGlue::on_delete(window_, nullptr, this)) destroy();
}

void WebWindow::destroy() {
  if (alive()) gtk_widget_destroy(window_);
}

// --- actions

Status WebWindow::act(std::function<void(WebWindow&)> work) {
  if (runtime_.on_main_thread()) {
    if (!alive()) return std::unexpected(window_closed(label()));
    run_or_defer(std::move(work));
    return {};
  }
  runtime_.post_to_main_thread(
      [self = shared_from_this(), work = std::move(work)]() mutable { self->run_or_defer(std::move(work)); });
  return {};
}

void WebWindow::run_or_defer(std::function<void(WebWindow&)> work) {
  if (!alive()) return;
  if (work_held_) {
    deferred_.push_back(std::move(work));
    return;
  }
  work(*this);
}

void WebWindow::hold_work() { work_held_ = true; }

void WebWindow::resume_work() {
  work_held_ = false;
  while (!deferred_.empty() && !work_held_ && alive()) {
    auto work = std::move(deferred_.front());
    deferred_.pop_front();
    work(*this);
  }
}

Status WebWindow::navigate_to_impl(const Url& url) {
  return act([href = url.href()](WebWindow& self) { self.load_own(href); });
}

Status WebWindow::show_impl() {
  return act([](WebWindow& self) { gtk_widget_show(self.window_); });
}

Status WebWindow::hide_impl() {
  return act([](WebWindow& self) { gtk_widget_hide(self.window_); });
}

Status WebWindow::unminimize_impl() {
  return act([](WebWindow& self) { gtk_window_deiconify(GTK_WINDOW(self.window_)); });
}

Status WebWindow::focus_impl() {
  return act([](WebWindow& self) { gtk_window_present(GTK_WINDOW(self.window_)); });
}

Status WebWindow::move_impl(PhysicalPosition position) {
  return act([position](WebWindow& self) {
    const double scale = scale_of(self.window_);
    WindowGlue::place(self, {position.x / scale, position.y / scale});
  });
}

Status WebWindow::move_logical_impl(LogicalPosition position) {
  return act([position](WebWindow& self) { WindowGlue::place(self, position); });
}

Status WebWindow::set_outer_size_impl(PhysicalSize size) {
  return act([size](WebWindow& self) { WindowGlue::set_outer_size(self, size); });
}

Status WebWindow::set_maximized_impl(bool on) {
  return act([on](WebWindow& self) {
    on ? gtk_window_maximize(GTK_WINDOW(self.window_)) : gtk_window_unmaximize(GTK_WINDOW(self.window_));
  });
}

Status WebWindow::set_fullscreen_impl(bool on) {
  return act([on](WebWindow& self) {
    on ? gtk_window_fullscreen(GTK_WINDOW(self.window_)) : gtk_window_unfullscreen(GTK_WINDOW(self.window_));
  });
}

Status WebWindow::set_decorated_impl(bool on) {
  return act([on](WebWindow& self) { gtk_window_set_decorated(GTK_WINDOW(self.window_), on); });
}

// --- queries

namespace {
template <class T>
Result<T> query(WebWindow& self, std::function<T(WebWindow&)> read) {
  return ask_main_thread<T>(self.gtk_runtime(),
                            [self = self.shared_from_this(), read = std::move(read)]() -> Result<T> {
                              if (!self->alive()) return std::unexpected(window_closed(self->label()));
                              return read(*self);
                            });
}
}  // namespace

Result<bool> WebWindow::visible_impl() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_widget_get_visible(self.window_); });
}

Result<bool> WebWindow::minimized_impl() {
  return query<bool>(*this, [](WebWindow& self) { return self.is_minimized_; });
}

Result<bool> WebWindow::focused_impl() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_is_active(GTK_WINDOW(self.window_)); });
}

Result<PhysicalPosition> WebWindow::outer_position_impl() {
  return query<PhysicalPosition>(*this, [](WebWindow& self) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(self.window_), &x, &y);
    return physical(x, y, scale_of(self.window_));
  });
}

Result<PhysicalSize> WebWindow::outer_size_impl() {
  return query<PhysicalSize>(*this, [](WebWindow& self) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(self.window_), &width, &height);
    // With a window manager's frame, the outer size is that of the frame.
    if (GdkWindow* gdk = gtk_widget_get_window(self.window_); gdk && gtk_widget_get_visible(self.window_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = std::max(width, frame.width);
      height = std::max(height, frame.height);
    }
    return physical_size(width, height, scale_of(self.window_));
  });
}

Result<bool> WebWindow::maximized_impl() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_is_maximized(GTK_WINDOW(self.window_)); });
}

Result<bool> WebWindow::fullscreen_impl() {
  return query<bool>(*this, [](WebWindow& self) -> bool {
    GdkWindow* gdk = gtk_widget_get_window(self.window_);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  });
}

Result<bool> WebWindow::decorated_impl() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_get_decorated(GTK_WINDOW(self.window_)); });
}

Result<bool> WebWindow::resizable_impl() {
  return query<bool>(*this, [](WebWindow& self) -> bool { return gtk_window_get_resizable(GTK_WINDOW(self.window_)); });
}

Result<double> WebWindow::scale_factor_impl() {
  return query<double>(*this, [](WebWindow& self) { return scale_of(self.window_); });
}

}  // namespace platform::gtk
