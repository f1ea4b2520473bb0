// The tray icon as a status-notifier item (Ayatana AppIndicator) with its menu. Menu choices and
// a middle click ("secondary activate") reach the program; the desktop's tray draws the icon and
// opens the menu itself, so plain left and right clicks never do.
#include "tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <mutex>

#include "chords.hpp"
#include "gtk_ptr.hpp"
#include "parts.hpp"

namespace platform::gtk {

namespace {

class GtkMenuEntry final : public MenuItemBackend, public std::enable_shared_from_this<GtkMenuEntry> {
 public:
  GtkMenuEntry(GtkRuntime& runtime, std::string id, std::string text, GtkWidget* widget)
      : runtime_(runtime), id_(std::move(id)), text_(std::move(text)), widget_(widget) {}
  GtkMenuEntry(const GtkMenuEntry&) = delete;
  GtkMenuEntry& operator=(const GtkMenuEntry&) = delete;
  // The widget goes on the main thread, where the last owner may not be.
  ~GtkMenuEntry() override { release_on_main_thread(runtime_, std::move(widget_)); }

  const std::string& id() const override { return id_; }
  std::string text() const override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  GtkWidget* widget() const { return widget_.get(); }

 private:
  // A relabelling that ran for a caller who had stopped waiting puts the old label back.
  Status set_text_impl(const std::string& text) override {
    auto previous = ask_main_thread<std::string>(
        runtime_, [self = shared_from_this(), text] { return self->relabel(text); },
        [self = shared_from_this()](std::string& old) { (void)self->relabel(old); });
    if (!previous) return std::unexpected(previous.error());
    return {};
  }

  // Main thread: gives the label it replaces.
  Result<std::string> relabel(const std::string& text) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_.get()), text.c_str());
    std::lock_guard lock(mutex_);
    return std::exchange(text_, text);
  }

  GtkRuntime& runtime_;
  const std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  GObjectPtr<GtkWidget> widget_;
};

class GtkTray final : public TrayBackend {
 public:
  GtkTray(GtkRuntime& runtime, TraySpec tray_spec) : spec(std::move(tray_spec)), runtime_(runtime) {}
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;
  ~GtkTray() override {
    if (bus && filter) g_dbus_connection_remove_filter(bus.get(), filter);
  }
  const std::string& id() const override { return spec.id; }
  std::shared_ptr<Runtime> runtime() const override { return runtime_.shared_from_this(); }

  void chosen(const std::string& item_id) {
    if (spec.menu_hook) spec.menu_hook(AppHandle(runtime()), MenuEvent{item_id});
  }
  void clicked(TrayIconEvent event) {
    if (spec.click_hook) spec.click_hook(TrayIcon(self.lock()), event);
  }

  std::weak_ptr<GtkTray> self;
  TraySpec spec;
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;
  std::filesystem::path icon_folder;
  GObjectPtr<GDBusConnection> bus;  // with the filter that reports middle clicks
  guint filter = 0;

 private:
  GtkRuntime& runtime_;
};

// A menu item may outlive the tray whose menu held it.
struct Choice {
  std::weak_ptr<GtkTray> tray;
  std::string item_id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto& choice = data_as<Choice>(data);
  if (auto tray = choice.tray.lock()) tray->chosen(choice.item_id);
}

// A middle click on the icon reaches the item as a "secondary activate" call. The indicator would
// activate a menu item for it, which the menu hook could not tell from a choice; so it gets no
// target and the call is read off the bus as it arrives (on the bus's own thread), and reported
// as a click.
struct SecondaryActivate {
  std::shared_ptr<GtkRuntime> runtime;
  std::weak_ptr<GtkTray> tray;
  std::string object_path;
};

std::string indicator_object_path(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (unsigned char c : id) path.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  return path;
}

GDBusMessage* watch_secondary_activate(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  taking_over(data);
  const auto& watch = data_as<SecondaryActivate>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (!member || !path || watch.object_path != path) return message;
  if (std::string_view(member) != "SecondaryActivate" && std::string_view(member) != "XAyatanaSecondaryActivate")
    return message;
  watch.runtime->post_to_main_thread([tray = watch.tray] {
    using Event = TrayIconEvent;
    if (auto clicked = tray.lock()) {
      clicked->clicked({Event::Kind::click, Event::Button::middle, Event::ButtonState::down});
      clicked->clicked({Event::Kind::click, Event::Button::middle, Event::ButtonState::up});
    }
  });
  return message;
}

void report_middle_clicks(GtkRuntime& runtime, const std::shared_ptr<GtkTray>& tray) {
  GError* raw_error = nullptr;
  tray->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!tray->bus) return;
  // The data goes once the bus no longer needs it, which may be after the tray has gone.
  gpointer watch = new_data(SecondaryActivate{runtime.shared(), tray, indicator_object_path(tray->spec.id)});
  handing_over(watch);
  tray->filter =
      g_dbus_connection_add_filter(tray->bus.get(), watch_secondary_activate, watch, delete_data<SecondaryActivate>);
}

