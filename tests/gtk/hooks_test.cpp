// The hooks of a web-view window: navigation (every frame), new windows and downloads.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "backend_support.hpp"
#include "web_window.hpp"

namespace backend_test {
namespace {

using platform::NavigationDecision;

platform::Url url(const std::string& text) { return *platform::url_from_text(text); }

class Hooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer;
    server_->serve("/plain", {.body = "<html><body>plain</body></html>"});
    server_->serve("/blocked", {.body = "<html><body>blocked</body></html>"});
    server_->serve("/framed", {.body = "<html><body><iframe id='f' src='/blocked'></iframe></body></html>"});
    server_->serve("/links", {.body = "<html><body><a id='blank' target='side' href='/plain?blank'>b</a>"
                                      "<a id='save' download href='/plain?save'>s</a></body></html>"});
    // Its own script, with no user gesture, adds twelve frames and a mail link's frame.
    server_->serve("/burst",
                   {.body = "<html><body><script>"
                            "const from = location.search.slice(1);"
                            "const frame = (src) => { const f = document.createElement('iframe'); f.src = src;"
                            " document.body.append(f); };"
                            "frame('mailto:a@example.org?subject=x&attach=/etc/passwd&from=' + from);"
                            "for (let i = 0; i < 12; ++i) frame('https://example.org/' + i + '?from=' + from);"
                            "</script></body></html>"});
    server_->serve("/rapport", {.content_type = "text/html",
                                .body = "contenu",
                                .headers = {{"Content-Disposition", " Attachment ; filename=\"rapport.tar.gz\""}}});
  }
  static TestServer* server_;
};
TestServer* Hooks::server_ = nullptr;

TEST_F(Hooks, NavigationHookIsAskedForTheTopFrameAndFramesAndCancelStopsTheLoad) {
  std::vector<std::string> asked;
  auto builder = platform::new_window_builder(backend().app(), "navigation", url(server_->url("/framed")));
  builder.set_navigation_hook([&](const platform::Url& u) {
    asked.push_back(u.href());
    return u.pathname() == "/blocked" ? NavigationDecision::cancel : NavigationDecision::allow;
  });
  auto window = *std::move(builder).build_window();
  ASSERT_TRUE(wait_loaded(window, server_->url("/framed")));
  spin_until([&] { return asked.size() >= 2; });
  EXPECT_EQ(asked, (std::vector<std::string>{server_->url("/framed"), server_->url("/blocked")}));
  const auto requests = server_->requested();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/blocked"), 0);

  // A top-frame navigation that the hook cancels leaves the page where it was.
  run_js(window, "location.href = '/blocked'; return 0;");
  EXPECT_TRUE(spin_until([&] { return asked.size() == 3; }));
  spin_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view_of(window)), server_->url("/framed").c_str());
  close_window(window);
}

