// The shell's page-window and download rules on the real engine: a window built through
// with_policy on a loopback origin, pages that open windows and send attachments, and the
// desktop's own download folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "backend_support.hpp"
#include "page_windows.hpp"
#include "url_rules.hpp"
#include "web_window.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;

// A French desktop's download folder. GLib reads the user folders once per process, so the file
// is written before any test runs.
class FrenchDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ofstream(fs::path(g_get_user_config_dir()) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n";
  }
};
[[maybe_unused]] const auto* const FRENCH_DESKTOP = ::testing::AddGlobalTestEnvironment(new FrenchDesktop);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `folder`, as paths relative to it.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code error;
  // The engine's files come and go while it saves: every step takes an error code.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file(error)) found.insert(it->path().lexically_relative(folder).string());
  return found;
}

class ShellRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer;
    server_->serve("/plain", {.body = "<html><body>plain</body></html>"});
    const auto attachment = [](std::string disposition) {
      return Response{
          .content_type = "application/pdf", .body = "contenu", .headers = {{"Content-Disposition", disposition}}};
    };
    server_->serve("/rapport", attachment("attachment; filename=\"rapport.pdf\""));
    server_->serve("/up", attachment("attachment; filename=\"../../en-dehors.pdf\""));
    server_->serve("/up-encoded", attachment("attachment; filename*=UTF-8''..%2F..%2Fencore-dehors.pdf"));
    server_->serve("/slash", attachment("attachment; filename=\"/etc/dossier/absolu.pdf\""));
    server_->serve("/control", attachment("attachment; filename*=UTF-8''ligne%0A%01%1Bfin.pdf"));
    server_->serve("/dots", attachment("attachment; filename=\"..\""));
    opener_ = &recording_opener();
  }
  void SetUp() override {
    // The windows' origin is the loopback server's; "localhost" on the same port is another one.
    setenv("TEVRIN_DESKTOP_ORIGIN", server_->url("/").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TEVRIN_DESKTOP_ORIGIN");
    for (const auto& [label, window] : opened_) close_window(window);
    opened_.clear();
  }

  // A window as the shell builds the main one: under with_policy, on a page of the origin.
  platform::Window shell_window(const std::string& label, const std::string& path) {
    auto builder = platform::new_window_builder(backend().app(), label, *platform::url_from_text(server_->url(path)));
    builder.title("Tevrin");
    auto window = tevrin::with_policy(std::move(builder), backend().app()).build_window();
    EXPECT_TRUE(window);
    opened_.emplace_back(label, *window);
    EXPECT_TRUE(wait_loaded(*window, server_->url(path)));
    allow_window_open(*window);
    return *window;
  }
  // A script's call is no user gesture: let the page open windows without one.
  static void allow_window_open(const platform::Window& window) {
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_of(window)), TRUE);
  }
  std::optional<platform::Window> wait_window(const std::string& label) {
    std::optional<platform::Window> found;
    spin_until([&] { return (found = backend().app().find_window(label)).has_value(); });
    if (found) opened_.emplace_back(label, *found);
    return found;
  }

  static TestServer* server_;
  static RecordingOpener* opener_;
  std::vector<std::pair<std::string, platform::Window>> opened_;
};
TestServer* ShellRules::server_ = nullptr;
RecordingOpener* ShellRules::opener_ = nullptr;

TEST_F(ShellRules, PagesOpenNumberedPageWindowsOnTheirOriginAndSendOtherOriginsOutside) {
  auto main = shell_window("rules-main", "/plain");
  const std::uint64_t first = tevrin::PAGE_WINDOWS.load();

  // Same origin: a page window "page-N" that shows the page, with the page flag and a usable size.
  ASSERT_EQ(user_action(main, "return window.open('/plain?page') !== null;"), true);
  auto page = wait_window("page-" + std::to_string(first));
  ASSERT_TRUE(page);
  ASSERT_TRUE(wait_loaded(*page, server_->url("/plain?page")));
  EXPECT_STREQ(gtk_window_get_title(gtk_window_of(*page)), "Tevrin");
  EXPECT_EQ(run_js(*page, "return window.__TEVRIN_NATIVE_AUTH__;"), "desktop");
  ASSERT_TRUE(spin_until([&] { return page->query_visible().value_or(false); }));
  EXPECT_EQ(run_js(*page, "return [innerWidth, innerHeight];"), json::parse("[800, 600]"));

  // From the page window: the next number, under the same rules.
  allow_window_open(*page);
  ASSERT_EQ(user_action(*page, "return window.open('/plain?deeper') !== null;"), true);
  auto deeper = wait_window("page-" + std::to_string(first + 1));
  ASSERT_TRUE(deeper);
  ASSERT_TRUE(wait_loaded(*deeper, server_->url("/plain?deeper")));
  EXPECT_EQ(run_js(*deeper, "return window.__TEVRIN_NATIVE_AUTH__;"), "desktop");

  // Another origin: the system opener gets it, and no window is made.
  const std::string other =
      "http://localhost" + server_->url("/plain?other").substr(std::string("http://127.0.0.1").size());
  opener_->opened.clear();
  EXPECT_EQ(user_action(*page, "return window.open(" + json(other).dump() + ");"), nullptr);
  EXPECT_EQ(opener_->opened, std::vector<std::string>{other});
  spin_for(300ms);
  EXPECT_EQ(tevrin::PAGE_WINDOWS.load(), first + 2);
  EXPECT_FALSE(backend().app().find_window("page-" + std::to_string(first + 2)));

  // One user action opens one page window, however many the page asks for.
  ASSERT_EQ(user_action(main,
                        "let made = 0; for (let i = 0; i < 8; ++i) if (window.open('/plain?many' + i)) ++made;"
                        " return made;"),
            1);
  ASSERT_TRUE(wait_window("page-" + std::to_string(first + 2)));
  spin_for(300ms);
  EXPECT_FALSE(backend().app().find_window("page-" + std::to_string(first + 3)));
}

