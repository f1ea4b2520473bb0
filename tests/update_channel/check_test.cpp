// The manifest request loop and the package download against real loopback HTTPS servers.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cctype>

#include "platform/update_channel/network.hpp"
#include "support/support.hpp"

namespace {

using namespace update_channel_test;
using platform::parse_semver;

// Announces 1.4.0, newer than the 1.2.0 that check() uses by default, so any check that reads it
// finds an update.
const char* const MANIFEST = R"({"version":"1.4.0","url":"https://dl.test/p","signature":"s"})";

// Fixture for the manifest checks; each test runs loopback HTTPS Servers whose certificates come
// from a test CA, and every test is skipped unless that CA is trusted.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_ca_trusted())
      GTEST_SKIP() << "the test CA is not trusted here (needs a private namespace: run through ctest)";
  }
  // Small limits make failures come quickly: a 5 s connect timeout, and fewer than 1 byte a second
  // over 5 s counts as a stalled transfer.
  static platform::UpdaterSettings settings(std::vector<std::string> endpoints) {
    return {.endpoints = std::move(endpoints),
            .user_agent = "tevrin-test/9",
            .connect_timeout_s = 5,
            .low_speed_bytes = 1,
            .low_speed_time_s = 5};
  }
  // Builds an updater from the endpoints and the current version and runs one check; a refused
  // configuration comes back as the same error type, so callers handle one Result. value()
  // requires the version string to parse.
  static platform::Result<std::optional<platform::Update>> check(std::vector<std::string> endpoints,
                                                                 const char* current = "1.2.0") {
    auto updater = platform::make_updater(settings(std::move(endpoints)), parse_semver(current).value());
    if (!updater) return std::unexpected(updater.error());
    return platform::check_for_update(*updater);
  }
};

// A 204 from the first endpoint means no update: the check succeeds with nothing, and the second
// server is never asked.
TEST_F(Channel, NoContentEndsTheCheckWithoutAskingFurther) {
  Server first, second;
  first.route("/u", {{"status", 204}});
  second.route("/u", {{"status", 200}, {"body", MANIFEST}});
  auto result = check({first.url("/u"), second.url("/u")});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(second.requests().empty());
}

// Each kind of bad first answer is skipped in favour of the second server's manifest, and the
// first server is asked exactly once, so nothing is retried.
TEST_F(Channel, FailingEndpointsAreSkippedUntilOneServesAManifest) {
  struct Case {
    const char* what;
    nlohmann::json first_answer;
  };
  const Case cases[] = {
      {"server error", {{"status", 500}, {"body", "boom"}}},
      {"not found", {{"status", 404}}},
      {"redirect-free 3xx", {{"status", 304}}},
      {"invalid JSON", {{"status", 200}, {"body", "{not json"}}},
      {"invalid manifest", {{"status", 200}, {"body", R"({"version":"1.4"})"}}},
  };
  // New servers for each case, so request counts start from zero every time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server first, second;
    first.route("/u", c.first_answer);
    second.route("/u", {{"status", 200}, {"body", MANIFEST}});
    auto result = check({first.url("/u"), second.url("/u")});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "1.4.0");
    EXPECT_EQ(first.requests().size(), 1u);
  }
}

TEST_F(Channel, TransportFailureThenSuccess) {
  std::string dead_url;
  {
    Server gone;
    dead_url = gone.url("/u");
  }
  Server live;
  live.route("/u", {{"status", 200}, {"body", MANIFEST}});
  auto result = check({dead_url, live.url("/u")});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->has_value());
}

// A 503, then a JSON array that is no manifest: the check fails and names the manifest; with the
// 503 endpoint alone the message carries that status code instead.
TEST_F(Channel, FailsWhenNoEndpointServesAManifest) {
  Server a, b;
  a.route("/u", {{"status", 503}});
  b.route("/u", {{"status", 200}, {"body", "[]"}});
  auto result = check({a.url("/u"), b.url("/u")});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("manifest"), std::string::npos) << result.error().message;

  auto only_status = check({a.url("/u")});
  ASSERT_FALSE(only_status.has_value());
  EXPECT_NE(only_status.error().message.find("503"), std::string::npos) << only_status.error().message;
}

TEST_F(Channel, RefusesUntrustedOrMisnamedCertificates) {
  for (const char* cert : {"other", "selfsigned"}) {
    SCOPED_TRACE(cert);
    // An HTTPS server using the named certificate; a certificate for another name and a
    // self-signed one must both make the check fail.
    Server server(true, cert);
    server.route("/u", {{"status", 200}, {"body", MANIFEST}});
    EXPECT_FALSE(check({server.url("/u")}).has_value());
  }
}

