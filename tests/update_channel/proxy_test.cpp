// Proxy choice: the pure order, then real requests through a recording proxy on loopback.
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/glib_ptr.hpp"
#include "platform/update_channel/network.hpp"
#include "proxy.hpp"
#include "support/support.hpp"

namespace {

using namespace update_channel_test;
using platform::update_channel::choose_proxy;

// choose_proxy receives the scheme, an environment lookup and a system-setting lookup as
// callables, so each case fakes both. The cases pin the order: the scheme's variable in upper
// case, then in lower case, with an empty value counting as unset; then the system setting; then
// ALL_PROXY or all_proxy. NO_PROXY is read before no_proxy. A set REQUEST_METHOD, even an empty
// one, turns every proxy off.
TEST(ProxyChoice, FollowsTheOrderOfSources) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    const char* scheme;
    Env env;
    const char* system;
    const char* proxy;
    const char* no_proxy;
  };
  const Case cases[] = {
      {"nothing set", "https", {}, nullptr, "", ""},
      {"HTTPS_PROXY", "https", {{"HTTPS_PROXY", "http://up:1"}}, nullptr, "http://up:1", ""},
      {"upper before lower",
       "https",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       nullptr,
       "http://up:1",
       ""},
      {"lower alone", "https", {{"https_proxy", "http://low:1"}}, nullptr, "http://low:1", ""},
      {"empty upper falls to lower",
       "https",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
       nullptr,
       "http://low:1",
       ""},
      {"HTTP_PROXY ignored for https", "https", {{"HTTP_PROXY", "http://h:1"}}, nullptr, "", ""},
      {"HTTP_PROXY for http",
       "http",
       {{"HTTP_PROXY", "http://h:1"}, {"HTTPS_PROXY", "http://s:1"}},
       nullptr,
       "http://h:1",
       ""},
      {"environment before system", "https", {{"HTTPS_PROXY", "http://env:1"}}, "http://sys:2", "http://env:1", ""},
      {"system before ALL_PROXY", "https", {{"ALL_PROXY", "http://all:1"}}, "http://sys:2", "http://sys:2", ""},
      {"ALL_PROXY last", "https", {{"ALL_PROXY", "http://all:1"}}, nullptr, "http://all:1", ""},
      {"all_proxy lower", "https", {{"all_proxy", "http://all:1"}}, nullptr, "http://all:1", ""},
      {"NO_PROXY upper first",
       "https",
       {{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "x.test"}, {"no_proxy", "y.test"}},
       nullptr,
       "http://a:1",
       "x.test"},
      {"no_proxy lower",
       "https",
       {{"ALL_PROXY", "http://a:1"}, {"no_proxy", "y.test"}},
       nullptr,
       "http://a:1",
       "y.test"},
      {"REQUEST_METHOD turns every proxy off",
       "https",
       {{"REQUEST_METHOD", ""}, {"HTTPS_PROXY", "http://up:1"}},
       "http://sys:2",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lookup returns nullopt for names the case leaves out and the stored string otherwise,
    // even when it is empty. This keeps "set but empty" apart from "unset".
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // This lookup ignores the string it is given and returns the same setting for every request.
    auto system = [&](std::string_view) { return c.system ? std::optional<std::string>(c.system) : std::nullopt; };
    auto choice = choose_proxy(c.scheme, env, system);
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.no_proxy, c.no_proxy);
  }
}

// These are the variables any test here may set. SetUp, TearDown and each environment case save,
// clear or restore exactly this list.
const char* const VARIABLES[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",    "ALL_PROXY",
                                 "all_proxy",   "NO_PROXY",    "no_proxy",   "REQUEST_METHOD"};

// Each test starts from an environment without proxy variables, whatever the machine sets.
class ThroughProxy : public ::testing::Test {
 protected:
  // The variables are saved and cleared before the children start, so proxy settings on the host
  // cannot route the checks.
  void SetUp() override {
    if (!test_ca_trusted())
      GTEST_SKIP() << "the test CA is not trusted here (needs a private namespace: run through ctest)";
    for (const char* v : VARIABLES)
      if (const char* value = std::getenv(v)) saved_[v] = value;
    for (const char* v : VARIABLES) unsetenv(v);
    // Both children are held in optionals and started only here, after the skip check. A skipped
    // test spawns neither.
    server_.emplace();
    proxy_.emplace();
    // A 204 with no body must give a successful check, as check_went_through_proxy expects.
    server_->route("/u", {{"status", 204}});
  }
  // Clearing first removes variables a test added that the host never had. Then the saved values
  // are put back.
  void TearDown() override {
    for (const char* v : VARIABLES) unsetenv(v);
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }
  // Runs one check and tells whether it went through the proxy.
  bool check_went_through_proxy() {
    // Only log lines added by this check count, so the size is taken before the check.
    const auto before = proxy_->requests().size();
    auto updater = platform::make_updater({.endpoints = {server_->url("/u")}, .connect_timeout_s = 5},
                                          platform::parse_semver("1.2.0").value());
    auto result = platform::check_for_update(updater.value());
    EXPECT_TRUE(result.has_value()) << result.error().message;
    auto seen = proxy_->requests();
    // An HTTPS request through the proxy is tunnelled, so the proxy logs only CONNECT with host
    // and port. The count must grow by exactly one, and that one line must name the server's port.
    return seen.size() == before + 1 &&
           seen.back() == "CONNECT 127.0.0.1:" + std::to_string(server_->child.port) + " HTTP/1.1";
  }
  std::map<std::string, std::string> saved_;
  std::optional<Server> server_;
  std::optional<Proxy> proxy_;
};