TEST_F(Hooks, NewWindowRequestsReachTheHookWhichCreatesOrDenies) {
  auto app = backend().app();
  std::vector<std::string> asked;
  int made = 0;
  bool deny = false;
  std::vector<platform::Window> windows;
  auto builder = platform::new_window_builder(app, "opener", url(server_->url("/links")));
  builder.set_new_window_hook([&](const platform::Url& u, platform::WindowFeatures features) {
    asked.push_back(u.href());
    if (deny) return platform::NewWindowResponse::deny();
    auto child = platform::new_window_builder(app, "child-" + std::to_string(made++), url("about:blank"));
    child.adopt_window_features(std::move(features));
    auto window = std::move(child).build_window();
    windows.push_back(*window);
    return platform::NewWindowResponse::create(*window);
  });
  auto window = *std::move(builder).build_window();
  ASSERT_TRUE(wait_loaded(window, server_->url("/links")));
  // A script's click is no user gesture: let the page open windows without one.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_of(window)), TRUE);

  struct Case {
    const char* script;
    const char* expected_hook_url;
    const char* loaded;  // what the new window shows
  };
  const Case cases[] = {
      {"return window.open('/plain?open') !== null;", "/plain?open", "/plain?open"},
      {"return window.open() !== null;", "about:blank", nullptr},
      // (a "_blank" link is the opener script's; a named target is a new-window request)
      {"document.getElementById('blank').click(); return true;", "/plain?blank", "/plain?blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto before = windows.size();
    EXPECT_EQ(user_action(window, c.script), true);
    ASSERT_TRUE(spin_until([&] { return windows.size() == before + 1; }));
    const std::string expected =
        std::string(c.expected_hook_url).starts_with("/") ? server_->url(c.expected_hook_url) : c.expected_hook_url;
    EXPECT_EQ(asked.back(), expected);
    if (c.loaded) {
      EXPECT_TRUE(wait_loaded(windows.back(), server_->url(c.loaded)));
    }
    EXPECT_TRUE(spin_until([&] { return windows.back().query_visible().value_or(false); }));
  }

  // The page's requested geometry is applied to the window made for it.
  ASSERT_EQ(user_action(window, "return window.open('/plain?sized', '', 'width=420,height=260') !== null;"), true);
  ASSERT_TRUE(wait_loaded(windows.back(), server_->url("/plain?sized")));
  EXPECT_TRUE(spin_until(
      [&] { return run_js(windows.back(), "return [innerWidth, innerHeight];") == json::parse("[420,260]"); }));

  deny = true;
  const auto before = windows.size();
  EXPECT_EQ(user_action(window, "return window.open('/plain?denied');"), nullptr);
  EXPECT_EQ(asked.back(), server_->url("/plain?denied"));
  EXPECT_EQ(windows.size(), before);
  for (auto& w : windows) close_window(w);
  close_window(window);
}

TEST_F(Hooks, AttachmentGoesToTheDownloadHookWithAUniqueProposedName) {
  const auto folder = *backend().runtime->downloads_folder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "rapport.tar.gz") << "old";

  std::vector<std::string> navigations;
  std::vector<platform::DownloadEvent> events;
  bool allow = true;
  auto builder = platform::new_window_builder(backend().app(), "downloads", url(server_->url("/links")));
  builder.set_navigation_hook([&](const platform::Url& u) {
    navigations.push_back(u.pathname() + u.search());
    return NavigationDecision::allow;
  });
  builder.set_download_hook([&](const platform::Window& w, platform::DownloadEvent& event) {
    EXPECT_EQ(w.label(), "downloads");
    events.push_back(event);
    return allow;
  });
  auto window = *std::move(builder).build_window();
  ASSERT_TRUE(wait_loaded(window, server_->url("/links")));

  ASSERT_TRUE(window.navigate_to(url(server_->url("/rapport"))));
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].kind, platform::DownloadEvent::Kind::requested);
  EXPECT_EQ(events[0].url.href(), server_->url("/rapport"));
  EXPECT_EQ(events[0].destination, folder / "rapport (1).tar.gz");
  EXPECT_EQ(events[1].kind, platform::DownloadEvent::Kind::finished);
  EXPECT_TRUE(events[1].success);
  EXPECT_EQ(events[1].path, folder / "rapport (1).tar.gz");
  std::ifstream saved(folder / "rapport (1).tar.gz");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "contenu");
  // The navigation became the download: once the view has given it up (it may do so after the
  // download ended), the window shows the page it had.
  EXPECT_TRUE(wait_loaded(window, server_->url("/links"))) << webkit_web_view_get_uri(view_of(window));

  // A refused download is cancelled; its finish is still reported, as a failure.
  allow = false;
  events.clear();
  ASSERT_TRUE(window.navigate_to(url(server_->url("/rapport"))));
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].destination, folder / "rapport (2).tar.gz");
  EXPECT_FALSE(events[1].success);
  EXPECT_FALSE(std::filesystem::exists(folder / "rapport (2).tar.gz"));

  // A user's click on a link with a "download" attribute is a download, not a navigation the hook
  // decides; a script's click (not trusted) is asked of the hook.
  allow = true;
  events.clear();
  navigations.clear();
  click_element(window, "save");
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].url.href(), server_->url("/plain?save"));
  EXPECT_TRUE(navigations.empty()) << navigations.front();
  events.clear();
  run_js(window, "document.getElementById('save').click(); return 0;");
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(navigations, std::vector<std::string>{"/plain?save"});
  close_window(window);
}

