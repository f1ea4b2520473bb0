// Manifest rules and release choice, served by a real HTTPS endpoint on loopback.
#include <gtest/gtest.h>

#include "manifest.hpp"
#include "platform/update_channel/network.hpp"
#include "support/support.hpp"

namespace {

using namespace update_channel_test;
using platform::parse_semver;

// Each case pairs a string with the verdict is_rfc3339_date_time must give. Accepted: lower-case t
// and z, 29 February in the leap year 2024, second 60 with a fraction, and offsets written with a
// colon. Rejected: 29 February 2023, month 13, a space as separator, no offset, hour 24, a dot
// with no digits after it, an offset without its colon, a bare date, a word, and the empty string.
TEST(Rfc3339, DateTimes) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", true},
      {"2024-05-01t12:00:00z", true},
      {"2024-02-29T23:59:60.123+01:00", true},
      {"2024-05-01T12:00:00-05:30", true},
      {"2023-02-29T12:00:00Z", false},
      {"2024-13-01T12:00:00Z", false},
      {"2024-05-01 12:00:00Z", false},
      {"2024-05-01T12:00:00", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T12:00:00.Z", false},
      {"2024-05-01T12:00:00+0100", false},
      {"2024-05-01", false},
      {"yesterday", false},
      {"", false},
  };
  // The text is streamed into the assertion because the loop gives a failure no other label.
  for (const auto& c : cases) EXPECT_EQ(platform::update_channel::is_rfc3339_date_time(c.text), c.valid) << c.text;
}

// Fixture for the tests that need the HTTPS stub server. SetUp skips them when the test CA is not
// trusted. test_ca_trusted throws instead of returning false when ctest has prepared an isolated
// namespace, so a broken set-up fails rather than skips.
class Manifest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, and the test body is then not run.
  void SetUp() override {
    if (!test_ca_trusted())
      GTEST_SKIP() << "the test CA is not trusted here (needs a private namespace: run through ctest)";
  }
};

// This build's keys, "<os>-<arch>-app" then "<os>-<arch>".
const std::string KEY = std::string(platform::BUILD_TARGET_OS) + "-" + platform::BUILD_TARGET_ARCH;