// Each case clears every variable, sets its own, and runs one check. The dead lower-case proxy at
// port 9 would make the check fail if it were used.
TEST_F(ThroughProxy, EnvironmentVariables) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool via_proxy;
  };
  const std::string p = proxy_->url();
  const Case cases[] = {
      {"none", {}, false},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", p}}, true},
      {"https_proxy", {{"https_proxy", p}}, true},
      {"HTTPS_PROXY before a dead lower-case one", {{"HTTPS_PROXY", p}, {"https_proxy", "http://127.0.0.1:9"}}, true},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", p}, {"http_proxy", p}}, false},
      {"ALL_PROXY", {{"ALL_PROXY", p}}, true},
      {"NO_PROXY names the host", {{"HTTPS_PROXY", p}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy names another host", {{"HTTPS_PROXY", p}, {"no_proxy", "elsewhere.test"}}, true},
      {"REQUEST_METHOD set", {{"HTTPS_PROXY", p}, {"REQUEST_METHOD", "GET"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* v : VARIABLES) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    EXPECT_EQ(check_went_through_proxy(), c.via_proxy);
  }
}

// A plain-HTTP server serves 1000 bytes, each of value 7, signed with fresh keys. With HTTP_PROXY
// set, the proxy must log a GET that carries the full URL, not a CONNECT.
TEST_F(ThroughProxy, PlainHttpPackageUsesHttpProxy) {
  Server plain(false);
  Keys keys;
  std::vector<std::uint8_t> package(1000, 7);
  write_file(plain.dir.path / "pkg", std::string(package.begin(), package.end()));
  plain.route("/pkg", {{"status", 200}, {"body_file", (plain.dir.path / "pkg").string()}});
  setenv("HTTP_PROXY", proxy_->url().c_str(), 1);
  // The Update is built by hand, without a check. Its settings give the public key that
  // download_update verifies the package against.
  platform::Update update{.version = "1.4.0",
                          .download_url = plain.url("/pkg"),
                          .signature = keys.sign(package, "t"),
                          .settings = {.pubkey = keys.pubkey_b64(), .connect_timeout_s = 5}};
  auto bytes = platform::download_update(update);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  ASSERT_FALSE(proxy_->requests().empty());
  EXPECT_EQ(proxy_->requests().back(), "GET " + plain.url("/pkg") + " HTTP/1.1");
}

// GNOME's setting, in the test's private in-memory settings store (support.cpp): the user's real
// settings are neither read nor written.
TEST_F(ThroughProxy, DesktopSettingBetweenEnvironmentAndAllProxy) {
  // This assertion stops the test before any write if the in-memory backend is not in force.
  const platform::GObjectPtr<GSettingsBackend> backend(g_settings_backend_get_default());
  ASSERT_EQ(std::string(G_OBJECT_TYPE_NAME(backend.get())), "GMemorySettingsBackend");
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Passing TRUE also searches parent schema sources. Without the schema the test skips, because
  // g_settings_new aborts on a schema that is not installed.
  const platform::Owned<GSettingsSchema> schema(
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr);
  if (!schema) GTEST_SKIP() << "GNOME's proxy schema is not installed (gsettings-desktop-schemas)";
  const platform::GObjectPtr<GSettings> settings(g_settings_new("org.gnome.system.proxy"));
  const platform::GObjectPtr<GSettings> https(g_settings_get_child(settings.get(), "https"));
  g_settings_set_string(https.get(), "host", "127.0.0.1");
  g_settings_set_int(https.get(), "port", proxy_->child.port);

  // Host and port are already set, but the proxy mode still has its default.
  EXPECT_FALSE(check_went_through_proxy()) << "mode is still none";
  g_settings_set_string(settings.get(), "mode", "manual");
  EXPECT_TRUE(check_went_through_proxy());
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);  // nothing listens there: the environment wins
  auto updater = platform::make_updater({.endpoints = {server_->url("/u")}, .connect_timeout_s = 5},
                                        platform::parse_semver("1.2.0").value());
  // check_went_through_proxy is not used here because it expects success. The failure itself shows
  // that the environment is read before the desktop setting.
  EXPECT_FALSE(platform::check_for_update(updater.value()).has_value());
}

}  // namespace