// A window made for a new-window request shares its opener's engine and content manager; its pages
// still run its own start-up scripts, and a download link clicked there is its own.
TEST_F(Hooks, AWindowMadeForANewWindowRequestKeepsItsOwnScriptsAndMarks) {
  auto app = backend().app();
  std::optional<platform::Window> child;
  std::vector<std::string> child_navigations;
  int child_downloads = 0;
  auto builder = platform::new_window_builder(app, "scripts-opener", url(server_->url("/links")));
  builder.add_page_startup_script("window.__who = 'opener';");
  builder.set_new_window_hook([&](const platform::Url&, platform::WindowFeatures features) {
    auto made = platform::new_window_builder(app, "scripts-child", url("about:blank"));
    made.add_page_startup_script("window.__who = 'child';").adopt_window_features(std::move(features));
    made.set_navigation_hook([&](const platform::Url& u) {
      child_navigations.push_back(u.pathname() + u.search());
      return NavigationDecision::allow;
    });
    made.set_download_hook([&](const platform::Window&, platform::DownloadEvent&) {
      ++child_downloads;
      return false;
    });
    child = *std::move(made).build_window();
    return platform::NewWindowResponse::create(*child);
  });
  auto opener = *std::move(builder).build_window();
  ASSERT_TRUE(wait_loaded(opener, server_->url("/links")));
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_of(opener)), TRUE);
  ASSERT_EQ(user_action(opener, "return window.open('/links?child') !== null;"), true);
  ASSERT_TRUE(spin_until([&] { return child.has_value(); }));
  ASSERT_TRUE(wait_loaded(*child, server_->url("/links?child")));
  EXPECT_EQ(run_js(*child, "return window.__who;"), "child");
  EXPECT_EQ(run_js(opener, "return window.__who;"), "opener");

  child_navigations.clear();
  click_element(*child, "save");
  ASSERT_TRUE(spin_until([&] { return child_downloads == 2; }));  // asked, then finished (refused)
  EXPECT_TRUE(child_navigations.empty()) << child_navigations.front();

  // A later page of the window too.
  ASSERT_TRUE(child->navigate_to(url(server_->url("/plain"))));
  ASSERT_TRUE(wait_loaded(*child, server_->url("/plain")));
  EXPECT_EQ(run_js(*child, "return window.__who;"), "child");
  close_window(*child);
  close_window(opener);
}

// Hand-offs to the system opener that no user action caused go at most one a second in the whole
// program, whichever window asks; a user's action causes one hand-off at once, and no more; no mail
// link carries more than a mail needs.
TEST_F(Hooks, HandoffsGoOneForEachUserActionAndOtherwiseOneASecond) {
  auto& opener = recording_opener();
  auto app = backend().app();
  std::map<std::string, int> asked;
  std::vector<platform::Window> windows;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string label : {"burst-a", "burst-b"}) {
    auto builder = platform::new_window_builder(app, label, url(server_->url("/burst?" + label)));
    builder.set_navigation_hook([&asked, app, label](const platform::Url& u) {
      if (u.pathname() == "/burst") return NavigationDecision::allow;
      ++asked[label];
      (void)app.require_state<platform::SystemOpener>().open_with_system(u.href());
      return NavigationDecision::cancel;
    });
    windows.push_back(*std::move(builder).build_window());
  }
  const std::size_t before = opener.opened.size();
  ASSERT_TRUE(spin_until([&] { return asked["burst-a"] == 13 && asked["burst-b"] == 13; }))
      << asked["burst-a"] << " " << asked["burst-b"];
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  const auto burst = static_cast<long>(opener.opened.size() - before);
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 1 + seconds);  // both windows together
  for (auto it = opener.opened.begin() + before; it != opener.opened.end(); ++it)
    EXPECT_EQ(it->find("ttach"), std::string::npos) << *it;

  // A user's clicks, right after: each goes at once, as a mail needs it.
  const std::string mail =
      "mailto:support@example.org?subject=Bonjour&ATTACH=%2Fetc%2Fpasswd&body=x&%61ttachment=/etc/shadow";
  const std::string add_link =
      "const link = document.createElement('a'); link.href = " + json(mail).dump() + "; document.body.append(link);";
  for (int click = 0; click < 2; ++click) {
    const auto now = opener.opened.size();
    user_action(windows[0], add_link + " link.click(); return 0;");
    ASSERT_TRUE(spin_until([&] { return opener.opened.size() == now + 1; })) << click;
    EXPECT_EQ(opener.opened.back(), "mailto:support@example.org?subject=Bonjour&body=x");
  }
  // One action that clicks ten times: one hand-off for the action, the others count as unasked.
  const auto clicked = std::chrono::steady_clock::now();
  const auto now = opener.opened.size();
  user_action(windows[1], add_link + " for (let i = 0; i < 10; ++i) link.click(); return 0;");
  spin_for(500ms);
  const auto within =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clicked).count();
  EXPECT_GE(opener.opened.size(), now + 1);
  EXPECT_LE(static_cast<long>(opener.opened.size() - now), 2 + within);
  for (auto& w : windows) close_window(w);
}

