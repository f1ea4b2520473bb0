// The command bridge: who reaches the dispatcher and the platform's commands, with what answer;
// events delivered to pages; and the opener's link-click script.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "backend_support.hpp"
#include "platform/bridge.hpp"
#include "platform/tray.hpp"

namespace backend_test {
namespace {

platform::Url url(const std::string& text) { return *platform::url_from_text(text); }

// Reports to the top page what a frame can see of the bridge.
const char* FRAME_REPORT =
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
        "<iframe src='" + server_->url("/report") + "'></iframe><iframe src='app://localhost/report.html'></iframe>"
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
  const char* odd[] = {"42", "undefined", "{}", "Symbol('x')", "'echo', 10n", "'echo', (() => { const o = {}; o.o = o; return o; })()"};
  for (const char* args : odd) {
    auto answer = run_js(local, "try { await window.__NATIVE_INTERNALS__.invoke(" + std::string(args) +
                                    "); return 'answered'; } catch (e) { return 'refused'; }");
    EXPECT_EQ(answer, "refused") << args;
  }
  EXPECT_EQ(dispatched(), before);
  // The object itself cannot be replaced.
  EXPECT_EQ(run_js(local, "try { window.__NATIVE_INTERNALS__ = 1; } catch (_) {} return typeof window.__NATIVE_INTERNALS__;"),
            "object");
  close_window(local);
}

TEST_F(Bridge, FramesAndThePageWorldCannotReachTheNativeHandler) {
  auto local = open("bridge-frames", platform::EmbeddedPage{"bridge.html"});
  const bool both = spin_until([&] { return run_js(local, "return __frames.length;") == 2; });
  ASSERT_TRUE(both) << run_js(local, "return [__frames, [...document.querySelectorAll('iframe')].map(f => { try { return f.contentDocument && f.contentDocument.location.href; } catch (e) { return String(e); } })];");
  const auto frames = run_js(local, "return __frames.map(f => JSON.parse(f));");
  for (const auto& frame : frames) EXPECT_EQ(frame, (json{{"internals", "undefined"}, {"webkit", "undefined"}}));
  EXPECT_EQ(run_js(local, "return typeof window.webkit;"), "undefined");
  close_window(local);
}

// Posts a call to the window from the bridge's own world, as the relay does, with `key`; gives the
// reply's text, or "no reply".
json post_call(const platform::Window& window, const std::string& key, const std::string& name, const std::string& args) {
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
  EXPECT_EQ(post_call(local, *platform::invoke_key(*backend().runtime), "echo", "'{\"a\":1}'"), (json{{"value", {{"a", 1}}}}));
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
  EXPECT_EQ(run_js(local, call("'echo'", "{path: 'a\\ud83d\\ude00b'}")), (json{{"value", {{"path", "a\xF0\x9F\x98\x80" "b"}}}}));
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
  run_js(main, "document.getElementById('out').click(); return 0;");
  EXPECT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_TRUE(new_windows.empty());  // the click became the opener's call, not a new window
  // The script leaves other schemes to the new-window rule, which opens nothing for them.
  for (const char* id : {"script", "file"}) run_js(main, "document.getElementById('" + std::string(id) + "').click(); return 0;");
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

}  // namespace
}  // namespace backend_test
