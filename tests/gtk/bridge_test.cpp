// The command bridge: who reaches the dispatcher and the platform's commands, with what answer;
// events delivered to pages; and the opener's link-click script.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "backend_support.hpp"
#include "platform/bridge.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/tray.hpp"

namespace backend_test {
namespace {

platform::Url url(const std::string& text) { return *platform::url_from_text(text); }

// Reports to the top page what a frame can see of the bridge.
const char* const FRAME_REPORT =
    "<html><body><script>parent.postMessage(JSON.stringify({internals: typeof window.__NATIVE_INTERNALS__,"
    " webkit: typeof window.webkit}), '*');</script></body></html>";

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer;
    server_->serve("/remote", {.body = "<html><body><a id='out' target='_blank' href='https://example.org/'>x</a>"
                                       "<a id='mail' href='mailto:a@example.org'>m</a></body></html>"});
    server_->serve("/report", {.body = FRAME_REPORT});
    backend().pages->bodies["/bridge.html"] =
        "<html><body><script>window.__frames = []; addEventListener('message', e => __frames.push(e.data));</script>"
        "<iframe src='" +
        server_->url("/report") +
        "'></iframe><iframe src='app://localhost/report.html'></iframe>"
        "</body></html>";
    backend().pages->bodies["/report.html"] = FRAME_REPORT;
    backend().pages->bodies["/links.html"] =
        "<html><body><a id='out' target='_blank' href='https://example.org/from-start'>x</a>"
        "<a id='script' target='_blank' href='javascript:void(0)'>j</a>"
        "<a id='file' target='_blank' href='file:///etc/hostname'>f</a></body></html>";
    backend().pages->bodies["/plain.html"] = "<html><body>plain</body></html>";
  }

  platform::Window open(const std::string& label, const platform::WindowUrl& where) {
    auto builder = platform::new_window_builder(backend().app(), label, where);
    builder.set_new_window_hook([this](const platform::Url& u, platform::WindowFeatures) {
      new_windows.push_back(u.href());
      return platform::NewWindowResponse::deny();
    });
    auto window = *std::move(builder).build_window();
    EXPECT_TRUE(wait_loaded(window));
    return window;
  }

  static std::size_t dispatched() {
    std::lock_guard lock(backend().calls->mutex);
    return backend().calls->names.size();
  }

  std::vector<std::string> new_windows;
  static TestServer* server_;
};
TestServer* Bridge::server_ = nullptr;