// The placeholders name the machine the build runs on, as the kernel names it.
TEST_F(Channel, SendsUserAgentAcceptAndFillsPlaceholders) {
  utsname machine{};
  ASSERT_EQ(uname(&machine), 0);
  std::string system = machine.sysname;
  // The cast to unsigned char keeps tolower defined for bytes above 127, which plain char may hold
  // as negative values.
  for (auto& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Expected path: lower-cased kernel system name, machine name, the literal app, then the version
  // with its plus sign percent-encoded as %2B.
  const std::string path = "/" + system + "/" + machine.machine + "/app/1.2.0-rc.1%2Bb.7/updater.json";
  Server server;
  server.route(path, {{"status", 204}});
  // The arch placeholder is written with percent-encoded braces and must still be filled;
  // bundle_type becomes app and current_version the encoded version.
  auto endpoint = server.url("/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/{{current_version}}/updater.json");
  ASSERT_TRUE(check({endpoint}, "1.2.0-rc.1+b.7").has_value());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], path);
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "tevrin-test/9");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
}

// A 302 to another route on the same HTTPS server is followed; a 302 to the plain-HTTP server
// fails the check before that server gets any request.
TEST_F(Channel, FollowsRedirectsOnlyToHttps) {
  Server server, plain(false);
  plain.route("/u", {{"status", 200}, {"body", MANIFEST}});
  server.route("/u", {{"status", 200}, {"body", MANIFEST}});
  server.route("/moved", {{"status", 302}, {"headers", {{"Location", server.url("/u")}}}});
  server.route("/downgrade", {{"status", 302}, {"headers", {{"Location", plain.url("/u")}}}});
  auto moved = check({server.url("/moved")});
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_TRUE(moved->has_value());
  EXPECT_FALSE(check({server.url("/downgrade")}).has_value());
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Channel, StalledServerFailsInsteadOfHanging) {
  Server server;
  // This route does not answer in time; with the low-speed window cut to one second, the check
  // must fail rather than wait for it.
  server.route("/u", {{"stall", 30}});
  auto s = settings({server.url("/u")});
  s.low_speed_time_s = 1;
  // value() holds because the settings name one HTTPS endpoint, which make_updater accepts.
  auto result = platform::check_for_update(platform::make_updater(s, parse_semver("1.2.0").value()).value());
  EXPECT_FALSE(result.has_value());
}

// At least one endpoint is required and each must be an HTTPS URL: an empty list, plain HTTP, an
// ftp URL among HTTPS ones and unparsable text are all refused.
TEST(Updater, RefusesConfigurationsWithoutHttpsEndpoints) {
  auto v = parse_semver("1.2.0").value();
  EXPECT_FALSE(platform::make_updater({}, v).has_value());
  EXPECT_FALSE(platform::make_updater({.endpoints = {"http://127.0.0.1/updater.json"}}, v).has_value());
  EXPECT_FALSE(platform::make_updater({.endpoints = {"https://a.test/u", "ftp://a.test/u"}}, v).has_value());
  EXPECT_FALSE(platform::make_updater({.endpoints = {"not a url"}}, v).has_value());
  EXPECT_TRUE(platform::make_updater({.endpoints = {"https://downloads.tevrin.fr/updater.json"}}, v).has_value());
}

// Adds a signing key pair and a 300000-byte package of one repeated byte, and builds Updates whose
// settings carry the public key.
class Download : public Channel {
 protected:
  Keys keys;
  std::vector<std::uint8_t> package = std::vector<std::uint8_t>(300000, 0x5a);

  // The settings come from an immediately invoked lambda so the designated initializer gets one
  // expression; they list no endpoints, as a download needs only the update's URL.
  platform::Update update(const std::string& url, const std::string& signature) {
    return {.version = "1.4.0",
            .current_version = parse_semver("1.2.0").value(),
            .download_url = url,
            .signature = signature,
            .settings = [&] {
              auto s = settings({});
              s.pubkey = keys.pubkey_b64();
              return s;
            }()};
  }
};

