// The hooks of a web-view window: navigation (every frame), new windows and downloads.
#include <gtest/gtest.h>

#include <fstream>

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
    EXPECT_EQ(run_js(window, c.script), true);
    ASSERT_TRUE(spin_until([&] { return windows.size() == before + 1; }));
    const std::string expected = std::string(c.expected_hook_url).starts_with("/") ? server_->url(c.expected_hook_url)
                                                                                 : c.expected_hook_url;
    EXPECT_EQ(asked.back(), expected);
    if (c.loaded) {
      EXPECT_TRUE(wait_loaded(windows.back(), server_->url(c.loaded)));
    }
    EXPECT_TRUE(spin_until([&] { return windows.back().query_visible().value_or(false); }));
  }

  // The page's requested geometry is applied to the window made for it.
  ASSERT_EQ(run_js(window, "return window.open('/plain?sized', '', 'width=420,height=260') !== null;"), true);
  ASSERT_TRUE(wait_loaded(windows.back(), server_->url("/plain?sized")));
  EXPECT_TRUE(spin_until([&] { return run_js(windows.back(), "return [innerWidth, innerHeight];") == json::parse("[420,260]"); }));

  deny = true;
  const auto before = windows.size();
  EXPECT_EQ(run_js(window, "return window.open('/plain?denied');"), nullptr);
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
  EXPECT_STREQ(webkit_web_view_get_uri(view_of(window)), server_->url("/links").c_str());

  // A refused download is cancelled; its finish is still reported, as a failure.
  allow = false;
  events.clear();
  ASSERT_TRUE(window.navigate_to(url(server_->url("/rapport"))));
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].destination, folder / "rapport (2).tar.gz");
  EXPECT_FALSE(events[1].success);
  EXPECT_FALSE(std::filesystem::exists(folder / "rapport (2).tar.gz"));

  // A link with a "download" attribute is a download, not a navigation the hook decides.
  allow = true;
  events.clear();
  navigations.clear();
  run_js(window, "document.getElementById('save').click(); return 0;");
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].url.href(), server_->url("/plain?save"));
  EXPECT_TRUE(navigations.empty()) << navigations.front();
  close_window(window);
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
    ASSERT_EQ(run_js(window, c.script), true);
    ASSERT_TRUE(spin_until([&] { return windows.size() == before + 1 && windows.back().query_visible().value_or(false); }));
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
      {"attachment", true},          {" ATTACHMENT ; filename=a.txt", true}, {"Attachment;", true},
      {"inline; filename=a.txt", false}, {"attachments", false},          {"", false},
      {"filename=attachment", false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(platform::gtk::is_attachment(value), expected) << value;
}

}  // namespace
}  // namespace backend_test