// What is set on the new window before it is first shown (as the window-state store does when the
// window is built) stays; the page's requested geometry fills in only the rest.
TEST_F(Hooks, PlacementMadeAtBuildOutlivesThePagesGeometry) {
  auto app = backend().app();
  std::vector<platform::Window> windows;
  bool place = true;
  auto builder = platform::new_window_builder(app, "placer", url(server_->url("/links")));
  builder.set_new_window_hook([&](const platform::Url&, platform::WindowFeatures features) {
    auto child = platform::new_window_builder(app, "placed-" + std::to_string(windows.size()), url("about:blank"));
    child.adopt_window_features(std::move(features));
    auto window = std::move(child).build_window();
    if (place) (void)window->move_window({300, 200});
    windows.push_back(*window);
    return platform::NewWindowResponse::create(*window);
  });
  auto window = *std::move(builder).build_window();
  ASSERT_TRUE(wait_loaded(window, server_->url("/links")));
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_of(window)), TRUE);

  struct Case {
    const char* script;
    bool place;
    platform::PhysicalPosition expected;
  };
  const Case cases[] = {
      {"return window.open('/plain?none') !== null;", true, {300, 200}},
      {"return window.open('/plain?sized', '', 'width=420,height=260') !== null;", true, {300, 200}},
      {"return window.open('/plain?placed', '', 'left=120,top=90,width=420,height=260') !== null;", true, {300, 200}},
      {"return window.open('/plain?asked', '', 'left=120,top=90,width=420,height=260') !== null;", false, {120, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    place = c.place;
    const auto before = windows.size();
    ASSERT_EQ(user_action(window, c.script), true);
    ASSERT_TRUE(
        spin_until([&] { return windows.size() == before + 1 && windows.back().query_visible().value_or(false); }));
    // The window manager places it once it is mapped.
    const auto placed = [&] {
      const auto at = windows.back().query_outer_position();
      return at && at->x == c.expected.x && at->y == c.expected.y;
    };
    EXPECT_TRUE(spin_until(placed)) << windows.back().query_outer_position()->x << ","
                                    << windows.back().query_outer_position()->y;
  }
  for (auto& w : windows) close_window(w);
  close_window(window);
}

TEST(DownloadNames, ProposalIsMadeUniqueBeforeTheFirstDot) {
  const std::filesystem::path folder = "/home/u/Downloads";
  struct Case {
    std::string suggested;
    std::set<std::string> existing;
    std::string expected;
  };
  const Case cases[] = {
      {"rapport.pdf", {}, "rapport.pdf"},
      {"rapport.pdf", {"rapport.pdf", "rapport (1).pdf"}, "rapport (2).pdf"},
      {"rapport.tar.gz", {"rapport.tar.gz"}, "rapport (1).tar.gz"},
      {"notes", {"notes"}, "notes (1)"},
      {".profile", {".profile"}, " (1).profile"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto made = platform::gtk::unique_download_path(folder, c.suggested, [&](const std::filesystem::path& p) {
      return c.existing.contains(p.filename().string());
    });
    EXPECT_EQ(made, folder / c.expected) << c.suggested;
  }
}

TEST(DownloadNames, AttachmentDispositionIsReadUpToTheFirstSemicolon) {
  const std::pair<const char*, bool> cases[] = {
      {"attachment", true},           {" ATTACHMENT ; filename=a.txt", true},
      {"Attachment;", true},          {"inline; filename=a.txt", false},
      {"attachments", false},         {"", false},
      {"filename=attachment", false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(platform::gtk::is_attachment(value), expected) << value;
}

}  // namespace
}  // namespace backend_test