TEST_F(Download, ReturnsVerifiedBytesAndReportsChunks) {
  Server server;
  write_file(server.dir.path / "pkg", std::string(package.begin(), package.end()));
  server.route("/pkg", {{"status", 200}, {"body_file", (server.dir.path / "pkg").string()}});
  std::size_t received = 0;
  std::optional<std::uint64_t> length;
  bool ended = false;
  auto bytes = platform::download_update(
      update(server.url("/pkg"), keys.sign(package, "version:1.4.0")),
      [&](std::size_t n, std::optional<std::uint64_t> l) { received += n, length = l; }, [&] { ended = true; });
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, package);
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(length, package.size());
  EXPECT_TRUE(ended);
  auto requests = server.requests();
  EXPECT_EQ(requests.at(0)["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(requests.at(0)["headers"]["user-agent"], "tevrin-test/9");
}

TEST_F(Download, FailsOnStatusAlterationAndOtherKey) {
  Server server;
  auto altered = package;
  // One bit flipped in byte 100, so a signature over the original bytes no longer matches.
  altered[100] ^= 0x01;
  write_file(server.dir.path / "pkg", std::string(altered.begin(), altered.end()));
  server.route("/altered", {{"status", 200}, {"body_file", (server.dir.path / "pkg").string()}});
  server.route("/missing", {{"status", 404}, {"body", "no"}});
  Keys other;
  // In order: a 404 fails, the original bytes' signature fails on altered bytes, another key's
  // fails, one naming 1.4.1 fails; only the right key, bytes and version succeed.
  EXPECT_FALSE(platform::download_update(update(server.url("/missing"), keys.sign(package, "t"))).has_value());
  EXPECT_FALSE(platform::download_update(update(server.url("/altered"), keys.sign(package, "t"))).has_value());
  EXPECT_FALSE(platform::download_update(update(server.url("/altered"), other.sign(altered, "t"))).has_value());
  EXPECT_FALSE(
      platform::download_update(update(server.url("/altered"), keys.sign(altered, "version:1.4.1"))).has_value());
  EXPECT_TRUE(
      platform::download_update(update(server.url("/altered"), keys.sign(altered, "version:1.4.0"))).has_value());
}

}  // namespace

// A hostile server is bounded in size and time: small limits through the settings keep this fast.
class Bounds : public Download {
 protected:
  // A limit small enough to keep these tests fast; fetch sets it as max_package_bytes.
  static constexpr std::uint64_t MAX_BYTES = 100000;
  // One server per test; every call to fetch replaces its /pkg route.
  Server server;

  // A download's result with the number of progress calls and the bytes they reported.
  struct Fetched {
    platform::Result<std::vector<std::uint8_t>> bytes;
    std::size_t chunks = 0, received = 0;
  };
  // Routes /pkg and downloads it with the 100000-byte cap and a 20 s package timeout, then runs
  // adjust last so a test can override both; the default signature suits only tests that fail
  // before verification.
  Fetched fetch(const nlohmann::json& route, const std::string& signature = "s",
                void (*adjust)(platform::UpdaterSettings&) = nullptr) {
    server.route("/pkg", route);
    auto u = update(server.url("/pkg"), signature);
    u.settings.max_package_bytes = MAX_BYTES;
    u.settings.package_timeout_s = 20;
    if (adjust) adjust(u.settings);
    // Starts as an empty error; the download's own result replaces it.
    Fetched f{std::unexpected(platform::Error{})};
    f.bytes = platform::download_update(u, [&](std::size_t n, auto) { ++f.chunks, f.received += n; });
    return f;
  }
  // Empty on success, so it can be streamed into any failure message.
  static std::string message(const Fetched& f) { return f.bytes ? "" : f.bytes.error().message; }
};

TEST_F(Bounds, AnAnnouncedLengthAboveTheMaximumIsRefusedBeforeTheBody) {
  // 101 repeats of 1000 bytes give a body of 101000 bytes, 1000 over the cap, so the download must
  // refuse before any chunk reaches the callback.
  auto f = fetch({{"body", std::string(1000, 'x')}, {"repeat", MAX_BYTES / 1000 + 1}});
  ASSERT_FALSE(f.bytes.has_value());
  EXPECT_NE(message(f).find("larger than the maximum of 100000 bytes"), std::string::npos) << message(f);
  EXPECT_EQ(f.chunks, 0u) << "no part of the body may be read";
}

