#pragma once
// What the backend tests share: a GTK runtime that the test drives by spinning the main loop
// (no gtk_main), a small loopback HTTP server, embedded test pages, and JavaScript probes.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/services.hpp"
#include "runtime.hpp"

namespace backend_test {

using namespace std::chrono_literals;
using nlohmann::json;

// The longest wait for the machine (a page loading, the window manager answering): many times what
// it takes on an idle machine, since every core may be busy with other work. Waits end as soon as
// what they wait for holds.
inline constexpr std::chrono::milliseconds MACHINE_WAIT = 60s;

// Runs the main loop until `done` says yes or the limit passes; gives `done`'s last answer.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = MACHINE_WAIT);
void spin_for(std::chrono::milliseconds duration);

struct Response {
  std::string content_type = "text/html";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An HTTP server on 127.0.0.1 with a fixed table of paths; records each request's path and
// Cookie header.
class TestServer {
 public:
  TestServer();
  std::string url(const std::string& path) const { return base_ + path.substr(1); }
  void serve(const std::string& path, Response response);
  std::vector<std::string> requested() const;
  std::string cookie_of(const std::string& path) const;

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  platform::GObjectPtr<SoupServer> server_;
  std::string base_;
  mutable std::mutex mutex_;
  std::map<std::string, Response> table_;
  std::vector<std::string> requested_;
  std::map<std::string, std::string> cookies_;
};

// Embedded pages for the page scheme, set by the test (served without a content security policy).
struct TestPages final : platform::PageProvider {
  std::map<std::string, std::string, std::less<>> bodies;
  void prepare_pages(platform::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view path) const override;
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> list_pages() const override { return {}; }
  std::vector<platform::HashSource> page_hashes(std::string_view) const override { return {}; }
};

// The calls that reached the program's dispatcher.
struct DispatchLog {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<json> arguments;
};

struct Backend {
  std::shared_ptr<platform::gtk::GtkRuntime> runtime;
  TestPages* pages;
  std::shared_ptr<DispatchLog> calls;
  platform::AppHandle app() const { return platform::AppHandle(runtime); }
};

// What the system opener was handed: one for the whole test program, registered on first use
// behind the backend's rules on hand-offs.
struct RecordingOpener final : platform::SystemOpener {
  std::vector<std::string> opened;

 private:
  platform::Status open_with_system_impl(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
};
RecordingOpener& recording_opener();

// The runtime, made once per test program. Its dispatcher takes "echo" (answers its arguments),
// "later" (answers "done" from a task) and "boom" (answers an error).
Backend& backend();

// The window's web view, for probes.
WebKitWebView* view_of(const platform::Window& window);
GtkWindow* gtk_window_of(const platform::Window& window);

// Runs `body` as an async function in the window's top frame (or in a script world) and gives
// its JSON-encoded result, or {"error": text} when it throws or the call fails.
json run_js(const platform::Window& window, const std::string& body, const char* world = nullptr,
            std::chrono::milliseconds limit = MACHINE_WAIT);

// Runs `body` in the window as a user's action does: the press counted in the window, then the
// script, which the engine runs with a user gesture.
json user_action(const platform::Window& window, const std::string& body);

// A user's click (primary button, through GDK, trusted by the page) in the middle of the element
// with that id in the window's top frame; the press is counted in the window first.
void click_element(const platform::Window& window, const std::string& id);

// A body for run_js that calls invoke in the page (name and arguments as JavaScript expressions)
// and gives {"value": …} or {"error": …}.
std::string call(const std::string& name, const std::string& args);

// Waits until the window's view has finished loading a page whose URI is `uri` (any, when empty).
bool wait_loaded(const platform::Window& window, const std::string& uri = {},
                 std::chrono::milliseconds limit = MACHINE_WAIT);

// Destroys the window and lets the loop settle.
void close_window(const platform::Window& window);

}  // namespace backend_test
