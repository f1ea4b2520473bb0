// Web-view windows of the GTK backend: building, start-up scripts, events, actions and queries
// from another thread, cookies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "backend_support.hpp"
#include "web_window.hpp"

namespace backend_test {
namespace {

using platform::WindowEvent;

// Reads the test server's own addresses as URLs; the parse result is dereferenced without a check,
// so the text must always parse.
platform::Url url(const std::string& text) { return *platform::url_from_text(text); }

// One test server serves every test in the suite, so each test uses its own window label and,
// where cookies matter, its own path.
class Windows : public ::testing::Test {
 protected:
  // Runs once for the suite. The iframe in /framed has the id 'f', which the start-up script test
  // looks up. /echo-cookie only answers; the tests read which cookies its request carried through
  // cookie_of.
  static void SetUpTestSuite() {
    server_ = new TestServer;
    server_->serve("/plain", {.body = "<html><body>plain</body></html>"});
    server_->serve("/framed", {.body = "<html><body><iframe id='f' src='/plain'></iframe></body></html>"});
    server_->serve("/echo-cookie", {.content_type = "text/plain", .body = "seen"});
  }
  // Consumes the builder and records a failed build with the builder's error message.
  platform::Window build(platform::WindowBuilder builder) {
    auto window = std::move(builder).build_window();
    EXPECT_TRUE(window) << window.error().message;
    return *window;
  }
  static TestServer* server_;
};
TestServer* Windows::server_ = nullptr;

// The hook is added just before this build and forgotten right after it, so it can record only
// this window's label.
TEST_F(Windows, BuiltWithItsSettingsAndALabelOnlyOnce) {
  auto app = backend().app();
  std::vector<std::string> built_hooks;
  const auto hook =
      backend().runtime->windows().when_built([&](const platform::Window& w) { built_hooks.push_back(w.label()); });
  auto builder = platform::new_window_builder(app, "settings", url(server_->url("/plain")));
  builder.title("Fenêtre d'essai").inner_size(640, 480).min_inner_size(400, 300).center();
  auto window = build(std::move(builder));
  backend().runtime->windows().forget(hook);
  ASSERT_TRUE(wait_loaded(window, server_->url("/plain")));

  EXPECT_EQ(built_hooks, std::vector<std::string>{"settings"});
  EXPECT_STREQ(gtk_window_get_title(gtk_window_of(window)), "Fenêtre d'essai");
  ASSERT_TRUE(spin_until([&] { return window.query_visible().value_or(false); }));
  auto inner = run_js(window, "return [innerWidth, innerHeight];");
  EXPECT_EQ(inner, json::parse("[640, 480]"));
  // The minimum inner size holds against a smaller request.
  gtk_window_resize(gtk_window_of(window), 100, 100);
  // The resize to 100x100 is answered asynchronously, so this spins until the width reaches the
  // 400 minimum; the next line checks both dimensions.
  spin_until([&] { return run_js(window, "return innerWidth;") == json(400); });
  EXPECT_EQ(run_js(window, "return [innerWidth, innerHeight];"), json::parse("[400, 300]"));
  EXPECT_TRUE(app.find_window("settings"));

  // The first window is still open, so a second build under the same label is refused with this
  // exact message.
  auto again = platform::new_window_builder(app, "settings", url(server_->url("/plain"))).build_window();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window with label `settings` already exists");

  // Once the window is closed, its label no longer finds a window.
  close_window(window);
  EXPECT_FALSE(app.find_window("settings"));
}

// Asked for more than the screen's work area, a window opens at the largest size that fits,
// centred; its minimum size still holds.
TEST_F(Windows, AWindowLargerThanItsScreenFitsTheWorkAreaCentred) {
  auto app = backend().app();
  GdkDisplay* display = gdk_display_get_default();
  // With one monitor, monitor 0's work area is the one every case is measured against.
  ASSERT_EQ(gdk_display_get_n_monitors(display), 1);
  GdkRectangle work{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &work);
  // Sizes are derived from the work area. With a 1920x1050 work area, too-large asks for 2400x1470
  // and expects 1920x1050, centred. too-tall keeps its 1000 width and is clamped to height 1050.
  // too-narrow-minimum has a 2000 minimum width, so its inner width stays 2000 and it is not
  // expected to be centred.
  const struct {
    std::string label;
    double width, height, min_width;
    int inner_width;  // -1: as wide as fits
    bool centred;
  } cases[] = {
      {"too-large", work.width + 480.0, work.height + 420.0, 400, -1, true},
      {"too-tall", 1000, work.height + 420.0, 400, 1000, true},
      {"too-narrow-minimum", work.width + 480.0, work.height + 420.0, work.width + 80.0, work.width + 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto builder = platform::new_window_builder(app, c.label, url(server_->url("/plain")));
    builder.inner_size(c.width, c.height).min_inner_size(c.min_width, 300).center();
    auto window = build(std::move(builder));
    ASSERT_TRUE(wait_loaded(window));
    // The height must always equal the work-area height. The width is compared with the work area
    // only when inner_width is -1; otherwise the inner width is checked on its own below.
    const auto fits = [&] {
      const auto size = window.query_outer_size().value_or(platform::PhysicalSize{});
      return size.height == static_cast<std::uint32_t>(work.height) &&
             (c.inner_width >= 0 || size.width == static_cast<std::uint32_t>(work.width));
    };
    EXPECT_TRUE(spin_until(fits)) << window.query_outer_size()->width << "x" << window.query_outer_size()->height;
    if (c.inner_width >= 0) {
      EXPECT_TRUE(spin_until([&] { return run_js(window, "return innerWidth;") == json(c.inner_width); }));
    }
    if (c.centred) {
      const auto size = *window.query_outer_size();
      // A centred window's left edge is work.x + (work.width - width) / 2. For example, x 0, work
      // width 1920 and window width 1000 give 460. One pixel is allowed either way for rounding.
      const auto centred = [&] {
        const auto at = *window.query_outer_position();
        return std::abs(at.x - (work.x + (work.width - static_cast<int>(size.width)) / 2)) <= 1 &&
               std::abs(at.y - (work.y + (work.height - static_cast<int>(size.height)) / 2)) <= 1;
      };
      EXPECT_TRUE(spin_until(centred)) << window.query_outer_position()->x << "," << window.query_outer_position()->y;
    }
    close_window(window);
  }
}

// The script records document.readyState when it runs. "loading" shows it ran at document start.
// An undefined __started in the iframe shows the script was injected into the top frame only.
TEST_F(Windows, StartupScriptRunsAtDocumentStartInTheTopFrameOnly) {
  auto builder = platform::new_window_builder(backend().app(), "startup", url(server_->url("/framed")));
  builder.add_page_startup_script("window.__started = document.readyState;");
  auto window = build(std::move(builder));
  ASSERT_TRUE(wait_loaded(window, server_->url("/framed")));
  // The check waits until the iframe's document is complete, so a script injected into it would
  // already have run.
  spin_until(
      [&] { return run_js(window, "return document.getElementById('f').contentDocument.readyState;") == "complete"; });
  EXPECT_EQ(run_js(window, "return window.__started;"), "loading");
  EXPECT_EQ(run_js(window, "return typeof document.getElementById('f').contentWindow.__started;"), "undefined");
  close_window(window);
}

// The first close request, sent through GTK, is cancelled by the subscriber. The second, from the
// page, is let through, so the window is destroyed.
TEST_F(Windows, CloseRequestCanBeCancelledElseTheWindowIsDestroyed) {
  auto window = build(platform::new_window_builder(backend().app(), "closing", url(server_->url("/plain"))));
  ASSERT_TRUE(wait_loaded(window));
  std::vector<WindowEvent::Kind> seen;
  bool keep_open = true;
  window.subscribe_window_events([&](const WindowEvent& event) {
    seen.push_back(event.kind);
    if (event.kind == WindowEvent::Kind::close_requested && keep_open) event.cancel_close();
  });

  gtk_window_close(gtk_window_of(window));
  // Nothing changes when the close is cancelled, so there is no condition to spin on; this waits a
  // fixed time instead.
  spin_for(200ms);
  EXPECT_TRUE(backend().app().find_window("closing"));
  EXPECT_TRUE(window.query_visible().value_or(false));

  keep_open = false;
  run_js(window, "window.close(); return 0;");  // the page's own close request goes the same way
  ASSERT_TRUE(spin_until([&] { return !backend().app().find_window("closing"); }));
  // Both the GTK close and the page's window.close() must produce one close_requested each, and
  // destroyed must be the last event.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WindowEvent::Kind::close_requested), 2);
  EXPECT_EQ(seen.back(), WindowEvent::Kind::destroyed);
  // After destruction, the query fails and show_window is refused.
  EXPECT_FALSE(window.query_visible());
  EXPECT_FALSE(window.show_window());
}

// Calls from another thread only post work and return at once. Queries from another thread block
// until the main loop answers them, so the main thread must keep spinning while it waits.
TEST_F(Windows, ActionsFromAnotherThreadArePostedInOrderAndQueriesWait) {
  auto window = build(platform::new_window_builder(backend().app(), "threads", url(server_->url("/plain"))));
  ASSERT_TRUE(wait_loaded(window));
  std::vector<WindowEvent::Kind> events;
  window.subscribe_window_events([&](const WindowEvent& event) { events.push_back(event.kind); });

  auto posted = std::async(std::launch::async, [&] {
    std::vector<bool> accepted;
    accepted.push_back(bool(window.hide_window()));
    accepted.push_back(bool(window.navigate_to(url(server_->url("/framed")))));
    accepted.push_back(bool(window.move_window({120, 90})));
    accepted.push_back(bool(window.show_window()));
    accepted.push_back(bool(window.navigate_to(url(server_->url("/plain?last")))));
    return accepted;
  });
  // Spinning, rather than a plain blocking wait, lets the main loop run the posted work while the
  // worker thread finishes.
  ASSERT_TRUE(spin_until([&] { return posted.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(posted.get(), std::vector<bool>(5, true));
  // The load of /plain?last was posted last, so seeing it finish shows the earlier navigation did
  // not land after it.
  ASSERT_TRUE(wait_loaded(window, server_->url("/plain?last")));

  auto queries = std::async(std::launch::async, [&] {
    // Each fallback is the opposite of the expected answer (visible false, minimized true, scale
    // 0, x -1), so a failed query fails its expectation.
    return json{{"visible", window.query_visible().value_or(false)},
                {"minimized", window.query_minimized().value_or(true)},
                {"scale", window.query_scale_factor().value_or(0)},
                {"x", window.query_outer_position().value_or(platform::PhysicalPosition{-1, -1}).x},
                {"width", window.query_outer_size().value_or(platform::PhysicalSize{}).width}};
  });
  ASSERT_TRUE(spin_until([&] { return queries.wait_for(0s) == std::future_status::ready; }));
  const json answers = queries.get();
  EXPECT_EQ(answers["visible"], true);
  EXPECT_EQ(answers["minimized"], false);
  EXPECT_EQ(answers["scale"], 1.0);
  EXPECT_GE(answers["width"].get<int>(), 200);
  // The move to x 120 was posted and is applied asynchronously, so the test spins until the
  // position shows it.
  EXPECT_TRUE(spin_until([&] { return window.query_outer_position()->x == 120; }));
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::Kind::moved), events.end());

  // Focus and minimise through the window manager.
  ASSERT_TRUE(window.focus_window());
  EXPECT_TRUE(spin_until([&] { return window.query_focused().value_or(false); }));
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::Kind::focus_gained), events.end());
  // The window is minimised straight through GTK, then restored through the window's own call.
  gtk_window_iconify(gtk_window_of(window));
  EXPECT_TRUE(spin_until([&] { return window.query_minimized().value_or(false); }));
  ASSERT_TRUE(window.unminimize_window());
  EXPECT_TRUE(spin_until([&] { return !window.query_minimized().value_or(true); }));
  close_window(window);
}

TEST_F(Windows, AHiddenWindowComesBackWhereItWas) {
  auto builder = platform::new_window_builder(backend().app(), "hidden-place", url(server_->url("/plain")));
  builder.inner_size(500, 400).center();
  auto window = build(std::move(builder));
  ASSERT_TRUE(wait_loaded(window));
  // Moved as the user would, through the window system rather than GTK.
  const auto centred = *window.query_outer_position();
  // The point 230,170 differs from the centred position, and the spin confirms the window system
  // applied the move before it is recorded as the place to return to.
  gdk_window_move(gtk_widget_get_window(GTK_WIDGET(gtk_window_of(window))), 230, 170);
  ASSERT_TRUE(spin_until([&] { return window.query_outer_position()->x != centred.x; }));
  const auto before = *window.query_outer_position();
  // Each pass hides the window and brings it back with one member function: first show_window,
  // then focus_window.
  for (auto bring_back : {&platform::Window::show_window, &platform::Window::focus_window}) {
    ASSERT_TRUE(window.hide_window());
    ASSERT_TRUE(spin_until([&] { return !window.query_visible().value_or(true); }));
    ASSERT_TRUE((window.*bring_back)());
    ASSERT_TRUE(spin_until([&] { return window.query_visible().value_or(false); }));
    // The window manager places it once it is mapped.
    EXPECT_TRUE(spin_until([&] {
      const auto after = *window.query_outer_position();
      // The pass succeeds only when both x and y match the position recorded before hiding.
      return std::pair(after.x, after.y) == std::pair(before.x, before.y);
    })) << window.query_outer_position()->x
        << "," << window.query_outer_position()->y;
  }
  close_window(window);
}

// Parses the cookie text against the page's URL. On failure it records the message and returns a
// default record.
platform::CookieRecord cookie(const std::string& text, const std::string& page) {
  auto record = platform::parse_cookie_text(text, url(page));
  EXPECT_TRUE(record) << record.error().message;
  return record.value_or(platform::CookieRecord{});
}

// Storing the cookie and navigating are both posted from another thread; the cookie must be in the
// store before the posted load sends its request.
TEST_F(Windows, CookieStoredFromAnotherThreadIsSentWithTheNextPostedLoad) {
  auto window = build(platform::new_window_builder(backend().app(), "cookies", url(server_->url("/plain"))));
  ASSERT_TRUE(wait_loaded(window));
  auto posted = std::async(std::launch::async, [&] {
    bool stored = bool(window.set_web_cookie(
        cookie("verifier=abc123; Path=/; Max-Age=600; HttpOnly; SameSite=Lax", server_->url("/"))));
    bool loaded = bool(window.navigate_to(url(server_->url("/echo-cookie"))));
    return stored && loaded;
  });
  ASSERT_TRUE(spin_until([&] { return posted.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(posted.get());
  ASSERT_TRUE(wait_loaded(window, server_->url("/echo-cookie")));
  // Only the verifier pair arrives; the attributes are not sent back.
  EXPECT_EQ(server_->cookie_of("/echo-cookie"), "verifier=abc123");

  // On the main thread the store is asked for at once, and the window's next work waits for it;
  // a Domain that is not the page's is refused by the reading of the text.
  ASSERT_TRUE(window.set_web_cookie(cookie("second=2; Path=/", server_->url("/"))));
  // The Domain example.com does not match the test server's host, so reading the text already
  // fails and nothing is stored.
  EXPECT_FALSE(platform::parse_cookie_text("evil=1; Domain=example.com", url(server_->url("/"))));
  ASSERT_TRUE(window.navigate_to(url(server_->url("/echo-cookie"))));
  // The same page again: its second request is the one that counts.
  EXPECT_TRUE(spin_until([&] { return server_->cookie_of("/echo-cookie") == "verifier=abc123; second=2"; }))
      << server_->cookie_of("/echo-cookie");
  close_window(window);
}

// The engine's network processes, which keep the cookie store: this process's children of that
// name. Stopped, they hold the store's answer back; started again when this goes.
class StoppedCookieStore {
 public:
  // Scans /proc. Entries without a readable stat, or without ") " in it, are skipped.
  StoppedCookieStore() {
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      // The name is bounded by the last ") ", so a name containing ") " does not shift the state
      // and parent fields.
      if (!std::getline(stat, line) || line.find(") ") == std::string::npos) continue;
      // "pid (comm) state ppid ...": the name may hold blanks, the rest does not.
      std::istringstream rest(line.substr(line.rfind(") ") + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      // Linux truncates a process name to 15 characters, so the prefix test below still matches a
      // longer engine process name.
      const std::string name = line.substr(line.find('(') + 1, line.rfind(") ") - line.find('(') - 1);
      if (ppid != parent || !name.starts_with("WebKitNetwork")) continue;
      // Only entries whose parent is this process get here. Links such as self describe this
      // process, whose parent is not itself, so the name parsed here is numeric.
      const pid_t pid = std::stoi(entry.path().filename().string());
      // Only processes that were actually stopped are recorded, and the destructor resumes only
      // those.
      if (::kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
    }
  }
  ~StoppedCookieStore() {
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
  }
  // Copying is disabled so that each stopped process is resumed once.
  StoppedCookieStore(const StoppedCookieStore&) = delete;
  StoppedCookieStore& operator=(const StoppedCookieStore&) = delete;
  bool stopped_any() const { return !stopped_.empty(); }

 private:
  std::vector<pid_t> stopped_;
};

TEST_F(Windows, WorkPostedAfterACookieWaitsForTheStoreToAnswer) {
  // Cookies of a path of its own, which no other test's request carries.
  server_->serve("/cookie-wait/echo", {.content_type = "text/plain", .body = "seen"});
  auto window = build(platform::new_window_builder(backend().app(), "cookie-wait", url(server_->url("/plain"))));
  ASSERT_TRUE(wait_loaded(window));
  // The hide below is detected through GTK visibility, so the window must first be visible.
  ASSERT_TRUE(spin_until([&] { return window.query_visible().value_or(false); }));
  {
    // A store that does not answer: the window's next work waits for the store's time limit.
    const StoppedCookieStore stopped;
    // Without a stopped network process, the store would answer and the timing below would prove
    // nothing.
    ASSERT_TRUE(stopped.stopped_any()) << "no network process of the engine found";
    // The clock starts before the cookie is posted, so the elapsed time includes the whole wait on
    // the store.
    const auto asked_at = std::chrono::steady_clock::now();
    auto posted = std::async(std::launch::async, [&] {
      return bool(window.set_web_cookie(cookie("held=1; Path=/cookie-wait", server_->url("/")))) &&
             bool(window.hide_window());
    });
    ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(gtk_window_of(window))); }));
    const auto hidden_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(posted.get());
    // The hide was posted after the cookie, so it can land only after the store's time limit has
    // passed.
    EXPECT_GE(hidden_at - asked_at, platform::gtk::COOKIE_STORE_LIMIT);
  }
  // A store that answers: the work goes on with the answer, the cookie stored before it.
  ASSERT_TRUE(window.show_window());
  auto posted = std::async(std::launch::async, [&] {
    return bool(window.set_web_cookie(cookie("answered=1; Path=/cookie-wait", server_->url("/")))) &&
           bool(window.navigate_to(url(server_->url("/cookie-wait/echo"))));
  });
  ASSERT_TRUE(spin_until([&] { return posted.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(posted.get());
  ASSERT_TRUE(wait_loaded(window, server_->url("/cookie-wait/echo")));
  // The cookie held=1 may also reach the store once it resumes, so this checks only that
  // answered=1 is present.
  EXPECT_NE(server_->cookie_of("/cookie-wait/echo").find("answered=1"), std::string::npos)
      << server_->cookie_of("/cookie-wait/echo");
  close_window(window);
}

}  // namespace
}  // namespace backend_test
