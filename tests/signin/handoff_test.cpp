// The hand-off on the in-memory backend: a start from a navigation, its cookie thread, and the
// deep link that finishes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "signin/handoff.hpp"
#include "signin/proof_key.hpp"
#include "support.hpp"
#include "tray.hpp"
#include "url_rules.hpp"

namespace {

using namespace std::chrono_literals;
using signin_test::App;
using signin_test::parse;
using signin_test::query_of;
using signin_test::start_app;
using signin_test::start_by_navigation;

const std::string HOST = "app.tevrin.fr";
const std::string ORIGIN = "https://" + HOST;
const std::string VERIFIER_COOKIE = "__Host-tevrin-desktop-verifier";
// 32 letters and digits. The link cases below show that exactly this length and alphabet are
// accepted, once percent escapes are decoded.
const std::string CODE = "Ab3dEf6hIj9lMn2pQr5tUv8xYz0bCd1F";
const std::string LINK = "tevrin://auth?code=" + CODE;
const std::vector<std::string> BRING_FORWARD = {"unminimize", "show", "focus"};

std::vector<std::string> redeem_and_bring_forward(const std::string& code) {
  // What an accepted link does to the main window: load the redeem URL with the code and
  // source=desktop, then unminimize, show and focus.
  std::vector<std::string> actions = {"navigate " + ORIGIN + "/api/auth/desktop-handoff/redeem?code=" + code +
                                      "&source=desktop"};
  actions.insert(actions.end(), BRING_FORWARD.begin(), BRING_FORWARD.end());
  return actions;
}

// Read under the state's own mutex, because starts and cookie threads write it. It stays empty
// until a start has been recorded.
std::optional<std::chrono::steady_clock::time_point> started_at(const App& app) {
  auto* pending = app.handle().lookup_state<tevrin::PendingSignIn>();
  std::lock_guard lock(pending->mutex);
  return pending->started_at;
}

// Delivers a deep link and gives the main window's actions that it caused.
std::vector<std::string> deliver(const App& app, const std::string& link) {
  // Actions are counted before delivery so that only those caused by this link are returned. With
  // no main window the result is always empty.
  const auto before = app.main ? app.main->actions.size() : 0;
  tevrin::finish_browser_sign_in(app.handle(), parse(link));
  if (!app.main) return {};
  return {app.main->actions.begin() + static_cast<std::ptrdiff_t>(before), app.main->actions.end()};
}

TEST(SignInStart, FromTheMainWindow) {
  for (const std::string language : {"fr", "en"}) {
    SCOPED_TRACE(language);
    auto app = start_app();
    const auto start_page = app.main->location;
    const auto path = language == "en" ? "/en/connexion-app" : "/fr/connexion-app";
    auto url = tevrin::app_url(path);
    platform::append_query_pair(url, "lancer", "passkey");

    // The navigation is cancelled, and the system browser is opened at once, before the cookie
    // thread has posted anything. The start time is the runtime's current monotonic time.
    ASSERT_EQ(app.main->page_navigates(url), platform::NavigationDecision::cancel);
    // The browser has been asked before anything of the cookie thread is carried out.
    ASSERT_EQ(app.runtime->opened_urls.size(), 1u);
    EXPECT_TRUE(app.main->actions.empty());
    EXPECT_EQ(started_at(app), app.runtime->monotonic_now());

    // Waits for the cookie thread's two posted actions: the verifier cookie first, then the
    // waiting page (provider plus attente=1).
    ASSERT_TRUE(test_app::pump_until(*app.runtime, [&] { return app.main->actions.size() == 2; }));
    ASSERT_EQ(app.main->cookies.size(), 1u);
    const std::string verifier = app.main->cookies[0].value;
    const std::string waiting = ORIGIN + path + "?provider=passkey&attente=1";
    EXPECT_EQ(app.main->actions,
              (std::vector<std::string>{"cookie " + VERIFIER_COOKIE + " for " + HOST + "/", "navigate " + waiting}));
    EXPECT_EQ(app.main->location, waiting);
    EXPECT_NE(app.main->location, start_page);

    const std::string browser = app.runtime->opened_urls[0];
    // The browser gets only the provider and the challenge derived from the cookie's verifier; the
    // query pair that started the sign-in is not passed on.
    EXPECT_EQ(query_of(browser), (std::vector<std::pair<std::string, std::string>>{
                                     {"provider", "passkey"}, {"challenge", tevrin::challenge_of(verifier)}}));
    EXPECT_TRUE(browser.starts_with(ORIGIN + path + "?"));

    // The verifier is in the cookie and nowhere else.
    EXPECT_EQ(app.main->cookies[0], (platform::CookieRecord{.name = VERIFIER_COOKIE,
                                                            .value = verifier,
                                                            .domain = HOST,
                                                            .host_only = true,
                                                            .path = "/",
                                                            .max_age_s = 600,
                                                            .secure = true,
                                                            .http_only = true,
                                                            .same_site = platform::SameSite::lax}));
    for (const auto& text : app.main->actions) EXPECT_EQ(text.find(verifier), std::string::npos) << text;
    EXPECT_EQ(browser.find(verifier), std::string::npos);
  }
}

TEST(SignInStart, ExampleRandomBytesGiveTheExampleVerifierAndChallenge) {
  auto app = start_app();
  const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                 22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  // Fixed bytes replace the random source, and any other request size fails. This pins the
  // verifier length and makes the verifier and challenge exact.
  app.runtime->random_source = [&](std::span<std::uint8_t> out) -> platform::Status {
    if (out.size() != sizeof octets) return platform::fail("unexpected size");
    std::memcpy(out.data(), octets, sizeof octets);
    return {};
  };
  start_by_navigation(app, *app.main, "google", "fr");
  // The verifier text and the browser challenge are fixed by those bytes, so any change to their
  // encoding or hashing shows up here.
  EXPECT_EQ(app.main->cookies.at(0).value, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(app.runtime->opened_urls.at(0),
            ORIGIN + "/fr/connexion-app?provider=google&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInStart, EveryStartDrawsANewVerifierAndMovesTheStartTime) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  const auto first = started_at(app);
  // The second start is 30 seconds later. It must draw a fresh verifier, send a different
  // challenge and move the start time to the later moment.
  app.runtime->advance(30s);
  start_by_navigation(app, *app.main, "microsoft");
  ASSERT_EQ(app.main->cookies.size(), 2u);
  EXPECT_NE(app.main->cookies[0].value, app.main->cookies[1].value);
  ASSERT_EQ(app.runtime->opened_urls.size(), 2u);
  EXPECT_NE(app.runtime->opened_urls[0], app.runtime->opened_urls[1]);
  EXPECT_EQ(started_at(app), *first + 30s);
  // Each start's cookie is stored before its own waiting page.
  EXPECT_TRUE(app.main->actions[2].starts_with("cookie "));
  EXPECT_TRUE(app.main->actions[3].starts_with("navigate "));
}

TEST(SignInStart, QuickStartsNeverCross) {
  // As a double click on a sign-in button: a second start before the first one's cookie thread
  // has posted anything. The browser carries the second challenge, so the second verifier must be
  // the cookie that stays, and the second waiting page the page that stays.
  auto app = start_app();
  const auto start = [&](const char* provider) {
    auto url = tevrin::app_url("/fr/connexion-app");
    platform::append_query_pair(url, "lancer", provider);
    ASSERT_EQ(app.main->page_navigates(url), platform::NavigationDecision::cancel);
  };
  // Many pairs make a crossing between the two cookie threads likely if ordering were not
  // enforced. Each pair must end with the second cookie matching the last browser challenge, and
  // the four actions in start order.
  constexpr int pairs = 300;
  int crossed = 0;
  for (int pair = 0; pair < pairs; ++pair) {
    const auto actions = app.main->actions.size();
    start("google");
    start("microsoft");
    ASSERT_TRUE(test_app::pump_until(*app.runtime, [&] { return app.main->actions.size() == actions + 4; }));
    const std::vector<std::string> done(app.main->actions.end() - 4, app.main->actions.end());
    const std::string& kept = app.main->cookies.back().value;
    const auto browser = query_of(app.runtime->opened_urls.back());
    const bool in_order = browser.at(1).second == tevrin::challenge_of(kept) &&
                          done[1] == "navigate " + ORIGIN + "/fr/connexion-app?provider=google&attente=1" &&
                          done[3] == "navigate " + ORIGIN + "/fr/connexion-app?provider=microsoft&attente=1" &&
                          done[0].starts_with("cookie ") && done[2].starts_with("cookie ");
    if (!in_order) ++crossed;
  }
  EXPECT_EQ(crossed, 0) << "of " << pairs << " pairs";
  // Nothing from any start is still queued or running.
  EXPECT_TRUE(app.runtime->settle());
}

TEST(SignInStart, WithoutACookieThreadNothingChanges) {
  auto app = start_app();
  app.runtime->refuse_to_start(platform::inmem::TestRuntime::Work::thread);
  auto url = tevrin::app_url("/fr/connexion-app?lancer=google");
  // The cookie thread could not be started, so the start is abandoned: no browser, no actions and
  // no recorded start time, although the navigation is still cancelled.
  EXPECT_EQ(app.main->page_navigates(url), platform::NavigationDecision::cancel);
  EXPECT_TRUE(app.runtime->settle());
  EXPECT_TRUE(app.main->actions.empty());
  EXPECT_TRUE(app.runtime->opened_urls.empty());
  EXPECT_FALSE(started_at(app).has_value());

  // The refused start left nothing behind for the next start's thread to post.
  app.runtime->refuse_to_start(platform::inmem::TestRuntime::Work::thread, false);
  start_by_navigation(app, *app.main, "passkey");
  EXPECT_TRUE(app.runtime->settle());
  ASSERT_EQ(app.main->cookies.size(), 1u);
  EXPECT_EQ(app.main->actions.at(1), "navigate " + ORIGIN + "/fr/connexion-app?provider=passkey&attente=1");
  EXPECT_EQ(app.main->actions.size(), 2u);
  // The cookie and the challenge belong to the same start, so the refused start's verifier never
  // reached the main window.
  EXPECT_EQ(query_of(app.runtime->opened_urls.at(0)).at(1).second, tevrin::challenge_of(app.main->cookies[0].value));
}

TEST(SignInStart, OnTheOverriddenOrigin) {
  auto app = start_app();
  ::setenv("TEVRIN_DESKTOP_ORIGIN", "https://staging.example.test:8443", 1);
  auto staging = signin_test::add_window(app, "page-0");  // a window built on that origin
  auto url = parse("https://staging.example.test:8443/en/connexion-app?lancer=google");
  EXPECT_EQ(staging->page_navigates(url), platform::NavigationDecision::cancel);
  ASSERT_TRUE(test_app::pump_until(*app.runtime, [&] { return app.main->actions.size() == 2; }));
  ::unsetenv("TEVRIN_DESKTOP_ORIGIN");
  EXPECT_EQ(app.main->actions[0], "cookie " + VERIFIER_COOKIE + " for staging.example.test/");
  EXPECT_EQ(app.main->actions[1],
            "navigate https://staging.example.test:8443/en/connexion-app?provider=google&attente=1");
  EXPECT_TRUE(app.runtime->opened_urls.at(0).starts_with(
      "https://staging.example.test:8443/en/connexion-app?provider=google&challenge="));
}

TEST(SignInStart, FromAPageWindowTheMainWindowGetsCookieAndWaitingPage) {
  auto app = start_app();
  auto page = signin_test::add_window(app, "page-0");
  const auto page_location = page->location;
  start_by_navigation(app, *page, "google", "en");
  // The page window that asked is left untouched; cookie and waiting page always go to the main
  // window.
  EXPECT_EQ(page->location, page_location);
  EXPECT_TRUE(page->actions.empty());
  EXPECT_TRUE(page->cookies.empty());
  EXPECT_EQ(app.main->actions.at(1), "navigate " + ORIGIN + "/en/connexion-app?provider=google&attente=1");
  EXPECT_EQ(app.runtime->opened_urls.size(), 1u);
}

TEST(SignInStart, IdentityServicePageStartsAFrenchSignIn) {
  auto app = start_app();
  auto url = parse("https://accounts.google.com/o/oauth2/v2/auth?client_id=x&redirect_uri=y");
  // Navigating to this identity-service sign-in URL is also intercepted. It starts a French
  // sign-in with that provider through the browser.
  EXPECT_EQ(app.main->page_navigates(url), platform::NavigationDecision::cancel);
  ASSERT_EQ(app.runtime->opened_urls.size(), 1u);
  EXPECT_TRUE(app.runtime->opened_urls[0].starts_with(ORIGIN + "/fr/connexion-app?provider=google&challenge="));
}

// Each case leaves out one thing a start needs. The navigation is still cancelled, yet nothing is
// posted, opened or recorded.
TEST(SignInStart, DoesNothingWithoutItsParts) {
  struct Case {
    const char* name;
    signin_test::Options options;
    bool failing_random;
  };
  const Case cases[] = {
      {"failing random source", {}, true},
      {"no pending sign-in", {.pending_sign_in = false}, false},
      {"no main window", {.main_window = false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start_app(c.options);
    if (c.failing_random)
      app.runtime->random_source = [](std::span<std::uint8_t>) -> platform::Status {
        return platform::fail("no entropy");
      };
    auto page = signin_test::add_window(app, "page-0");
    const auto location = page->location;
    auto url = tevrin::app_url("/fr/connexion-app");
    platform::append_query_pair(url, "lancer", "google");
    // The navigation is cancelled all the same, and nothing else happens.
    EXPECT_EQ(page->page_navigates(url), platform::NavigationDecision::cancel);
    EXPECT_EQ(page->location, location);
    std::this_thread::sleep_for(20ms);  // room for a cookie thread that should not exist
    // Zero pending tasks after the pause shows that no thread was started and nothing was posted.
    EXPECT_EQ(app.runtime->run_pending(), 0u);
    EXPECT_TRUE(app.runtime->opened_urls.empty());
    if (app.main) {
      EXPECT_TRUE(app.main->actions.empty());
    }
    // Only a run with the state registered has a start time to check.
    if (c.options.pending_sign_in) {
      EXPECT_FALSE(started_at(app).has_value());
    }
  }
}

TEST(SignInStart, AFailingRandomSourceKeepsTheEarlierStart) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  const auto first = started_at(app);
  const auto actions = app.main->actions;
  app.runtime->advance(10s);
  // Only the second start fails. The earlier start time, the main window's actions and the single
  // browser open all remain.
  app.runtime->random_source = [](std::span<std::uint8_t>) -> platform::Status { return platform::fail("no entropy"); };
  auto url = tevrin::app_url("/fr/connexion-app?lancer=microsoft");
  EXPECT_EQ(app.main->page_navigates(url), platform::NavigationDecision::cancel);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(app.runtime->run_pending(), 0u);
  EXPECT_EQ(started_at(app), first);
  EXPECT_EQ(app.main->actions, actions);
  EXPECT_EQ(app.runtime->opened_urls.size(), 1u);
}

TEST(SignInStart, AFailingSystemOpenerIsIgnored) {
  auto app = start_app();
  // A browser that cannot be opened does not stop the start from being recorded or the cookie from
  // being stored.
  app.runtime->opener_failure = platform::Error{"no handler"};
  start_by_navigation(app, *app.main);
  EXPECT_TRUE(started_at(app).has_value());
  EXPECT_EQ(app.main->cookies.size(), 1u);
}

TEST(SignInFinish, Links) {
  const std::vector<std::string> dropped;
  const struct {
    std::string link;
    std::vector<std::string> actions;
  } cases[] = {
      {LINK, redeem_and_bring_forward(CODE)},
      {"TEVRIN://auth?code=" + CODE, redeem_and_bring_forward(CODE)},
      {"tevrin://auth/some/path?code=" + CODE, redeem_and_bring_forward(CODE)},
      {"tevrin://AUTH?code=" + CODE, dropped},
      {"https://auth/?code=" + CODE, dropped},
      {"tevrin://auth?code=" + CODE.substr(1), dropped},
      {"tevrin://auth?code=" + CODE + "0", dropped},
      {"tevrin://auth?code=" + CODE.substr(1) + "-", dropped},
      {"tevrin://auth?code=" + CODE.substr(1) + "_", dropped},
      {"tevrin://auth?code=" + CODE.substr(2) + "%C3%A9", dropped},
      {"tevrin://auth?code=%41%62" + CODE.substr(2), redeem_and_bring_forward("Ab" + CODE.substr(2))},
      {"tevrin://auth?code=bad&code=" + CODE, dropped},
      {"tevrin://auth?state=1", dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto app = start_app();
    start_by_navigation(app, *app.main);
    const auto start = started_at(app);
    EXPECT_EQ(deliver(app, c.link), c.actions);
    // Finishing never moves or clears the start time, whether the link was accepted or not.
    EXPECT_EQ(started_at(app), start);
  }
}

TEST(SignInFinish, AcceptanceWindow) {
  const struct {
    std::chrono::nanoseconds after_start;
    bool accepted;
  } cases[] = {{0ns, true}, {599s, true}, {600s, true}, {600s + 1ns, false}, {601s, false}, {24h, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_start.count());
    auto app = start_app();
    start_by_navigation(app, *app.main);
    app.runtime->advance(c.after_start);
    EXPECT_EQ(deliver(app, LINK), c.accepted ? redeem_and_bring_forward(CODE) : std::vector<std::string>{});
  }
}

TEST(SignInFinish, TheWindowIsMeasuredFromTheLatestStart) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  app.runtime->advance(500s);
  start_by_navigation(app, *app.main);
  app.runtime->advance(500s);
  // The link comes 1000 seconds after the first start but 500 after the second, and only the
  // latest start counts.
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
}

TEST(SignInFinish, ALateLinkChangesNothingAndANewStartOpensTheWindowAgain) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  app.runtime->advance(601s);
  // A late link is only dropped. It does not clear the start, and a new start accepts the same
  // link again.
  EXPECT_TRUE(deliver(app, LINK).empty());
  start_by_navigation(app, *app.main);
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
}

TEST(SignInFinish, WithoutAStartSinceLaunch) {
  auto app = start_app();
  app.runtime->advance(1s);
  EXPECT_TRUE(deliver(app, LINK).empty());
  EXPECT_FALSE(started_at(app).has_value());
}

TEST(SignInFinish, WithoutPendingSignIn) {
  auto app = start_app({.pending_sign_in = false});
  // Without the state, a link cannot be checked against a start and is dropped.
  EXPECT_TRUE(deliver(app, LINK).empty());
}

TEST(SignInFinish, ALinkWithoutAMainWindowIsDroppedAndLeavesNoTrace) {
  // A start needs the main window, so this one is recorded by hand.
  auto app = start_app({.main_window = false});
  {
    auto* pending = app.handle().lookup_state<tevrin::PendingSignIn>();
    std::lock_guard lock(pending->mutex);
    pending->started_at = app.runtime->monotonic_now();
  }
  // Dropped because there is no main window. It consumes nothing, since the start time set above
  // still lets the same link through later.
  tevrin::finish_browser_sign_in(app.handle(), parse(LINK));
  // Nothing changed: once there is a main window, the same link goes through.
  app.main = signin_test::add_window(app, "main");
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
}

TEST(SignInFinish, TheSameLinkTwiceLoadsTheRedeemUrlTwice) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
  // Starts are not used up by a link: every valid link inside the window loads its redeem URL.
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
  // Another code within the window goes through too.
  const std::string other = "Zz9yXw8vUt7sRq6pOn5mLk4jIh3gFe2D";
  EXPECT_EQ(deliver(app, "tevrin://auth?code=" + other), redeem_and_bring_forward(other));
}

TEST(SignInFinish, HiddenOrMinimisedWindowComesForward) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  app.main->is_visible = false;
  app.main->is_minimized = true;
  app.main->is_focused = false;
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
  // Bringing forward must undo hiding, minimising and loss of focus together.
  EXPECT_TRUE(app.main->is_visible);
  EXPECT_FALSE(app.main->is_minimized);
  EXPECT_TRUE(app.main->is_focused);
  EXPECT_EQ(app.main->location, ORIGIN + "/api/auth/desktop-handoff/redeem?code=" + CODE + "&source=desktop");
}

TEST(SignInFinish, FailedWindowActionsAreIgnored) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  app.main->actions.clear();
  app.main->fail_actions = platform::Error{"gone"};
  tevrin::finish_browser_sign_in(app.handle(), parse(LINK));
  // Every window action fails, so none is recorded. The link consumed nothing, because the next
  // delivery succeeds.
  EXPECT_TRUE(app.main->actions.empty());
  app.main->fail_actions.reset();
  EXPECT_EQ(deliver(app, LINK), redeem_and_bring_forward(CODE));
}

TEST(SignInFinish, ThroughTheDeepLinkHandlerInOrder) {
  auto app = start_app();
  start_by_navigation(app, *app.main);
  const std::string other = "Zz9yXw8vUt7sRq6pOn5mLk4jIh3gFe2D";
  const auto before = app.main->actions.size();
  // The handler receives a JSON array of URLs and handles them in order. The invalid first code is
  // skipped, and each valid one loads its own redeem URL.
  tevrin::on_deep_link(app.handle(),
                       {R"(["tevrin://auth?code=bad",")" + LINK + R"(","tevrin://auth?code=)" + other + R"("])"});
  std::vector<std::string> expected = redeem_and_bring_forward(CODE);
  for (const auto& action : redeem_and_bring_forward(other)) expected.push_back(action);
  EXPECT_EQ(std::vector<std::string>(app.main->actions.begin() + static_cast<std::ptrdiff_t>(before),
                                     app.main->actions.end()),
            expected);
}

}  // namespace