TEST_F(Bridge, EmbeddedPageCallsReachTheDispatcherOthersAreRefused) {
  auto local = open("bridge-local", platform::EmbeddedPage{"bridge.html"});
  auto remote = open("bridge-remote", url(server_->url("/remote")));
  struct Case {
    const platform::Window* window;
    std::string name, args;
    json answer;
  };
  const Case cases[] = {
      {&local, "'echo'", "{a: [1, 'é']}", json{{"value", {{"a", {1, "é"}}}}}},
      {&local, "'echo'", "undefined", json{{"value", json::object()}}},
      {&local, "'later'", "{}", json{{"value", "done"}}},
      {&local, "'boom'", "{}", json{{"error", "boom failed"}}},
      {&local, "'Echo'", "{}", json{{"error", "Command Echo not found"}}},
      {&local, "'plugin:opener|open_url'", "{url: 'https://example.org/'}",
       json{{"error", "Command plugin:opener|open_url not allowed by ACL"}}},
      {&remote, "'echo'", "{}", json{{"error", "Command echo not allowed by ACL"}}},
      {&remote, "'open_app'", "{}", json{{"error", "Command open_app not allowed by ACL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.window->label());
    EXPECT_EQ(run_js(*c.window, call(c.name, c.args)), c.answer);
  }
  close_window(local);
  close_window(remote);
}

TEST_F(Bridge, UnexpectedArgumentsAreRefusedWithoutReachingNativeCode) {
  auto local = open("bridge-odd", platform::EmbeddedPage{"bridge.html"});
  const auto before = dispatched();
  const char* odd[] = {"42",          "undefined",   "{}",
                       "Symbol('x')", "'echo', 10n", "'echo', (() => { const o = {}; o.o = o; return o; })()"};
  for (const char* args : odd) {
    auto answer = run_js(local, "try { await window.__NATIVE_INTERNALS__.invoke(" + std::string(args) +
                                    "); return 'answered'; } catch (e) { return 'refused'; }");
    EXPECT_EQ(answer, "refused") << args;
  }
  EXPECT_EQ(dispatched(), before);
  // The object itself cannot be replaced.
  EXPECT_EQ(
      run_js(local, "try { window.__NATIVE_INTERNALS__ = 1; } catch (_) {} return typeof window.__NATIVE_INTERNALS__;"),
      "object");
  close_window(local);
}

TEST_F(Bridge, FramesAndThePageWorldCannotReachTheNativeHandler) {
  auto local = open("bridge-frames", platform::EmbeddedPage{"bridge.html"});
  const bool both = spin_until([&] { return run_js(local, "return __frames.length;") == 2; });
  ASSERT_TRUE(both) << run_js(
      local,
      "return [__frames, [...document.querySelectorAll('iframe')].map(f => { try { return f.contentDocument && "
      "f.contentDocument.location.href; } catch (e) { return String(e); } })];");
  const auto frames = run_js(local, "return __frames.map(f => JSON.parse(f));");
  for (const auto& frame : frames) EXPECT_EQ(frame, (json{{"internals", "undefined"}, {"webkit", "undefined"}}));
  EXPECT_EQ(run_js(local, "return typeof window.webkit;"), "undefined");
  close_window(local);
}

// Posts a call to the window from the bridge's own world, as the relay does, with `key`; gives the
// reply's text, or "no reply".
json post_call(const platform::Window& window, const std::string& key, const std::string& name,
               const std::string& args) {
  return run_js(window,
                "return await new Promise((done) => window.__platform_post('invoke', JSON.stringify({key: " +
                    json(key).dump() + ", url: location.href, name: " + json(name).dump() + ", args: " + args +
                    "}), (reply) => done(typeof reply === 'string' ? JSON.parse(reply) : 'no reply')));",
                "platform-bridge");
}

TEST_F(Bridge, CallWithoutTheInvokeKeyIsDroppedUnanswered) {
  auto local = open("bridge-key", platform::EmbeddedPage{"bridge.html"});
  const auto before = dispatched();
  // Only code in the bridge's own world can post; without the key nothing answers.
  EXPECT_EQ(post_call(local, "guess", "echo", "'{}'"), "no reply");
  EXPECT_EQ(dispatched(), before);
  // With it, the same message is answered.
  EXPECT_EQ(post_call(local, *platform::invoke_key(*backend().runtime), "echo", "'{\"a\":1}'"),
            (json{{"value", {{"a", 1}}}}));
  close_window(local);
}

// A call that reaches the bridge is answered, also when its text cannot be read or is too long for
// the window, whichever side finds it.
TEST_F(Bridge, EveryCallIsAnsweredWhateverItsText) {
  auto local = open("bridge-texts", platform::EmbeddedPage{"bridge.html"});
  const auto before = dispatched();
  const auto too_large = json{{"error", "Command echo: the arguments are too large"}};
  // Under the relay's length in UTF-16, over the window's bound in UTF-8.
  const std::string euros = "'\u20ac'.repeat(400000)";
  EXPECT_EQ(run_js(local, call("'echo'", "{a: " + euros + "}")), too_large);
  EXPECT_EQ(post_call(local, *platform::invoke_key(*backend().runtime), "echo", "JSON.stringify({a: " + euros + "})"),
            too_large);
  // A lone surrogate has no UTF-8 form: the window cannot read the arguments.
  for (const char* text : {"'a\\ud800b'", "'\\udc00'", "'x'.repeat(1000) + '\\ud83d'"})
    EXPECT_EQ(run_js(local, call("'echo'", std::string("{path: ") + text + "}")),
              (json{{"error", "Command echo: the arguments are not valid JSON text"}}))
        << text;
  EXPECT_EQ(run_js(local, call("'ec\\ud800ho'", "{}")), (json{{"error", "invalid command name"}}));
  EXPECT_EQ(dispatched(), before);
  // A pair is one character, and goes through.
  EXPECT_EQ(run_js(local, call("'echo'", "{path: 'a\\ud83d\\ude00b'}")), (json{{"value",
                                                                                {{"path",
                                                                                  "a\xF0\x9F\x98\x80"
                                                                                  "b"}}}}));
  close_window(local);
}

TEST_F(Bridge, LinkClickScriptSendsNewWindowLinksToTheOpenerCommand) {
  auto remote = open("bridge-links", url(server_->url("/remote")));
  for (const char* click : {"document.getElementById('out').click()",
                            "document.getElementById('mail').dispatchEvent(new MouseEvent('click', "
                            "{bubbles: true, cancelable: true, ctrlKey: true}))"}) {
    EXPECT_EQ(run_js(remote, std::string(click) + "; return 0;"), 0);
  }
  spin_for(500ms);
  // The opener's command is refused here, so nothing opens; the clicks never became new windows.
  EXPECT_TRUE(new_windows.empty());
  EXPECT_STREQ(webkit_web_view_get_uri(view_of(remote)), server_->url("/remote").c_str());
  close_window(remote);
}

TEST_F(Bridge, PlatformCommandsAreAdmittedByWindowLabelAndLocalPage) {
  auto main = open("main", platform::EmbeddedPage{"bridge.html"});
  auto remote = open("update-pill", url(server_->url("/remote")));
  EXPECT_EQ(run_js(main, call("'plugin:window|title'", "{}")), (json{{"value", ""}}));
  EXPECT_EQ(run_js(main, call("'plugin:window|is_visible'", "{label: 'update-pill'}")), (json{{"value", true}}));
  EXPECT_EQ(run_js(main, call("'plugin:window|set_title'", "{title: 'x'}")),
            (json{{"error", "Command plugin:window|set_title not allowed by ACL"}}));
  EXPECT_EQ(run_js(remote, call("'plugin:window|title'", "{}")),
            (json{{"error", "Command plugin:window|title not allowed by ACL"}}));
  close_window(main);
  close_window(remote);
}

TEST_F(Bridge, HugeOrDeepArgumentsGetAnErrorAndReachNothing) {
  auto local = open("bridge-huge", platform::EmbeddedPage{"bridge.html"});
  const auto before = dispatched();
  EXPECT_EQ(run_js(local, call("'echo'", "{a: 'x'.repeat(2 << 20)}")),
            (json{{"error", "Command echo: the arguments are too large"}}));
  EXPECT_EQ(run_js(local, "let v = []; for (let i = 0; i < 1000; ++i) v = [v];" + call("'echo'", "{v}")),
            (json{{"error", "Command echo: the arguments nest too deeply"}}));
  EXPECT_EQ(run_js(local, call("'echo\\u0000x'", "{}")), (json{{"error", "invalid command name"}}));
  EXPECT_EQ(dispatched(), before);
  EXPECT_EQ(run_js(local, call("'echo'", "{a: 1}")), (json{{"value", {{"a", 1}}}}));  // the bridge still works
  close_window(local);
}

TEST_F(Bridge, StartPageLinksToTheWebGoToTheOpenerOthersDoNot) {
  auto& recorder = recording_opener();
  const auto before = recorder.opened.size();
  auto main = open("main", platform::EmbeddedPage{"links.html"});
  const auto opened = [&] { return std::vector<std::string>(recorder.opened.begin() + before, recorder.opened.end()); };
  // The script cancels the click before it calls: only an admitted call can reach the opener.
  user_action(main, "document.getElementById('out').click(); return 0;");
  EXPECT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_TRUE(new_windows.empty());  // the click became the opener's call, not a new window
  // The script leaves other schemes to the new-window rule, which opens nothing for them.
  for (const char* id : {"script", "file"})
    run_js(main, "document.getElementById('" + std::string(id) + "').click(); return 0;");
  spin_for(300ms);
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.org/from-start"});
  close_window(main);
}

TEST_F(Bridge, EventsReachTheCallbackThePageRegistered) {
  auto main = open("main", platform::EmbeddedPage{"bridge.html"});
  auto pill = open("update-pill", platform::EmbeddedPage{"plain.html"});
  const auto listening = run_js(main,
                                "window.__got = [];"
                                "const id = window.__NATIVE_INTERNALS__.callback((e) => __got.push(e));"
                                "return await window.__NATIVE_INTERNALS__.invoke('plugin:event|listen',"
                                " {event: 'ready', handler: id});");
  ASSERT_TRUE(listening.is_number()) << listening;
  EXPECT_EQ(run_js(pill, call("'plugin:event|emit'", "{event: 'ready', payload: {version: '1.4.0'}}")),
            (json{{"value", nullptr}}));
  ASSERT_TRUE(spin_until([&] { return run_js(main, "return __got.length;") == 1; }));
  EXPECT_EQ(run_js(main, "return __got[0];"),
            (json{{"event", "ready"}, {"id", listening}, {"payload", {{"version", "1.4.0"}}}}));
  // The page itself forging the event only calls its own callbacks; other events do not reach it.
  EXPECT_EQ(run_js(pill, call("'plugin:event|emit_to'", "{target: 'update-pill', event: 'ready'}")),
            (json{{"value", nullptr}}));
  spin_for(200ms);
  EXPECT_EQ(run_js(main, "return __got.length;"), 1);
  close_window(main);
  close_window(pill);
}

// A remote page that starts loading an embedded page keeps calling until it is replaced: none of
// its calls may count as local, however they interleave with the new page's load.
TEST_F(Bridge, CallsOfAPageBeingReplacedByAnEmbeddedPageAreRefused) {
  auto remote = open("straddle", url(server_->url("/remote")));
  const auto before = dispatched();
  run_js(remote,
         "window.__answers = [];"
         "location.href = 'app://localhost/plain.html';"
         "let n = 0; const fire = () => { if (n++ > 400) return;"
         " window.__NATIVE_INTERNALS__.invoke('echo', {n}).then((v) => __answers.push(v), (e) => __answers.push(e));"
         " setTimeout(fire, 0); };"
         "fire(); return 0;");
  EXPECT_TRUE(wait_loaded(remote, "app://localhost/plain.html"));
  spin_for(300ms);
  EXPECT_EQ(dispatched(), before);
  close_window(remote);
}

// Asks a menu on the session bus for its layout, again and again from a thread and a connection of
// its own, and keeps the longest wait for an answer.
class MenuProbe {
 public:
  MenuProbe(std::string bus_name, std::string path)
      : thread_([this, bus_name = std::move(bus_name), path = std::move(path)] { run(bus_name, path); }) {}
  // The menu answers only while the main loop turns: its last question too.
  ~MenuProbe() {
    stop_ = true;
    spin_until([this] { return done_.load(); });
    thread_.join();
  }
  int answers() const { return answers_; }
  // The longest wait since the last call, which starts a new count.
  std::chrono::milliseconds take_longest() { return std::chrono::milliseconds(longest_ms_.exchange(0)); }

 private:
  void run(const std::string& bus_name, const std::string& path) {
    const platform::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    const platform::GObjectPtr<GDBusConnection> bus(
        g_dbus_connection_new_for_address_sync(address.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr));
    while (bus && !stop_) {
      const auto start = std::chrono::steady_clock::now();
      const platform::GVariantPtr reply(
          g_dbus_connection_call_sync(bus.get(), bus_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (!reply) break;
      for (long seen = longest_ms_; took.count() > seen && !longest_ms_.compare_exchange_weak(seen, took.count());) {
      }
      ++answers_;
    }
    done_ = true;
  }

  std::atomic<bool> stop_ = false, done_ = false;
  std::atomic<int> answers_ = 0;
  std::atomic<long> longest_ms_ = 0;
  std::thread thread_;
};

TEST_F(Bridge, OneEmissionIsBoundedSoThatTheTrayAnswersMeanwhile) {
  auto app = backend().app();
  auto main = open("main", platform::EmbeddedPage{"bridge.html"});
  auto item = platform::new_menu_item(app, "one", "Un", true, std::nullopt);
  ASSERT_TRUE(item);
  auto builder = platform::new_tray_builder(app, "bridge-tray");
  builder.set_tray_menu(*platform::new_menu(app, {*item}));
  auto tray = std::move(builder).build_tray();
  ASSERT_TRUE(tray) << tray.error().message;
  const platform::GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(session);
  const std::string bus_name = g_dbus_connection_get_unique_name(session.get());

  ASSERT_EQ(
      run_js(main,
             "window.__got = 0; const id = __NATIVE_INTERNALS__.callback(() => ++__got);"
             "const listen = () => __NATIVE_INTERNALS__.invoke('plugin:event|listen', {event: 'flood', handler: id});"
             "return (await Promise.all(Array.from({length: 1024}, listen))).length;"),
      1024);
  // 500 KB to 1024 listeners: refused before any of them gets it.
  EXPECT_EQ(run_js(main, call("'plugin:event|emit'", "{event: 'flood', payload: 'x'.repeat(500000)}")),
            (json{{"error",
                   "Command plugin:event|emit: an event of 500071 bytes to 1024 listeners is more than one "
                   "emission may deliver (8388608 bytes in all)"}}));
  // The most that one emission may deliver, again and again: every listener gets each, and the
  // tray's menu answers within a second all along (beyond what it takes when the page is idle).
  MenuProbe probe(bus_name, "/org/ayatana/NotificationItem/bridge_tray/Menu");
  ASSERT_TRUE(spin_until([&] { return probe.answers() >= 20; }));
  const auto idle = probe.take_longest();
  const int before = probe.answers();
  EXPECT_EQ(
      run_js(main,
             "for (let i = 0; i < 10; ++i)"
             "  await __NATIVE_INTERNALS__.invoke('plugin:event|emit', {event: 'flood', payload: 'x'.repeat(8100)});"
             "return true;"),
      true);
  EXPECT_TRUE(spin_until([&] { return run_js(main, "return __got;") == 10 * 1024; }));
  const auto busy = probe.take_longest();
  EXPECT_GT(probe.answers(), before);
  EXPECT_LT(busy, idle + 1000ms) << "idle: " << idle.count() << " ms";
  close_window(main);
}

}  // namespace
}  // namespace backend_test
