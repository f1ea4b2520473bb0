/*
 * Shared helpers for the GTK backend tests: a local libsoup HTTP server that records each request
 * path and Cookie header and answers from a table of canned responses, a lazily built GtkRuntime
 * with in-memory test pages and a command dispatcher that logs every call, and functions that
 * drive the GLib main loop, run JavaScript in a window's WebKit view and synthesize clicks. Tests
 * wait by iterating the default main context in spin_until until a condition holds or a time limit
 * passes.
 */
#include "backend_support.hpp"

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "gtk_ptr.hpp"
#include "page_scheme.hpp"
#include "platform/glib_ptr.hpp"
#include "shell.hpp"
#include "web_window.hpp"

namespace backend_test {

// Runs one non-blocking iteration of the default main context per round with a 0.5 ms sleep; past
// the limit it checks done() once more, so a condition met on the last iteration still counts.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  // The condition is never true, so this just runs the main loop for the given duration.
  spin_until([] { return false; }, duration);
}

// --- server

TestServer::TestServer() : server_(soup_server_new(nullptr, nullptr)) {
  // A null path registers the handler for every path, with this server as its data, so the server
  // must outlive its registration.
  soup_server_add_handler(server_.get(), nullptr, handle, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port; failing to listen aborts the whole test binary.
  if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) std::abort();
  GSList* uris = soup_server_get_uris(server_.get());
  base_ = platform::GCharPtr(g_uri_to_string(static_cast<GUri*>(uris->data))).get();  // "http://127.0.0.1:PORT/"
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

void TestServer::serve(const std::string& path, Response response) {
  // The mutex is shared with handle, which writes the same maps.
  std::lock_guard lock(mutex_);
  table_[path] = std::move(response);
}

std::vector<std::string> TestServer::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::string TestServer::cookie_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = cookies_.find(path);
  return found == cookies_.end() ? "" : found->second;
}

void TestServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto& self = *static_cast<TestServer*>(data);
  // The path and its Cookie header, stored as an empty string when absent, are recorded before the
  // lookup, so unserved paths are also listed and answered with 404.
  std::lock_guard lock(self.mutex_);
  self.requested_.push_back(path);
  const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
  self.cookies_[path] = cookie ? cookie : "";
  auto found = self.table_.find(path);
  if (found == self.table_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  const Response& response = found->second;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(message, 200, nullptr);
  // SOUP_MEMORY_COPY copies the body, so a later serve() replacing this entry does not affect the
  // message.
  soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
}

// --- pages and runtime

std::optional<std::vector<std::uint8_t>> TestPages::get_page(std::string_view path) const {
  auto found = bodies.find(path);
  if (found == bodies.end()) return std::nullopt;
  return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
}

Backend& backend() {
  // The Backend is created once on the first call and never deleted, so the same runtime, pages
  // and call log serve every later test.
  static Backend* made = [] {
    if (!gtk_init_check(nullptr, nullptr)) std::abort();
    platform::AppContext context = tevrin::make_app_context(tevrin::embedded_pages());
    auto pages = std::make_unique<TestPages>();
    TestPages* raw = pages.get();
    context.pages = std::move(pages);
    context.config.app.security.csp.reset();
    auto calls = std::make_shared<DispatchLog>();
    platform::AppBuilder builder;
    builder.add_service(platform::SystemOpenerService{.link_click_script = true});
    builder.set_command_dispatcher([calls](platform::CommandRequest& request) {
      {
        std::lock_guard lock(calls->mutex);
        calls->names.push_back(request.name());
        calls->arguments.push_back(request.arguments());
      }
      // Every call is logged under the log's mutex before dispatch; "echo" answers its arguments,
      // "later" answers "done" through respond_later, "boom" answers an error, and any other name
      // returns false as unhandled.
      if (request.name() == "echo") request.respond_value(request.arguments());
      else if (request.name() == "later") request.respond_later([] { return platform::CommandAnswer(json("done")); });
      else if (request.name() == "boom") request.respond_error("boom failed");
      else return false;
      return true;
    });
    auto runtime = std::make_shared<platform::gtk::GtkRuntime>(std::move(context), std::move(builder));
    platform::gtk::register_page_scheme(webkit_web_context_get_default(), runtime->context());
    return new Backend{runtime, raw, calls};
  }();
  return *made;
}