TEST_F(Bounds, ABodyPassingTheMaximumIsEndedAtOnce) {
  // The length is hidden two ways, chunked encoding or a null content_length, so the cap can only
  // be enforced while the body arrives.
  for (const nlohmann::json& length : {nlohmann::json("chunked"), nlohmann::json(nullptr)}) {
    SCOPED_TRACE(length.dump());
    nlohmann::json route = {{"body", std::string(1000, 'x')}, {"repeat", -1}};
    if (length.is_null()) route["content_length"] = nullptr;
    else route["chunked"] = true;
    auto f = fetch(route);
    ASSERT_FALSE(f.bytes.has_value());
    EXPECT_NE(message(f).find("larger than the maximum"), std::string::npos) << message(f);
    // Bytes reported to the callback never pass the cap.
    EXPECT_LE(f.received, MAX_BYTES);
  }
}

// Up front from the announced length, then by doubling: never more than the maximum.
TEST_F(Bounds, TheReservationNeverPassesTheMaximum) {
  // Exactly 100000 bytes, once with its length announced and once chunked in 1000-byte pieces; the
  // capacity check shows the buffer never grew past the cap.
  const std::vector<std::uint8_t> body(MAX_BYTES, 'y');
  const auto signature = keys.sign(body, "version:1.4.0");
  const nlohmann::json routes[] = {
      {{"body", std::string(body.begin(), body.end())}},
      {{"body", std::string(1000, 'y')}, {"repeat", MAX_BYTES / 1000}, {"chunked", true}, {"delay", 0.002}},
  };
  for (const auto& route : routes) {
    auto f = fetch(route, signature);
    ASSERT_TRUE(f.bytes.has_value()) << message(f);
    EXPECT_EQ(f.bytes->size(), MAX_BYTES);
    EXPECT_LE(f.bytes->capacity(), MAX_BYTES);
  }
}

TEST_F(Bounds, AnAllocationFailureIsAFailedDownload) {
  // An announced length of 2^61 bytes under a cap raised to 2^62 passes the size check, so the
  // reservation itself fails and must come back as an error.
  auto f = fetch({{"body", "abc"}, {"content_length", std::uint64_t{1} << 61}}, "s",
                 [](platform::UpdaterSettings& s) { s.max_package_bytes = std::uint64_t{1} << 62; });
  ASSERT_FALSE(f.bytes.has_value());
  EXPECT_NE(message(f).find("not enough memory"), std::string::npos) << message(f);
}

// Just above the low-speed limit for ever: only the overall limit ends the check or the download.
TEST_F(Bounds, ASlowServerIsEndedByTheOverallLimit) {
  // Nine bytes every 0.2 s is 45 bytes a second, and 60 chunks take 12 s, far longer than the 2 s
  // overall limits set below.
  const nlohmann::json trickle = {{"body", "{        "}, {"repeat", 60}, {"delay", 0.2}, {"chunked", true}};
  auto s = settings({server.url("/slow")});
  s.low_speed_bytes = 30;  // the server sends 45 bytes a second
  s.low_speed_time_s = 5;
  // The manifest limit of 2 s ends the check long before the 12 s the body needs.
  s.manifest_timeout_s = 2;
  server.route("/slow", trickle);
  auto checked = platform::check_for_update(platform::make_updater(s, parse_semver("1.2.0").value()).value());
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().message.find("timed out"), std::string::npos) << checked.error().message;

  auto f = fetch(trickle, "s", [](platform::UpdaterSettings& slow) {
    slow.low_speed_bytes = 30;
    slow.low_speed_time_s = 5;
    slow.package_timeout_s = 2;
  });
  ASSERT_FALSE(f.bytes.has_value());
  EXPECT_NE(message(f).find("timed out"), std::string::npos) << message(f);
  // Some bytes did arrive, so the failure came from the overall limit and not from a silent
  // server.
  EXPECT_GT(f.received, 0u);
}

TEST_F(Bounds, TheManifestHasAMaximumToo) {
  const std::string manifest = R"({"version":"1.4.0","url":"https://dl.test/p","signature":"s","notes":")";
  auto s = settings({server.url("/u")});
  s.max_manifest_bytes = 1000;
  for (std::size_t size : {1000, 1001}) {
    SCOPED_TRACE(size);
    // Prefix, then size minus prefix minus 2 filler letters, then a closing quote and brace:
    // exactly size bytes, so 1000 fits the 1000-byte cap and 1001 does not.
    server.route("/u", {{"body", manifest + std::string(size - manifest.size() - 2, 'n') + "\"}"}});
    auto result = platform::check_for_update(platform::make_updater(s, parse_semver("1.2.0").value()).value());
    EXPECT_EQ(result.has_value(), size == 1000) << (result ? "" : result.error().message);
  }
}
