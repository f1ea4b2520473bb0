// The set-up routine, the main window's close rule, the command dispatcher, page windows and
// downloads, on the in-memory backend.
#include "build_settings.hpp"
#include "notifier.hpp"
#include "page_windows.hpp"
#include "shell_app.hpp"
#include "signin/handoff.hpp"
#include "url_rules.hpp"

namespace tevrin {
namespace {

using testing::ShellApp;
using Kind = platform::WindowEvent::Kind;
// Follows the host set in the build settings, so these cases stay valid if that host changes.
const std::string PRODUCT = "https://" + std::string(settings::PRODUCT_HOST);

// Waits at most five seconds, so a command that never answers fails the case instead of hanging
// the test. A success is printed as its JSON dump ("null" for no value), and a failure as "error:
// " plus the error message.
std::string answer_text(std::future<platform::CommandAnswer> future) {
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "(no answer)";
  auto answer = future.get();
  return answer ? answer->dump() : "error: " + answer.error().message;
}

TEST_F(ShellApp, SetupBuildsTheMainWindowOnTheStartPage) {
  // After the ready event, set-up must have built the main window on the start page with these
  // sizes. It must also have registered both states, installed the deep-link handler and grabbed
  // exactly one global chord (command+shift+Space).
  ASSERT_TRUE(runtime->ready());
  auto main = runtime->window("main");
  ASSERT_TRUE(main);
  const auto& spec = main->spec();
  EXPECT_EQ(main->location, "app://localhost/index.html");
  EXPECT_EQ(spec.title, "Tevrin");
  ASSERT_TRUE(spec.inner_size && spec.min_inner_size);
  EXPECT_EQ(spec.inner_size->width, 1360);
  EXPECT_EQ(spec.inner_size->height, 880);
  EXPECT_EQ(spec.min_inner_size->width, 960);
  EXPECT_EQ(spec.min_inner_size->height, 640);
  EXPECT_TRUE(spec.center);
  EXPECT_TRUE(spec.visible);
  EXPECT_EQ(spec.startup_scripts.size(), 1u);
  EXPECT_TRUE(app->lookup_state<PendingSignIn>());
  EXPECT_TRUE(app->lookup_state<UpdaterState>());
  EXPECT_TRUE(runtime->deep_link_handler);
  ASSERT_EQ(runtime->shortcuts.size(), 1u);
  EXPECT_EQ(runtime->shortcuts[0],
            (platform::Shortcut{platform::Shortcut::command | platform::Shortcut::shift, "Space"}));
}

// Made in place from its arguments, so that a state with a mutex needs no move.
struct Counted {
  // Copying is deleted and the struct holds a mutex, so register_state can only construct it in
  // place from the int it is given.
  explicit Counted(int start) : count(start) {}
  Counted(const Counted&) = delete;
  std::mutex mutex;
  int count;
};

TEST_F(ShellApp, ASecondRegistrationOfAStateFailsAndKeepsTheFirst) {
  ASSERT_TRUE(runtime->ready());
  auto* updater = app->lookup_state<UpdaterState>();
  auto* pending = app->lookup_state<PendingSignIn>();
  ASSERT_TRUE(updater && pending);
  // A second registration returns false, and lookups still return the very same objects as before
  // it.
  EXPECT_FALSE(app->register_state<UpdaterState>());
  EXPECT_FALSE(app->register_state<PendingSignIn>());
  EXPECT_EQ(app->lookup_state<UpdaterState>(), updater);
  EXPECT_EQ(app->lookup_state<PendingSignIn>(), pending);
  {
    std::lock_guard lock(updater->tray_item_mutex);
    EXPECT_TRUE(updater->tray_item) << "what the tray handed over stays";
  }

  EXPECT_TRUE(app->register_state<Counted>(7));
  // The second call is refused and the count stays 7, the value from the first registration.
  EXPECT_FALSE(app->register_state<Counted>(8));
  EXPECT_EQ(app->lookup_state<Counted>()->count, 7);
}

TEST_F(ShellApp, SetupFailsWhenTheMainWindowCannotBeBuilt) {
  runtime->window_build_failure = platform::Error{"no screen"};
  auto set_up = runtime->ready();
  ASSERT_FALSE(set_up);
  EXPECT_EQ(set_up.error().message, "no screen");
  // A failed main window build ends set-up with its message before any shortcut is grabbed.
  EXPECT_TRUE(runtime->shortcuts.empty());
}

TEST_F(ShellApp, ATakenChordDoesNotStopSetup) {
  runtime->shortcut_failure = platform::Error{"already grabbed"};
  // A chord already taken by another program is not an error for set-up.
  EXPECT_TRUE(runtime->ready());
  EXPECT_TRUE(runtime->window("main"));
}

TEST_F(ShellApp, ClosingTheMainWindowHidesIt) {
  ASSERT_TRUE(runtime->ready());
  auto main = runtime->window("main");
  for (int round = 0; round < 2; ++round) {
    // A close request is cancelled (true) and the window is hidden instead. Two rounds show this
    // holds after the window has been shown again.
    EXPECT_TRUE(main->fire({.kind = Kind::close_requested}));
    EXPECT_FALSE(main->is_visible);
    ASSERT_TRUE(main->show());
    EXPECT_TRUE(main->is_visible);
  }
  // Other events are not handled, and they leave visibility alone.
  EXPECT_FALSE(main->fire({.kind = Kind::focus_lost}));
  EXPECT_TRUE(main->is_visible);
  main->fail_actions = platform::Error{"gone"};
  EXPECT_TRUE(main->fire({.kind = Kind::close_requested}));  // still cancelled when hiding fails
}

// Names match exactly: case and trailing spaces are not normalised. From the main window the four
// update commands are refused with the pill-only message, and plugin commands are stopped by the
// ACL.
TEST_F(ShellApp, DispatcherTakesItsFiveNamesExactly) {
  ASSERT_TRUE(runtime->ready());
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {
      {"Open_App", "error: Command Open_App not found"},
      {"OPEN_APP", "error: Command OPEN_APP not found"},
      {"open_app ", "error: Command open_app  not found"},
      {"openApp", "error: Command openApp not found"},
      {"get_pending_update", "error: Commande réservée à la pastille locale de mise à jour."},
      {"open_update_notes", "error: Commande réservée à la pastille locale de mise à jour."},
      {"dismiss_update_pill", "error: Commande réservée à la pastille locale de mise à jour."},
      {"install_pending_update", "error: Commande réservée à la pastille locale de mise à jour."},
      {"plugin:window|set_title", "error: Command plugin:window|set_title not allowed by ACL"},
      {"open_app", "null"},  // last: it leaves the start page
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(runtime->invoke("main", c.name)), c.answer) << c.name;
}

TEST_F(ShellApp, OpenAppLoadsTheDashboardOnTheCurrentOrigin) {
  ASSERT_TRUE(runtime->ready());
  // The origin is read when the command runs, not at set-up, so setting it here redirects the
  // navigation.
  setenv("TEVRIN_DESKTOP_ORIGIN", "http://localhost:3000", 1);
  EXPECT_EQ(answer_text(runtime->invoke("main", "open_app", {{"ignored", 1}})), "null");
  auto main = runtime->window("main");
  EXPECT_EQ(main->actions, (std::vector<std::string>{"navigate http://localhost:3000/dashboard?source=desktop"}));
  // Only loads: no show, no focus.
  EXPECT_EQ(main->location, "http://localhost:3000/dashboard?source=desktop");
  // From the dashboard the bridge refuses before the dispatcher.
  EXPECT_EQ(answer_text(runtime->invoke("main", "open_app")), "error: Command open_app not allowed by ACL");
  // The refused call added no action.
  EXPECT_EQ(main->actions.size(), 1u);
}

TEST_F(ShellApp, OpenAppWithoutAMainWindow) {
  // With no ready event there is no main window. The pill is built by hand so that open_app has a
  // caller.
  auto pill =
      platform::new_window_builder(*app, "update-pill", platform::EmbeddedPage{"update-pill.html?version=1.4.0"})
          .build_window();
  ASSERT_TRUE(pill);
  EXPECT_EQ(answer_text(runtime->invoke("update-pill", "open_app")), "error: Fenêtre principale introuvable.");
}

TEST_F(ShellApp, OpenAppPassesOnALoadFailure) {
  ASSERT_TRUE(runtime->ready());
  runtime->window("main")->fail_actions = platform::Error{"load refused"};
  // The load error's message is returned to the caller unchanged.
  EXPECT_EQ(answer_text(runtime->invoke("main", "open_app")), "error: load refused");
}

TEST_F(ShellApp, NewWindowRequestsOpenPageWindowsOrGoOutside) {
  ASSERT_TRUE(runtime->ready());
  auto hook = runtime->window("main")->spec().new_window_hook;
  // The page-window counter is shared by the whole process, so labels are expected from its
  // current value, not from zero.
  const std::uint64_t first = PAGE_WINDOWS.load();
  const struct {
    std::string url;
    bool window;
    bool opened;
  } cases[] = {
      {"about:blank", true, false},
      {"data:text/html,x", true, false},
      {"blob:" + PRODUCT + "/1234", true, false},
      {PRODUCT + "/todos", true, false},
      {PRODUCT + "/fr/connexion-app?lancer=google", true, false},
      {"https://autre.example/", false, true},
      {"mailto:equipe@tevrin.fr", false, true},
      {"app://localhost/index.html", false, false},
      {"https://" + std::string(settings::BOT_CHALLENGE_HOST) + "/x", false, true},
      {"ftp://autre.example/", false, false},
  };
  std::uint64_t expected = first;
  for (const auto& c : cases) {
    runtime->opened_urls.clear();
    auto response = hook(url(c.url), platform::WindowFeatures{.inner_size = platform::LogicalSize{400, 300}});
    EXPECT_EQ(response.window.has_value(), c.window) << c.url;
    EXPECT_EQ(runtime->opened_urls.size(), c.opened ? 1u : 0u) << c.url;
    if (c.window && response.window) {
      EXPECT_EQ(response.window->label(), "page-" + std::to_string(expected++));
      auto page = runtime->window(response.window->label());
      // A new page window starts blank with the shell's title, takes its size from the requested
      // features, and carries its own navigation hook.
      EXPECT_EQ(page->location, "about:blank");
      EXPECT_EQ(page->spec().title, "Tevrin");
      EXPECT_EQ(page->spec().inner_size->width, 400);
      EXPECT_TRUE(page->spec().navigation_hook);
    }
  }
  // A failed build still uses up its number.
  runtime->window_build_failure = platform::Error{"no"};
  // The build fails, but the counter has already advanced, so the next label skips one number.
  EXPECT_FALSE(hook(url("about:blank"), {}).window);
  runtime->window_build_failure.reset();
  EXPECT_EQ(hook(url("about:blank"), {}).window->label(), "page-" + std::to_string(expected + 1));
}

TEST_F(ShellApp, DownloadTargets) {
  runtime->downloads = "/home/marie/Downloads";
  const struct {
    const char* url;
    const char* proposed;
    const char* target;
  } cases[] = {
      {"https://app.tevrin.fr/export/rapport.pdf", "/home/marie/Downloads/rapport (2).pdf",
       "/home/marie/Downloads/rapport (2).pdf"},
      {"https://app.tevrin.fr/export/donn%C3%A9es.csv", "", "/home/marie/Downloads/donn%C3%A9es.csv"},
      {"https://app.tevrin.fr/export/", "", "/home/marie/Downloads/tevrin-export"},
      {"data:text/csv,a,b", "", "/home/marie/Downloads/tevrin-export"},
      {"blob:https://app.tevrin.fr/42", "/tmp/", "/home/marie/Downloads/tevrin-export"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_target(*app, url(c.url), c.proposed), c.target) << c.url;

  runtime->downloads.reset();
  // With no downloads folder there is no target at all.
  EXPECT_FALSE(download_target(*app, url("https://app.tevrin.fr/a.pdf"), "/x/a.pdf"));
}

TEST_F(ShellApp, DownloadPolicyAllowsFinishesAndDeniesWithoutAFolder) {
  ASSERT_TRUE(runtime->ready());
  platform::Window main(runtime->window("main"));
  platform::DownloadEvent request{.kind = platform::DownloadEvent::Kind::requested,
                                  .url = url("https://app.tevrin.fr/a.pdf"),
                                  .destination = "/proposed/a (1).pdf"};
  runtime->downloads = "/home/marie/Downloads";
  // A requested download is allowed and its destination is rewritten in place. With no folder it
  // is denied; a finished download is always let through.
  EXPECT_TRUE(download_policy(main, request));
  EXPECT_EQ(request.destination, "/home/marie/Downloads/a (1).pdf");
  runtime->downloads.reset();
  EXPECT_FALSE(download_policy(main, request));
  platform::DownloadEvent finish{.kind = platform::DownloadEvent::Kind::finished,
                                 .url = url("https://app.tevrin.fr/a.pdf")};
  EXPECT_TRUE(download_policy(main, finish));
}

}  // namespace
}  // namespace tevrin