// The indicator takes its image from a file: the icon goes, as a PNG, into a folder of this
// process under the user's runtime folder.
Result<std::filesystem::path> write_icon(const Icon& icon, const std::string& name, std::filesystem::path& folder) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4)
    return fail("the tray image is not a complete RGBA image");
  std::string pattern = (std::filesystem::path(g_get_user_runtime_dir()) / "tevrin-tray-XXXXXX").string();
  if (!g_mkdtemp_full(pattern.data(), 0700)) return fail("cannot make a folder for the tray image");
  folder = pattern;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                        static_cast<int>(icon.width * 4), nullptr, nullptr));
  auto file = folder / (name + ".png");
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw_error, nullptr)) {
    GErrorPtr error(raw_error);
    return fail(std::string("cannot write the tray image: ") + error->message);
  }
  return file;
}

}  // namespace

Result<TrayIcon> Trays::build_here(TraySpec spec) {
  main_thread_.check();
  auto tray = std::make_shared<GtkTray>(runtime_, std::move(spec));
  tray->self = tray;
  const std::string icon_name = "tevrin-tray-icon";
  tray->indicator.reset(app_indicator_new(tray->spec.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!tray->indicator) return fail("the tray icon could not be made");
  AppIndicator* indicator = tray->indicator.get();
  const std::string tooltip = tray->spec.tooltip.value_or("");
  if (tray->spec.image) {
    auto file = write_icon(*tray->spec.image, icon_name, tray->icon_folder);
    if (!tray->icon_folder.empty()) icon_folders_.push_back(tray->icon_folder);
    if (!file) return std::unexpected(file.error());
    app_indicator_set_icon_theme_path(indicator, tray->icon_folder.c_str());
    app_indicator_set_icon_full(indicator, icon_name.c_str(), tooltip.c_str());
  }
  // A status-notifier item has no tooltip of its own here: its title is what trays show.
  if (tray->spec.tooltip) app_indicator_set_title(indicator, tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  tray->menu.reset(GTK_WIDGET(g_object_ref_sink(menu)));
  if (tray->spec.menu) {
    for (const auto& entry : tray->spec.menu->entries) {
      if (std::holds_alternative<Separator>(entry)) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      auto* item = dynamic_cast<GtkMenuEntry*>(std::get<MenuItem>(entry).backend().get());
      if (!item) return fail("a menu item of another backend");
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item->widget());
      g_signal_connect_data(item->widget(), "activate", G_CALLBACK(on_activate), new_data(Choice{tray, item->id()}),
                            delete_closure_data<Choice>, GConnectFlags(0));
    }
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  report_middle_clicks(runtime_, tray);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_.push_back(tray);
  return TrayIcon(tray);
}

// An item made for a caller who had stopped waiting is dropped with the answer, on the main thread.
Result<MenuItem> Trays::new_menu_item(std::string id, std::string text, bool enabled,
                                      std::optional<std::string> accelerator) {
  return ask_main_thread<MenuItem>(runtime_, [runtime = runtime_.shared(), id, text, enabled, accelerator] {
    return runtime->trays().new_item_here(id, text, enabled, accelerator);
  });
}

Result<MenuItem> Trays::new_item_here(const std::string& id, const std::string& text, bool enabled,
                                      const std::optional<std::string>& accelerator) {
  main_thread_.check();
  GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
  g_object_ref_sink(widget);
  gtk_widget_set_sensitive(widget, enabled);
  // An accelerator text that cannot be read leaves the item without one.
  // Drawn beside the label; the exported menu reads it from the item's accelerator group.
  if (auto chord = accelerator ? read_accelerator(*accelerator) : std::nullopt) {
    if (!accelerators_) accelerators_.reset(gtk_accel_group_new());
    gtk_widget_add_accelerator(widget, "activate", accelerators_.get(), chord->keyval, chord->modifiers,
                               GTK_ACCEL_VISIBLE);
  }
  return MenuItem(std::make_shared<GtkMenuEntry>(runtime_, id, text, widget));
}

// A tray built for a caller who had stopped waiting is taken down again.
Result<TrayIcon> Trays::build(TraySpec spec) {
  const std::shared_ptr<GtkRuntime> runtime = runtime_.shared();
  return ask_main_thread<TrayIcon>(
      runtime_, [runtime, spec]() { return runtime->trays().build_here(spec); },
      [runtime](TrayIcon& late) { runtime->trays().forget(late); });
}

void Trays::forget(const TrayIcon& tray) {
  main_thread_.check();
  std::erase(trays_, tray.backend());
}

void Trays::clean_up() {
  main_thread_.check();
  for (const auto& folder : std::exchange(icon_folders_, {})) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace platform::gtk
