// Who may call what: the admission of each kind of page call, by window and page.
#include "support.hpp"

namespace access_test {
namespace {

const char* const DASHBOARD = "https://app.tevrin.fr/dashboard?source=desktop";

TEST_F(App, EachCallerIsAdmittedByWindowAndPage) {
  open("main", "index.html");
  open("update-pill", "update-pill.html?version=1.4.0");
  open("page-0", "about:blank");
  open("page-1", "https://app.tevrin.fr/messages");
  open("Main", "index.html");
  const struct {
    const char* window;
    const char* name;
    json args;
    std::string answer;
    bool reaches_dispatcher;
  } cases[] = {
      // The start page: its own command, and the platform's commands of its capability.
      {"main", "open_app", {}, "value null", true},
      {"main", "plugin:window|title", {}, "value \"main\"", false},
      {"main", "plugin:opener|open_url", {{"url", "https://example.org/"}}, "value null", false},
      // A program command that the dispatcher refuses itself, and one it does not know.
      {"main", "get_pending_update", {}, "error: Command get_pending_update not found", true},
      {"main", "no_such_command", {}, "error: Command no_such_command not found", true},
      {"main", "Open_App", {}, "error: Command Open_App not found", true},
      // Outside the default sets, in both windows; unknown components and commands.
      {"main", "plugin:window|set_title", {{"title", "x"}}, refused("plugin:window|set_title"), false},
      {"update-pill", "plugin:window|set_title", {{"title", "x"}}, refused("plugin:window|set_title"), false},
      {"main", "plugin:webview|print", {}, refused("plugin:webview|print"), false},
      {"update-pill", "plugin:updater|check", {}, refused("plugin:updater|check"), false},
      {"main", "plugin:nothing|at_all", {}, refused("plugin:nothing|at_all"), false},
      {"main", "plugin:window|is_visible|x", {}, refused("plugin:window|is_visible|x"), false},
      {"main", "plugin:window", {}, refused("plugin:window"), false},
      // The pill page: the core set, not the opener.
      {"update-pill", "plugin:window|is_visible", {}, "value true", false},
      {"update-pill",
       "plugin:opener|open_url",
       {{"url", "https://example.org/"}},
       refused("plugin:opener|open_url"),
       false},
      {"update-pill", "open_app", {}, "value null", true},
      // Page windows: never local, no pattern for their labels.
      {"page-0", "open_app", {}, refused("open_app"), false},
      {"page-0", "plugin:window|title", {}, refused("plugin:window|title"), false},
      {"page-1", "open_app", {}, refused("open_app"), false},
      {"page-1", "plugin:event|emit", {{"event", "x"}}, refused("plugin:event|emit"), false},
      // A label that differs only in letter case is given nothing of the table.
      {"Main", "plugin:window|title", {}, refused("plugin:window|title"), false},
      {"Main", "plugin:opener|open_url", {{"url", "https://example.org/"}}, refused("plugin:opener|open_url"), false},
  };
  for (const auto& c : cases) {
    reached.clear();
    EXPECT_EQ(call(c.window, c.name, c.args), c.answer) << c.window << " " << c.name;
    EXPECT_EQ(!reached.empty(), c.reaches_dispatcher) << c.window << " " << c.name;
  }
  EXPECT_EQ(runtime->opened_urls, std::vector<std::string>{"https://example.org/"});
}

// The program's own commands are answered only in the window that the calling page belongs to:
// the start page in "main", the pill page in "update-pill".
TEST_F(App, AnEmbeddedPageIsAnsweredOnlyInItsOwnWindow) {
  open("main", "update-pill.html?version=1.4.0");
  open("update-pill", "index.html");
  open("page-0", "index.html");
  open("Main", "index.html");
  open("page-1", "app://localhost/nowhere");  // an unknown path is served the start page
  for (const char* window : {"main", "update-pill", "page-0", "Main", "page-1"}) {
    reached.clear();
    EXPECT_EQ(call(window, "open_app"), refused("open_app")) << window;
    EXPECT_TRUE(reached.empty()) << window;
  }
  // The platform's commands still follow the capability table alone.
  EXPECT_EQ(call("main", "plugin:window|title"), "value \"main\"");
}

// A denial wins over an allowance for the same command and window, also when another capability
// gave the allowance. The compiled-in capabilities deny nothing: this table is the test's own.
TEST(Admission, ADenialBeatsAnAllowanceFromTheSameOrAnotherCapability) {
  const auto entry = [](const char* window) {
    return platform::CommandEntry{.windows = {*platform::GlobPattern::parse(window)}};
  };
  platform::CapabilityTable table;
  // A capability for "main" allows three commands and denies one of them.
  for (const char* key : {"plugin:app|version", "plugin:window|title", "plugin:app|name"})
    table.allowed[key].push_back(entry("main"));
  table.denied["plugin:app|version"].push_back(entry("main"));
  // Another, for every window, denies one that the first allows; a third allows "name" again.
  table.denied["plugin:window|title"].push_back(entry("*"));
  table.allowed["plugin:app|name"].push_back(entry("main"));
  auto context = tevrin::make_app_context({});
  context.authority = platform::Authority({}, std::move(table));
  auto runtime = platform::inmem::start(platform::AppBuilder{}, std::move(context));
  auto built =
      platform::new_window_builder(runtime->handle(), "main", platform::EmbeddedPage{"index.html"}).build_window();
  ASSERT_TRUE(built);

  const auto answer = [&](const std::string& name) { return text_of(runtime->invoke("main", name, json::object())); };
  EXPECT_EQ(answer("plugin:app|version"), refused("plugin:app|version"));
  EXPECT_EQ(answer("plugin:window|title"), refused("plugin:window|title"));
  EXPECT_EQ(answer("plugin:app|name"), "value \"Tevrin\"");
}

TEST_F(App, TheDashboardInTheMainWindowReachesNothing) {
  auto main = open("main", "index.html");
  ASSERT_EQ(main->page_navigates(*platform::url_from_text(DASHBOARD)), platform::NavigationDecision::allow);
  for (const char* name :
       {"open_app", "plugin:window|is_visible", "plugin:opener|open_url", "plugin:app|version", "get_pending_update"})
    EXPECT_EQ(call("main", name, {{"url", "https://example.org/"}}), refused(name)) << name;
  EXPECT_TRUE(reached.empty());
  EXPECT_TRUE(runtime->opened_urls.empty());
}

TEST_F(App, PagesOnOtherSchemesOfThePlatformAreLocalOthersRemote) {
  auto main = open("main", "index.html");
  const struct {
    const char* page;
    bool local;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"app://other/index.html", true},  // the platform serves its pages whatever the host
      {"APP://localhost/index.html", true},
      {"https://app.tevrin.fr/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>app://localhost</p>", false},
      {"blob:app://localhost/0b6e", false},
      {"https://app.tevrin.fr/app://localhost/index.html", false},
      {"https://app://localhost@evil.example/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    main->location = c.page;
    EXPECT_EQ(call("main", "plugin:window|title"), c.local ? "value \"main\"" : refused("plugin:window|title"))
        << c.page;
  }
}

TEST(CallingPage, LocalOnlyWhenBothTheViewAndTheCallingDocumentAreEmbedded) {
  const struct {
    const char* view;
    const char* document;
    bool local;
  } cases[] = {
      {"app://localhost/index.html", "app://localhost/index.html", true},
      {"app://localhost/index.html", "app://localhost/index.html#x", true},
      // A remote page still running while the view already shows the embedded one.
      {"app://localhost/index.html", "https://app.tevrin.fr/dashboard?source=desktop", false},
      {"app://localhost/index.html", "", false},
      // The other way round: the view decides.
      {"https://app.tevrin.fr/dashboard?source=desktop", "app://localhost/index.html", false},
      {"", "app://localhost/index.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::call_origin(platform::calling_page_url(c.view, c.document)).local, c.local)
        << c.view << " / " << c.document;
}

TEST_F(App, ACallWithoutThisRunsKeyIsDroppedUnanswered) {
  open("main", "index.html");
  auto key = platform::invoke_key(*runtime);
  ASSERT_TRUE(key);
  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>(), std::optional<std::string>("guess"), std::optional<std::string>(""),
        std::optional<std::string>(*key + "0")}) {
    auto answer = runtime->invoke(platform::PageCall{.window = "main",
                                                     .webview = "main",
                                                     .page_url = "app://localhost/index.html",
                                                     .key = wrong,
                                                     .name = "open_app"});
    EXPECT_EQ(text_of(std::move(answer)), "no answer") << wrong.value_or("(none)");
  }
  EXPECT_TRUE(reached.empty());
  EXPECT_EQ(call("main", "open_app"), "value null");  // with the key
}

}  // namespace
}  // namespace access_test
