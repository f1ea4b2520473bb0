/*
 * Starts the sign-in tests' application on the in-memory backend and holds the helpers they share.
 * start_app clears the origin variable and starts a bare builder without set-up, then adds the
 * pending sign-in state and a main window only when the options ask for them. add_window builds
 * every window through with_policy, so all of them follow the same URL rules. start_by_navigation
 * counts the main window's actions before it navigates, then waits for two more to appear.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "signin/handoff.hpp"
#include "url_rules.hpp"

namespace signin_test {

App start_app(Options options) {
  ::unsetenv("TEVRIN_DESKTOP_ORIGIN");
  App app = test_app::start_app({.builder = platform::AppBuilder{}, .set_up = false});
  if (options.pending_sign_in) app.handle().register_state<tevrin::PendingSignIn>();
  if (options.main_window) app.main = add_window(app, "main");
  return app;
}

std::shared_ptr<platform::inmem::TestWindow> add_window(const App& app, const std::string& label) {
  // The window opens on the app URL of DEFAULT_PATH, under whichever origin is in force at that
  // moment.
  auto builder = platform::new_window_builder(app.handle(), label, parse(tevrin::app_url(tevrin::DEFAULT_PATH).href()));
  auto built = tevrin::with_policy(std::move(builder), app.handle()).build_window();
  EXPECT_TRUE(built.has_value());
  return app.runtime->window(label);
}

platform::Url parse(std::string_view text) {
  auto url = platform::url_from_text(text);
  EXPECT_TRUE(url.has_value()) << text;
  // After recording a failure it still returns a usable URL, about:blank, so callers carry on and
  // report their own checks.
  return url.value_or(platform::url_from_text("about:blank").value());
}

void start_by_navigation(const App& app, platform::inmem::TestWindow& window, std::string_view provider,
                         std::string_view language) {
  const auto before = app.main->actions.size();
  // Any language other than exactly "en" selects the French page, the same fallback the link rules
  // use.
  const auto page = tevrin::app_url(language == "en" ? "/en/connexion-app" : "/fr/connexion-app");
  auto url = page;
  platform::append_query_pair(url, "lancer", provider);
  // The policy must cancel this navigation. The ASSERT macros here end only this helper, not the
  // test that called it.
  ASSERT_EQ(window.page_navigates(url), platform::NavigationDecision::cancel);
  ASSERT_TRUE(test_app::pump_until(*app.runtime, [&] { return app.main->actions.size() >= before + 2; }));
}

std::vector<std::pair<std::string, std::string>> query_of(const std::string& url_text) {
  // A URL with no query gives empty text and so no pairs.
  return platform::read_query_pairs(platform::url_query(parse(url_text)).value_or(""));
}

}  // namespace signin_test
