// Where the web application lives and what stays in its windows.
#include "build_settings.hpp"
#include "shell_app.hpp"
#include "url_rules.hpp"

namespace tevrin {
namespace {

using testing::ShellApp;
const std::string PRODUCT = "https://" + std::string(settings::PRODUCT_HOST);

TEST(AppOrigin, FollowsTheVariableOnlyForHttpAndHttpsUrls) {
  const struct {
    const char* value;  // nullptr: unset
    std::string origin;
  } cases[] = {
      {nullptr, PRODUCT},
      {"", PRODUCT},
      {"staging.tevrin.fr", PRODUCT},
      {"ftp://staging.tevrin.fr", PRODUCT},
      {"file:///etc/passwd", PRODUCT},
      {"javascript:alert(1)", PRODUCT},
      {"http://", PRODUCT},
      {"http://localhost:3000/some/path", "http://localhost:3000"},
      {"HTTPS://Staging.TEVRIN.fr:443/chemin?x=1#frag", "https://staging.tevrin.fr"},
      {"https://user:secret@staging.tevrin.fr", "https://staging.tevrin.fr"},
      {"  https://staging.tevrin.fr  ", "https://staging.tevrin.fr"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://staging.tevrin.fr:8443", "https://staging.tevrin.fr:8443"},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("TEVRIN_DESKTOP_ORIGIN", c.value, 1);
    else unsetenv("TEVRIN_DESKTOP_ORIGIN");
    EXPECT_EQ(app_origin(), c.origin) << (c.value ? c.value : "(unset)");
  }
  // Not valid UTF-8: as if unset.
  setenv("TEVRIN_DESKTOP_ORIGIN", "https://\xff\xfe.example", 1);
  EXPECT_EQ(app_origin(), PRODUCT);
  unsetenv("TEVRIN_DESKTOP_ORIGIN");
}

TEST(AppUrl, AcceptsOnlyAbsolutePathsOnTheOrigin) {
  const struct {
    std::string path;
    std::string url;
  } cases[] = {
      {"/", PRODUCT + "/"},
      {"", PRODUCT + "/dashboard?source=desktop"},
      {"messages", PRODUCT + "/dashboard?source=desktop"},
      {"//evil.example/x", PRODUCT + "/dashboard?source=desktop"},
      {"/todos", PRODUCT + "/todos"},
      {"/fr/connexion-app?provider=google&attente=1#haut",
       PRODUCT + "/fr/connexion-app?provider=google&attente=1#haut"},
      {"/mes notes", PRODUCT + "/mes%20notes"},
      {"/\\evil.example/x", PRODUCT + "//evil.example/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_url(c.path).href(), c.url) << c.path;

  setenv("TEVRIN_DESKTOP_ORIGIN", "http://localhost:3000/ignored", 1);
  EXPECT_EQ(app_url("/messages").href(), "http://localhost:3000/messages");
  EXPECT_EQ(app_url("").href(), "http://localhost:3000/dashboard?source=desktop");
  unsetenv("TEVRIN_DESKTOP_ORIGIN");
}

TEST(AppUrl, ABackslashAfterTheSlashKeepsTheOriginsHost) {
  EXPECT_EQ(platform::url_host(app_url("/\\evil.example/x")), std::string(settings::PRODUCT_HOST));
}

TEST_F(ShellApp, WhatStaysInAWindow) {
  const std::string origin = "https://app.tevrin.fr";
  const std::string ipc(settings::IPC_HOST), asset(settings::ASSET_HOST), bot(settings::BOT_CHALLENGE_HOST);
  const struct {
    std::string url;
    bool stays;
  } cases[] = {
      {"https://app.tevrin.fr/dashboard", true},
      {"https://APP.tevrin.fr:443/x", true},
      {"http://app.tevrin.fr/dashboard", false},
      {"https://www.app.tevrin.fr/", false},
      {"https://app.tevrin.fr:8443/", false},
      {"https://tevrin.fr/", false},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"data:text/html,<p>x</p>", true},
      {"blob:https://app.tevrin.fr/6f1d5c2e", true},
      {"app://localhost/index.html", true},
      {"http://" + ipc + "/invoke", true},
      {"https://" + ipc + ":1234/x", true},
      {"http://" + asset + ":9/f.png", true},
      {"https://" + bot + "/cdn-cgi/challenge?x=1", true},
      {"https://" + bot + ":8443/any", true},
      {"http://" + bot + "/cdn-cgi/challenge", false},
      {"mailto:equipe@tevrin.fr", false},
      {"tel:+33100000000", false},
      {"file:///etc/passwd", false},
      {"ftp://app.tevrin.fr/", false},
      {"javascript:alert(1)", false},
      {"tevrin://auth?code=x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_in_window(url(c.url), origin), c.stays) << c.url;
}

TEST_F(ShellApp, OnlyFourSchemesGoOutside) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://autre.example/page?a=1", true},
      {"http://autre.example/", true},
      {"mailto:equipe@tevrin.fr", true},
      {"tel:+33100000000", true},
      {"file:///etc/passwd", false},
      {"ftp://autre.example/", false},
      {"javascript:alert(1)", false},
      {"app://localhost/index.html", false},
      {"tevrin://auth?code=x", false},
      {"data:text/plain,x", false},
  };
  for (const auto& c : cases) {
    runtime->opened_urls.clear();
    open_outside(*app, url(c.url));
    EXPECT_EQ(runtime->opened_urls.size(), c.opened ? 1u : 0u) << c.url;
    if (c.opened && !runtime->opened_urls.empty()) {
      EXPECT_EQ(runtime->opened_urls[0], url(c.url).href());
    }
  }
}

TEST_F(ShellApp, NavigationPolicyKeepsOpensOrCancels) {
  const std::string origin = PRODUCT;
  EXPECT_EQ(navigation_policy(*app, origin, url(PRODUCT + "/todos")), platform::NavigationDecision::allow);
  EXPECT_TRUE(runtime->opened_urls.empty());
  EXPECT_EQ(navigation_policy(*app, origin, url("https://autre.example/x")), platform::NavigationDecision::cancel);
  EXPECT_EQ(runtime->opened_urls, (std::vector<std::string>{"https://autre.example/x"}));
  EXPECT_EQ(navigation_policy(*app, origin, url("file:///tmp/x")), platform::NavigationDecision::cancel);
  EXPECT_EQ(runtime->opened_urls.size(), 1u);

  // No handler for the link: it goes nowhere, and never into the window.
  runtime->opener_failure = platform::Error{"no handler"};
  EXPECT_EQ(navigation_policy(*app, origin, url("https://autre.example/y")), platform::NavigationDecision::cancel);
  EXPECT_EQ(navigation_policy(*app, origin, url("mailto:equipe@tevrin.fr")), platform::NavigationDecision::cancel);
  EXPECT_EQ(runtime->opened_urls.size(), 1u);
}

TEST_F(ShellApp, WithPolicyBindsTheWindowToTheOriginOfItsBuild) {
  setenv("TEVRIN_DESKTOP_ORIGIN", "http://localhost:3000", 1);
  auto builder = with_policy(platform::new_window_builder(*app, "page-x", url("about:blank")), *app);
  setenv("TEVRIN_DESKTOP_ORIGIN", "https://ailleurs.example", 1);
  const auto& spec = builder.spec();
  ASSERT_EQ(spec.startup_scripts.size(), 1u);
  EXPECT_EQ(spec.startup_scripts[0],
            "if (window.location.origin === \"http://localhost:3000\" && window.self === window.top) {try { "
            "Object.defineProperty(window, '__TEVRIN_NATIVE_AUTH__', { value: 'desktop', configurable: false, "
            "writable: false }); } catch (_) {}}");
  EXPECT_EQ(NATIVE_AUTH_SCRIPT_START.size(), 31u);
  EXPECT_EQ(NATIVE_AUTH_SCRIPT_END.size(), 171u);
  ASSERT_TRUE(spec.navigation_hook && spec.new_window_hook && spec.download_hook);
  // The window keeps its origin whatever the variable says later.
  EXPECT_EQ(spec.navigation_hook(url("http://localhost:3000/dashboard")), platform::NavigationDecision::allow);
  EXPECT_EQ(spec.navigation_hook(url("https://ailleurs.example/dashboard")), platform::NavigationDecision::cancel);
}

}  // namespace
}  // namespace tevrin
