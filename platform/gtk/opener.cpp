// The system opener: URLs handed to the desktop's default handler through GIO, items shown in the
// desktop's file manager, the rules on what pages can make it hand off (and on the page windows
// they open: one of each for each user action), and the page script that sends some link clicks
// to the opener's command instead of the web view.
#include "opener.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "parts.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/handoffs.hpp"
#include "platform/log.hpp"
#include "web_window.hpp"

namespace platform::gtk {

// Page world, top frame. A primary click without Meta or Alt on an http(s), mailto or tel link that
// opens a new window (its target or the document's base target is "_blank", or Control or Shift is
// held) goes to the opener's command instead. Without the bridge the page is left alone.
const char* const LINK_CLICK_SCRIPT = R"JS((() => {
  const internals = window.__NATIVE_INTERNALS__;
  if (!internals || typeof internals.invoke !== "function") return;
  const invoke = internals.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start && typeof start.closest === "function" ? start.closest("a[href], area[href]") : null;
    if (!link) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    const base = document.querySelector("base[target]");
    const target = link.getAttribute("target") || (base ? base.getAttribute("target") : "") || "";
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();)JS";

namespace {

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  GErrorPtr error(raw);
  if (!uri) return fail(error ? error->message : "not a file path: " + path.string());
  return std::string(uri.get());
}

// The desktop's file manager, over the session bus, shows the item selected in its folder.
Status show_in_file_manager(const std::string& uri) {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return fail(error ? error->message : "no session bus");
  const char* uris[] = {uri.c_str(), nullptr};
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  error.reset(raw);
  if (!reply) return fail(error ? error->message : "the file manager did not answer");
  return {};
}

class GioOpener final : public SystemOpener {
  Status open_with_system_impl(const std::string& url) override {
    GError* raw = nullptr;
    // Returns once the launcher has been asked to start the handler.
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!launched) return fail(error ? error->message : "no handler for " + url);
    return {};
  }

  // Without a file manager on the bus, the folder that holds the item opens instead.
  Status reveal_in_file_manager_impl(const std::filesystem::path& path) override {
    auto item = file_uri(path);
    if (!item) return std::unexpected(item.error());
    if (show_in_file_manager(*item)) return {};
    auto folder = file_uri(path.parent_path());
    if (!folder) return std::unexpected(folder.error());
    return open_with_system(*folder);
  }
};

class GuardedOpener final : public SystemOpener {
 public:
  GuardedOpener(GtkRuntime& runtime, std::shared_ptr<SystemOpener> inner)
      : runtime_(runtime), inner_(std::move(inner)) {}

 private:
  Status open_with_system_impl(const std::string& url) override {
    const std::string sent = mail_link_for_opener(url);
    if (!runtime_.opener().admit_handoff(sent)) return fail("hand-off dropped: no user action");
    return inner_->open_with_system(sent);
  }

  Status reveal_in_file_manager_impl(const std::filesystem::path& path) override {
    return inner_->reveal_in_file_manager(path);
  }

  GtkRuntime& runtime_;
  std::shared_ptr<SystemOpener> inner_;
};

gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  self.gtk_runtime().opener().activated(self.label());
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& self = *static_cast<WebWindow*>(data);
  // As in browsers, Escape and a modifier alone are no user action.
  if (!event->is_modifier && event->keyval != GDK_KEY_Escape) self.gtk_runtime().opener().activated(self.label());
  return FALSE;
}

}  // namespace

void Opener::start(const SystemOpenerService&) {
  main_thread_.check();
  runtime_.states().put<SystemOpener>(guarded_opener(runtime_, std::make_shared<GioOpener>()));
}

void Opener::activated(std::string window) {
  main_thread_.check();
  activations_.activated(std::move(window));
}

std::optional<EffectAsker> Opener::ask_as(std::optional<EffectAsker> asker) {
  main_thread_.check();
  return std::exchange(asker_, std::move(asker));
}

bool Opener::by_user_action(UserActivations::Effect effect) {
  if (!asker_) return true;
  // What the engine does not vouch for (a page's command call) needs an action in the asking window.
  if (!asker_->user_gesture) return activations_.take(effect, asker_->window);
  return *asker_->user_gesture && activations_.take(effect);
}

// Without a user gesture the engine opens no window, unless its settings let pages open windows by
// themselves.
bool Opener::admit_page_window() {
  main_thread_.check();
  if (!asker_ || !asker_->user_gesture.value_or(false) || by_user_action(UserActivations::Effect::page_window))
    return true;
  log_warning("`" + asker_->window +
              "` asked for a new window without a user action that has not opened one yet: dropped");
  return false;
}

bool Opener::admit_handoff(const std::string& url) {
  if (!main_thread_.current() || !asker_ || by_user_action(UserActivations::Effect::handoff) ||
      unasked_handoffs_.admit(runtime_.monotonic_now()))
    return true;
  log_warning("`" + asker_->window + "` asked to open " + url.substr(0, 200) +
              " without a user action, less than a second after the last such hand-off: dropped");
  return false;
}

EffectScope::EffectScope(GtkRuntime& runtime, const std::string& window, std::optional<bool> user_gesture)
    : runtime_(runtime), outer_(runtime.opener().ask_as(EffectAsker{window, user_gesture})) {}

EffectScope::~EffectScope() { runtime_.opener().ask_as(std::move(outer_)); }

void watch_user_actions(WebWindow& window) {
  // Before the view's own handlers: the action is counted before the page sees it.
  g_signal_connect(window.view(), "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(window.view(), "key-press-event", G_CALLBACK(on_key_press), &window);
}

std::shared_ptr<SystemOpener> guarded_opener(GtkRuntime& runtime, std::shared_ptr<SystemOpener> inner) {
  return std::make_shared<GuardedOpener>(runtime, std::move(inner));
}

}  // namespace platform::gtk