// Each manifest body is served and run through a real check_for_update against a current version.
// The result falls into one of three outcomes: none means the check succeeds and finds no update;
// update means it succeeds with a release whose version and download_url match the case; fail
// means the check returns an error.
TEST_F(Manifest, EveryRuleOfTheManifest) {
  enum Outcome { none, update, fail };
  // The three entries differ only in their URL, so the download_url of a result shows which
  // platform key was chosen.
  const std::string app = R"({"url":"https://dl.test/app.tar.gz","signature":"c2ln"})";
  const std::string plain = R"({"url":"https://dl.test/plain.tar.gz","signature":"c2ln"})";
  const std::string other = R"({"url":"https://dl.test/other.tar.gz","signature":"c2ln"})";
  // These are key prefixes, quotes and colon included, to put in front of an entry. If KEY is
  // linux-x86_64, for example, app_key is "linux-x86_64-app": and plain_key is "linux-x86_64":.
  const std::string app_key = "\"" + KEY + "-app\":", plain_key = "\"" + KEY + "\":";
  struct Case {
    const char* what;
    std::string body;
    const char* current;
    Outcome outcome;
    // Only update cases set version and url. Other cases keep these empty defaults, and no branch
    // reads them.
    const char* version = "";
    const char* url = "";
  };
  // Some outcomes are worth noting. A release no newer than the current version gives none even
  // without an entry for this platform. An -appimage key does not stand in for -app. The
  // pre-release 1.4.0-beta.1 ranks below a current 1.4.0 but above 1.3.9. Build metadata decides
  // between 1.4.0+1 and 1.4.0+2. A platforms object is preferred over a top-level url. A missing
  // url or signature fails, even when the missing one is in another platform's entry.
  const Case cases[] = {
      {"own version, no entry for this platform", R"({"version":"1.2.0","platforms":{"other-x86_64":)" + other + "}}",
       "1.2.0", none},
      {"lower version, no entry for this platform", R"({"version":"1.1.9","platforms":{}})", "1.2.0", none},
      {"leading v", R"({"version":"v1.4.0","platforms":{)" + plain_key + plain + "}}", "1.2.0", update, "1.4.0",
       "https://dl.test/plain.tar.gz"},
      {"several leading v", R"({"version":"vvv1.4.0","url":"https://dl.test/p","signature":"s"})", "1.2.0", update,
       "1.4.0", "https://dl.test/p"},
      {"name instead of version", R"({"name":"1.4.0","url":"https://dl.test/p","signature":"s"})", "1.2.0", update,
       "1.4.0", "https://dl.test/p"},
      {"version wins over name", R"({"version":"1.4.0","name":"junk","url":"https://dl.test/p","signature":"s"})",
       "1.2.0", update, "1.4.0", "https://dl.test/p"},
      {"bundle key before plain key",
       R"({"version":"1.4.0","platforms":{)" + plain_key + plain + "," + app_key + app + "}}", "1.2.0", update, "1.4.0",
       "https://dl.test/app.tar.gz"},
      {"plain key alone", R"({"version":"1.4.0","platforms":{)" + plain_key + plain + "}}", "1.2.0", update, "1.4.0",
       "https://dl.test/plain.tar.gz"},
      {"only other platforms",
       R"({"version":"1.4.0","platforms":{"other-x86_64-app":)" + other + R"(,"windows-x86_64":)" + other + "}}",
       "1.2.0", fail},
      {"another bundle type only", R"({"version":"1.4.0","platforms":{)" + ("\"" + KEY + "-appimage\":") + other + "}}",
       "1.2.0", fail},
      {"platforms win over top-level url",
       R"({"version":"1.4.0","url":"https://dl.test/top","signature":"s","platforms":{)" + app_key + app + "}}",
       "1.2.0", update, "1.4.0", "https://dl.test/app.tar.gz"},
      {"single package", R"({"version":"1.4.0","url":"https://dl.test/p","signature":"s"})", "1.2.0", update, "1.4.0",
       "https://dl.test/p"},
      {"single package without signature", R"({"version":"1.4.0","url":"https://dl.test/p"})", "1.2.0", fail},
      {"single package without url", R"({"version":"1.4.0","signature":"s"})", "1.2.0", fail},
      {"platform entry without signature",
       R"({"version":"1.4.0","platforms":{)" + app_key + app + R"(,"other-x86_64":{"url":"https://dl.test/l"}}})",
       "1.2.0", fail},
      {"package url not a URL", R"({"version":"1.4.0","url":"not a url","signature":"s"})", "1.2.0", fail},
      {"pub_date not RFC 3339",
       R"({"version":"1.4.0","pub_date":"2024-05-01 12:00","url":"https://dl.test/p","signature":"s"})", "1.2.0", fail},
      {"pub_date RFC 3339",
       R"({"version":"1.4.0","pub_date":"2024-05-01T12:00:00.5+02:00","url":"https://dl.test/p","signature":"s"})",
       "1.2.0", update, "1.4.0", "https://dl.test/p"},
      {"pub_date absent", R"({"version":"1.4.0","url":"https://dl.test/p","signature":"s"})", "1.2.0", update, "1.4.0",
       "https://dl.test/p"},
      {"pre-release of the current version", R"({"version":"1.4.0-beta.1","url":"https://dl.test/p","signature":"s"})",
       "1.4.0", none},
      {"pre-release above the current version",
       R"({"version":"1.4.0-beta.1","url":"https://dl.test/p","signature":"s"})", "1.3.9", update, "1.4.0-beta.1",
       "https://dl.test/p"},
      {"build metadata breaks the tie", R"({"version":"1.4.0+2","url":"https://dl.test/p","signature":"s"})", "1.4.0+1",
       update, "1.4.0+2", "https://dl.test/p"},
      {"version missing", R"({"url":"https://dl.test/p","signature":"s"})", "1.2.0", fail},
      {"version not semver", R"({"version":"1.4","url":"https://dl.test/p","signature":"s"})", "1.2.0", fail},
      {"version not a string", R"({"version":140,"url":"https://dl.test/p","signature":"s"})", "1.2.0", fail},
      {"notes not a string", R"({"version":"1.4.0","notes":7,"url":"https://dl.test/p","signature":"s"})", "1.2.0",
       fail},
      {"not an object", R"(["1.4.0"])", "1.2.0", fail},
      {"not JSON", R"({"version":"1.4.0",)", "1.2.0", fail},
      {"unknown keys ignored", R"({"version":"1.4.0","extra":{"a":1},"url":"https://dl.test/p","signature":"s"})",
       "1.2.0", update, "1.4.0", "https://dl.test/p"},
  };
  // One server serves every case. route rewrites the answer for /updater.json before each check,
  // so the cases run in turn against the same port.
  Server server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.route("/updater.json", {{"status", 200}, {"body", c.body}});
    // Each case gets a fresh updater built with its own current version. The only endpoint is the
    // stub's URL.
    auto updater = platform::make_updater({.endpoints = {server.url("/updater.json")}, .user_agent = "test/1"},
                                          parse_semver(c.current).value());
    // make_updater does not see the body, so it must succeed for every case. Manifest errors show
    // up only at check time.
    ASSERT_TRUE(updater.has_value());
    // The outer layer of the result carries an error. The inner optional tells whether a newer
    // release exists.
    auto result = platform::check_for_update(*updater);
    switch (c.outcome) {
      case none:
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // when there is an error.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_FALSE(result->has_value());
        break;
      case update:
        ASSERT_TRUE(result.has_value()) << result.error().message;
        ASSERT_TRUE(result->has_value());
        // The expected version has no leading v even when the manifest wrote one, because the
        // check strips it.
        EXPECT_EQ((*result)->version, c.version);
        EXPECT_EQ((*result)->download_url, c.url);
        break;
      case fail: EXPECT_FALSE(result.has_value()); break;
    }
  }
}

// Keys name the build's real system: a Linux build never takes a macOS package, and the macOS
// target takes exactly "darwin-x86_64-app", then "darwin-x86_64".
TEST_F(Manifest, ThePackageIsChosenForTheBuildsSystem) {
  // This target is built by hand so the lookup can be checked for a system other than the one
  // running the test. It must accept darwin-x86_64-app, then darwin-x86_64, and nothing else.
  const platform::UpdateTarget mac{"darwin", "x86_64", "app"};
  struct Case {
    const char* what;
    platform::UpdateTarget target;
    std::vector<std::string> keys;
    std::optional<std::string> chosen;
  };
  // The "this build" cases use a default UpdateTarget, which is expected to match KEY, the os and
  // arch of the running build.
  const Case cases[] = {
      {"mac: bundle key first",
       mac,
       {"darwin-x86_64", "darwin-x86_64-app", "darwin-aarch64-app", "linux-x86_64-app"},
       "darwin-x86_64-app"},
      {"mac: then the plain key", mac, {"darwin-x86_64", "darwin-aarch64-app", "linux-x86_64-app"}, "darwin-x86_64"},
      {"mac: no other system or architecture",
       mac,
       {"darwin-aarch64-app", "darwin-aarch64", "linux-x86_64-app", "linux-x86_64"},
       std::nullopt},
      {"this build: bundle key first", {}, {KEY, KEY + "-app"}, KEY + "-app"},
      {"this build: then the plain key", {}, {KEY, "darwin-x86_64-app"}, KEY},
      {"this build: never a macOS package", {}, {"darwin-x86_64-app", "darwin-x86_64"}, std::nullopt},
  };
#ifdef __linux__
  // On Linux the default target must name linux. The "never a macOS package" case then checks a
  // real mismatch.
  EXPECT_EQ(platform::UpdateTarget{}.os, "linux");
#endif
  Server server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json platforms = nlohmann::json::object();
    // Each URL ends with its own key, so the download_url of the result names the key that won.
    for (const auto& key : c.keys) platforms[key] = {{"url", "https://dl.test/" + key}, {"signature", "s"}};
    server.route("/u",
                 {{"status", 200}, {"body", nlohmann::json{{"version", "1.4.0"}, {"platforms", platforms}}.dump()}});
    auto updater =
        platform::make_updater({.endpoints = {server.url("/u")}, .target = c.target}, parse_semver("1.2.0").value());
    auto result = platform::check_for_update(updater.value());
    // A missing choice must make the check fail, not merely report no update, because 1.4.0 is
    // newer than 1.2.0.
    if (!c.chosen) {
      EXPECT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->download_url, "https://dl.test/" + *c.chosen);
  }
}

// One check shows that notes, pub_date, signature and the current version reach the update handle.
// A second check with the same updater, after the route changes, shows that a JSON null for notes
// gives an empty optional rather than an error.
TEST_F(Manifest, HandleCarriesNotesDateSignatureAndVersions) {
  Server server;
  server.route("/u", {{"status", 200},
                      {"body", R"({"version":"v1.4.0","notes":"Nouveautés","pub_date":"2024-05-01T12:00:00Z",)"
                               R"("platforms":{")" +
                                   KEY + R"(-app":{"url":"https://dl.test/a","signature":"U0lH"}}})"}});
  auto updater = platform::make_updater({.endpoints = {server.url("/u")}}, parse_semver("1.2.0").value()).value();
  auto update = platform::check_for_update(updater).value().value();
  EXPECT_EQ(update.version, "1.4.0");
  EXPECT_EQ(update.notes, "Nouveautés");
  EXPECT_EQ(update.pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(update.signature, "U0lH");
  // current_version holds the version passed to make_updater, formatted back to text.
  EXPECT_EQ(platform::format_semver(update.current_version), "1.2.0");

  server.route("/u", {{"status", 200},
                      {"body", R"({"version":"1.4.0","notes":null,"url":"https://dl.test/a","signature":"s"})"}});
  // The same updater is reused; the route was swapped just before this check.
  EXPECT_FALSE(platform::check_for_update(updater).value()->notes.has_value());
}

}  // namespace
