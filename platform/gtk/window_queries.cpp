// What the pages' window commands read of a window and of its screens, in one main-thread round
// trip each, and the internal maximise toggle.
#include <cstdlib>
#include <cstring>

#include "platform/glib_ptr.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

// A null name, such as an unset variable or a missing theme name, counts as light; "Adwaita:dark"
// and "Adwaita-dark" are dark, "Adwaita" is not.
bool ends_dark(const char* name) {
  if (!name) return false;
  const std::string_view text(name);
  return text.ends_with(":dark") || text.ends_with("-dark");
}

// The theme that GTK draws with: a dark variant asked for by the settings or by GTK_THEME.
bool dark_theme() {
  // GTK_THEME is read first and wins, so the settings are not consulted once it names a dark
  // variant.
  if (ends_dark(std::getenv("GTK_THEME"))) return true;
  GtkSettings* settings = gtk_settings_get_default();
  // Without default settings the theme is taken as light.
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  GCharPtr theme;
  char* name = nullptr;
  // g_object_get hands back its own copy of the theme name, which is passed to theme before
  // anything returns.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  theme.reset(name);
  return prefer_dark || ends_dark(theme.get());
}

// Each monitor's logical geometry and work area are converted with that monitor's own scale
// factor, not the window's; a missing model gives an empty name.
Monitor monitor_of(GdkMonitor* monitor) {
  const double scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle bounds{}, work{};
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{.name = model ? model : "",
                 .position = physical(bounds.x, bounds.y, scale),
                 .size = physical_size(bounds.width, bounds.height, scale),
                 .work_position = physical(work.x, work.y, scale),
                 .work_size = physical_size(work.width, work.height, scale),
                 .scale_factor = scale};
}

}  // namespace

Result<WindowFacts> WebWindow::facts_impl() {
  // The lambda holds a shared pointer, so the window object outlives the main-thread call, and
  // alive() turns a closed window into an error instead of reading destroyed widgets.
  return ask_main_thread<WindowFacts>(gtk_runtime(), [self = shared_from_this()]() -> Result<WindowFacts> {
    if (!self->alive()) return std::unexpected(window_closed(self->label()));
    GtkWindow* window = GTK_WINDOW(self->window_);
    const double scale = gtk_widget_get_scale_factor(self->window_);
    WindowFacts facts;
    const char* title = gtk_window_get_title(window);
    facts.title = title ? title : "";
    // Outer position and size fall back to zero when their own queries fail.
    facts.outer_position = self->outer_position().value_or(PhysicalPosition{});
    facts.outer_size = self->outer_size().value_or(PhysicalSize{});
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    facts.inner_size = physical_size(width, height, scale);
    GdkWindow* gdk = gtk_widget_get_window(self->window_);
    int x = 0, y = 0;
    // An unrealized window has no GdkWindow; its inner position is then reported as the outer one.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    facts.inner_position = gdk ? physical(x, y, scale) : facts.outer_position;
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(self->view_), &view);
    facts.webview_position = physical(view.x, view.y, scale);
    facts.webview_size = physical_size(view.width, view.height, scale);
    facts.scale_factor = scale;
    // With no GdkWindow the state is empty, so fullscreen reads false.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    facts.visible = gtk_widget_get_visible(self->window_);
    facts.minimized = self->is_minimized_;
    facts.maximized = gtk_window_is_maximized(window);
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    facts.focused = gtk_window_is_active(window);
    facts.decorated = gtk_window_get_decorated(window);
    facts.resizable = gtk_window_get_resizable(window);
    facts.maximizable = facts.resizable;  // GTK maximises only what it may resize
    facts.minimizable = true;
    facts.closable = gtk_window_get_deletable(window);
    facts.enabled = gtk_widget_get_sensitive(self->window_);
    // The ABOVE flag counts only once the window is realized; before that the value asked for when
    // it was specified is reported.
    facts.always_on_top = gdk && gtk_widget_get_realized(self->window_) ? (state & GDK_WINDOW_STATE_ABOVE) != 0
                                                                        : self->spec_.always_on_top;
    facts.dark = dark_theme();
    return facts;
  });
}

Result<Screens> WebWindow::screens_impl() {
  return ask_main_thread<Screens>(gtk_runtime(), [self = shared_from_this()]() -> Result<Screens> {
    if (!self->alive()) return std::unexpected(window_closed(self->label()));
    GdkDisplay* display = gtk_widget_get_display(self->window_);
    Screens screens;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    GdkWindow* gdk = gtk_widget_get_window(self->window_);
    GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      // The index is taken before push_back, so it is the slot the monitor is about to fill: the
      // third monitor gets 2.
      if (monitor == primary) screens.primary = screens.monitors.size();
      if (monitor == current) screens.current = screens.monitors.size();
      screens.monitors.push_back(monitor_of(monitor));
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The pointer position is converted with the window's scale factor, whichever monitor the
        // pointer is on.
        screens.cursor = physical(x, y, gtk_widget_get_scale_factor(self->window_));
      }
    }
    return screens;
  });
}

Status WebWindow::toggle_maximize_impl() {
  return act([](WebWindow& self) {
    GtkWindow* window = GTK_WINDOW(self.window_);
    // A window that cannot be resized is left alone, matching maximizable being reported as
    // resizable.
    if (!gtk_window_get_resizable(window)) return;
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  });
}

}  // namespace platform::gtk