// The engine gives a view made for a new-window request its opener's content manager, and so its
// opener's page scripts: a page window's calls are still judged, and filed, as its own. A page on
// the origin opens a named window, sends it to an embedded page, then goes there itself.
TEST_F(ShellRules, APageWindowsCallsAreJudgedAsThePageWindowsOwn) {
  backend().pages->bodies["/start.html"] = "<html><body>start</body></html>";
  const std::string start = "app://localhost/start.html";
  auto main = shell_window("main", "/plain");
  const std::uint64_t number = tevrin::PAGE_WINDOWS.load();
  ASSERT_EQ(
      user_action(main, "window.__x1 = window.open('', 'x1', 'width=420,height=260'); return window.__x1 !== null;"),
      true);
  auto page = wait_window("page-" + std::to_string(number));
  ASSERT_TRUE(page);
  run_js(main, "window.__x1.location = " + json(start).dump() + "; return 0;");
  ASSERT_TRUE(wait_loaded(*page, start));
  run_js(main, "setTimeout(() => location.assign(" + json(start).dump() + "), 0); return 0;");
  ASSERT_TRUE(wait_loaded(main, start));
  opener_->opened.clear();

  const struct {
    const char* name;
    const char* args;
  } calls[] = {
      {"plugin:app|version", "{}"},
      {"plugin:opener|open_url", "{url: 'https://example.org/'}"},
      {"plugin:window|inner_size", "{}"},
      {"plugin:event|listen", "{event: 'x', handler: window.__NATIVE_INTERNALS__.callback(() => {})}"},
  };
  for (const auto& c : calls)
    EXPECT_EQ(run_js(*page, call(json(c.name).dump(), c.args)),
              (json{{"error", std::string("Command ") + c.name + " not allowed by ACL"}}))
        << c.name;
  EXPECT_TRUE(opener_->opened.empty());
  // The main window's calls are its own as before: its size, not the page window's.
  EXPECT_EQ(run_js(main, call("'plugin:window|inner_size'", "{}")),
            (json{{"value", {{"width", 800}, {"height", 600}}}}));
  EXPECT_EQ(run_js(main, call("'plugin:app|version'", "{}")), (json{{"value", "1.2.0"}}));
}

TEST_F(ShellRules, DownloadsGoToTheDesktopsFolderUnderAFreeNameAndStayInside) {
  const fs::path home = g_get_home_dir();
  const fs::path folder = home / "T\xC3\xA9l\xC3\xA9\x63hargements";
  ASSERT_EQ(*backend().runtime->downloads_folder(), folder);
  fs::create_directories(folder);
  std::ofstream(folder / "rapport.pdf") << "un";
  std::ofstream(folder / "rapport (1).pdf") << "deux";

  auto main = shell_window("downloads-main", "/plain");
  struct Case {
    const char* path;
    std::optional<std::string> saved_as;  // none: any name, as long as it is inside the folder
  };
  const Case cases[] = {
      {"/rapport", "rapport (2).pdf"}, {"/up", std::nullopt},      {"/up-encoded", std::nullopt},
      {"/slash", std::nullopt},        {"/control", std::nullopt}, {"/dots", std::nullopt},
  };
  auto before = files_under(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(main.navigate_to(*platform::url_from_text(server_->url(c.path))));
    // One file more in the folder, saved whole.
    std::set<std::string> now;
    std::vector<std::string> added;
    const bool saved = spin_until([&] {
      now = files_under(folder);
      added.clear();
      std::ranges::set_difference(now, before, std::back_inserter(added));
      return added.size() == 1 && read_file(folder / added.front()) == "contenu";
    });
    ASSERT_TRUE(saved) << ::testing::PrintToString(added);
    const std::string& name = added.front();
    if (c.saved_as) {
      EXPECT_EQ(name, *c.saved_as);
    }
    EXPECT_EQ(fs::path(name).parent_path(), fs::path()) << name;  // right in the folder
    for (unsigned char ch : name) {
      EXPECT_GE(ch, 0x20) << name;
    }
    before = now;
  }
  EXPECT_FALSE(fs::exists(home.parent_path() / "en-dehors.pdf"));
  EXPECT_FALSE(fs::exists(home.parent_path() / "encore-dehors.pdf"));
  EXPECT_FALSE(fs::exists("/etc/dossier"));
  // The page stayed (the view shows the last download's URL until that navigation is given up).
  const auto shown = [&] {
    const char* uri = webkit_web_view_get_uri(view_of(main));
    return std::string(uri ? uri : "");
  };
  EXPECT_TRUE(spin_until([&] { return shown() == server_->url("/plain"); })) << shown();
}

}  // namespace
}  // namespace backend_test
