// The reading of Set-Cookie texts into cookie records; the maximum age is checked against the
// expiry that libsoup, the web view's cookie parser, derives from the same text.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <ostream>

#include "platform/cookies.hpp"
#include "platform/glib_ptr.hpp"

namespace platform {
// Readable failures instead of a byte dump.
void PrintTo(const CookieRecord& c, std::ostream* out) {
  *out << "{" << c.name << "=" << c.value << " domain " << c.domain << (c.host_only ? " host-only" : "") << " path "
       << c.path << " max-age " << (c.max_age_s ? std::to_string(*c.max_age_s) : "none") << (c.secure ? " secure" : "")
       << (c.http_only ? " http-only" : "") << " same-site " << static_cast<int>(c.same_site) << "}";
}
}  // namespace platform

namespace {

using platform::CookieRecord;
using platform::SameSite;

const std::string APP_PAGE = "https://app.tevrin.fr/";

platform::Url page(const std::string& text) { return *platform::url_from_text(text); }

// What differs from a plain "a=b" set by the app page: host-only, path "/", no Max-Age, SameSite none.
CookieRecord plain(CookieRecord changes) {
  if (changes.name.empty()) changes.name = "a";
  if (changes.domain.empty()) changes.domain = "app.tevrin.fr";
  if (changes.path.empty()) changes.path = "/";
  return changes;
}

TEST(CookieText, Records) {
  const struct {
    std::string text;
    std::string page;
    CookieRecord record;
  } cases[] = {
      // The path defaults to the page's directory; a relative one counts as absent.
      {"a=b", "https://app.tevrin.fr/x/y/z", plain({.value = "b", .path = "/x/y"})},
      {"a=b", "https://app.tevrin.fr/x", plain({.value = "b"})},
      {"a=b; Path=relative", "https://app.tevrin.fr/x/y", plain({.value = "b", .path = "/x"})},
      {" a = b c ; path=/p ; SECURE ; httponly", APP_PAGE,
       plain({.value = "b c", .path = "/p", .secure = true, .http_only = true})},
      // Values are kept as written.
      {"a=%41%3B; Path=/", APP_PAGE, plain({.value = "%41%3B"})},
      {"a=; Path=/", APP_PAGE, plain({})},
      {"a=b=c; Path=/", APP_PAGE, plain({.value = "b=c"})},
      // A Domain attribute, even the page's own host, makes the cookie go to sub-domains too.
      {"a=b; Domain=tevrin.fr", APP_PAGE, plain({.value = "b", .domain = "tevrin.fr", .host_only = false})},
      {"a=b; Domain=.tevrin.fr", APP_PAGE, plain({.value = "b", .domain = "tevrin.fr", .host_only = false})},
      {"a=b; Domain=APP.tevrin.fr", APP_PAGE, plain({.value = "b", .host_only = false})},
      {"a=b; Domain=app.tevrin.fr", APP_PAGE, plain({.value = "b", .host_only = false})},
      {"a=b; Domain=", APP_PAGE, plain({.value = "b"})},
      {"a=b; Domain=127.0.0.1", "http://127.0.0.1/", plain({.value = "b", .domain = "127.0.0.1"})},
      {"a=b; SameSite=Strict", APP_PAGE, plain({.value = "b", .same_site = SameSite::strict})},
      {"a=b; SameSite=lax", APP_PAGE, plain({.value = "b", .same_site = SameSite::lax})},
      {"a=b; SameSite=None; Secure", APP_PAGE, plain({.value = "b", .secure = true, .same_site = SameSite::none})},
      {"a=b; SameSite=sometimes", APP_PAGE, plain({.value = "b"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " from " + c.page);
    auto record = platform::parse_cookie_text(c.text, page(c.page));
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(*record, c.record);
  }
}

TEST(CookieText, MaxAge) {
  const struct {
    std::string attributes;
    std::optional<std::int64_t> seconds;
  } cases[] = {{"Max-Age=600", 600},
               {"max-age = 600 ", 600},
               {"Max-Age=+600", 600},
               {"Max-Age=2147483647", 2147483647},
               {"max-age=0", 0},
               {"Max-Age=-5", 0},
               {"Max-Age=", 0},
               {"Max-Age=6o0", std::nullopt},
               {"Max-Age=0x10", std::nullopt},
               {"Max-Age", std::nullopt},
               {"Max-Age=600; Max-Age=5", 5},
               {"Max-Age=600; Max-Age=later", 600},
               // libsoup keeps the number in an int: wrapped to -1 it means no expiry, wrapped
               // below 0 it means already expired.
               {"Max-Age=99999999999999999999", std::nullopt},
               {"Max-Age=3000000000", 0}};
  const platform::GUriPtr origin(g_uri_parse(APP_PAGE.c_str(), G_URI_FLAGS_NONE, nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string text = "a=b; " + c.attributes;
    auto record = platform::parse_cookie_text(text, page(APP_PAGE));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->max_age_s, c.seconds);

    const platform::SoupCookiePtr soup(soup_cookie_parse(text.c_str(), origin.get()));
    ASSERT_TRUE(soup);
    GDateTime* expires = soup_cookie_get_expires(soup.get());
    ASSERT_EQ(expires != nullptr, c.seconds.has_value());
    if (!expires) continue;
    const platform::GDateTimePtr now(g_date_time_new_now_utc());
    const std::int64_t left_s = g_date_time_difference(expires, now.get()) / G_TIME_SPAN_SECOND;
    if (*c.seconds == 0) {
      EXPECT_LE(left_s, 0);
    } else {
      EXPECT_LE(left_s, *c.seconds);
      EXPECT_GE(left_s, *c.seconds - 5);
    }
  }
}

// An Expires date, which libsoup keeps as it is, counts as the seconds that it leaves.
TEST(CookieText, ExpiresCountsAsTheSecondsLeft) {
  const platform::GDateTimePtr now(g_date_time_new_now_utc());
  const struct {
    int days;
    std::int64_t least_s, most_s;
  } cases[] = {{2, 2 * 86400 - 5, 2 * 86400}, {-2, 0, 0}};
  for (const auto& c : cases) {
    const platform::GDateTimePtr when(g_date_time_add_days(now.get(), c.days));
    const platform::GCharPtr date(g_date_time_format(when.get(), "%a, %d %b %Y %H:%M:%S GMT"));
    const std::string text = std::string("a=b; Expires=") + date.get();
    SCOPED_TRACE(text);
    auto record = platform::parse_cookie_text(text, page(APP_PAGE));
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(record->max_age_s.has_value());
    EXPECT_GE(*record->max_age_s, c.least_s);
    EXPECT_LE(*record->max_age_s, c.most_s);
  }
}

// What this reading refuses, libsoup's parser taking some of it: nameless cookies, control
// characters, prefixed names that break their prefix's rules, foreign domains.
TEST(CookieText, RefusedTexts) {
  const struct {
    std::string text;
    std::string page;
  } cases[] = {
      {"__Host-v=x; Domain=app.tevrin.fr; Path=/; Secure", APP_PAGE},
      {"__Host-v=x; Path=/; HttpOnly", APP_PAGE},
      {"__Host-v=x; Path=/p; Secure", APP_PAGE},
      {"__Host-v=x; Secure", "https://app.tevrin.fr/p/q"},
      {"__Secure-v=x; Path=/", APP_PAGE},
      {"nameless", APP_PAGE},
      {"=value", APP_PAGE},
      {"a=b\x01; Path=/", APP_PAGE},
      {"a=b\x7f", APP_PAGE},
      {"a=b\nSet-Cookie: c=d", APP_PAGE},
      {"a=b; Domain=other.example", APP_PAGE},
      {"a=b; Domain=pp.tevrin.fr", APP_PAGE},
      {"a=b; Domain=sub.app.tevrin.fr", APP_PAGE},
      {"a=b; Domain=1.0.0.127", "http://127.0.0.1/"},
      {"a=b; Domain=0.0.1", "http://127.0.0.1/"},
      {"a=b", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(platform::parse_cookie_text(c.text, page(c.page)).has_value());
  }
}

}  // namespace