RecordingOpener& recording_opener() {
  static RecordingOpener* made = [] {
    auto opener = std::make_shared<RecordingOpener>();
    // Behind the backend's rules on hand-offs, as the opener that the backend starts.
    backend().runtime->states().put<platform::SystemOpener>(platform::gtk::guarded_opener(*backend().runtime, opener));
    return opener.get();
  }();
  return *made;
}

WebKitWebView* view_of(const platform::Window& window) { return platform::gtk::web_window_of(window)->view(); }

GtkWindow* gtk_window_of(const platform::Window& window) {
  return GTK_WINDOW(platform::gtk::web_window_of(window)->toplevel());
}

json run_js(const platform::Window& window, const std::string& body, const char* world,
            std::chrono::milliseconds limit) {
  struct Outcome {
    bool done = false;
    json value;
  };
  auto outcome = std::make_shared<Outcome>();
  // The body runs inside an async function and its result is turned into JSON text; json::parse
  // with exceptions off gives a discarded value on bad text, and a result of undefined yields no
  // string and so a null json.
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view_of(window), wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        using Ref = std::shared_ptr<Outcome>;
        const auto kept = platform::take_data<Ref>(data);
        GError* raw_error = nullptr;
        const platform::GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
        const platform::GErrorPtr error(raw_error);
        // Script errors come back as an object with an "error" key, the same shape as the "no
        // answer" timeout result.
        if (error) {
          (*kept)->value = json{{"error", error->message}};
        } else {
          const platform::GCharPtr text(jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
          (*kept)->value = text ? json::parse(text.get(), nullptr, false) : json();
        }
        (*kept)->done = true;
      },
      platform::new_data(outcome));
  // outcome is a shared_ptr also handed to the callback, so a reply after the limit still writes
  // to a live object.
  spin_until([&] { return outcome->done; }, limit);
  return outcome->done ? outcome->value : json{{"error", "no answer"}};
}

json user_action(const platform::Window& window, const std::string& body) {
  // The window's label is reported as activated to the runtime's opener before the script runs.
  backend().runtime->opener().activated(window.label());
  return run_js(window, body);
}

void click_element(const platform::Window& window, const std::string& id) {
  // The element's centre is taken from getBoundingClientRect, in the view's coordinates, and used
  // as the click point.
  const json middle =
      run_js(window, "const r = document.getElementById(" + json(id).dump() +
                         ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  ASSERT_TRUE(middle.is_array()) << middle;
  WebKitWebView* view = view_of(window);
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  ASSERT_NE(target, nullptr);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  // A button-1 press and then a release are sent through gtk_main_do_event; the window is
  // referenced because the event releases its window when freed.
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    const platform::Owned<GdkEvent> event(gdk_event_new(type));
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = middle[0].get<double>();
    event->button.y = middle[1].get<double>();
    event->button.button = 1;
    gdk_event_set_device(event.get(), pointer);
    gtk_main_do_event(event.get());
  }
  spin_for(50ms);
}

// name and args are inserted as JavaScript source, so a command name must arrive already quoted;
// the page returns either a value or an error object.
std::string call(const std::string& name, const std::string& args) {
  return "try { return {value: await window.__NATIVE_INTERNALS__.invoke(" + name + ", " + args +
         ")}; } catch (e) { return {error: e}; }";
}

bool wait_loaded(const platform::Window& window, const std::string& uri, std::chrono::milliseconds limit) {
  return spin_until(
      [&] {
        WebKitWebView* view = view_of(window);
        const char* now = webkit_web_view_get_uri(view);
        // A view counts as loaded once it is not loading and has a URI; an empty uri accepts any
        // loaded page.
        return !webkit_web_view_is_loading(view) && now && (uri.empty() || uri == now);
      },
      limit);
}

void close_window(const platform::Window& window) {
  // The loop is spun afterwards so the destroy handlers run before the test goes on.
  platform::gtk::web_window_of(window)->destroy();
  spin_for(50ms);
}

}  // namespace backend_test
