// The verifier cookie's text, and the reading of Set-Cookie texts checked against libsoup's parser
// (the one the web view's cookie store uses).
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <memory>

#include "signin/verifier_cookie.hpp"
#include "support.hpp"

namespace {

using tevrin::CookieRecord;
using tevrin::SameSite;

const std::string VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

TEST(VerifierCookie, TextAndRecord) {
  const auto text = tevrin::verifier_cookie_text(VERIFIER);
  EXPECT_EQ(text, "__Host-tevrin-desktop-verifier=" + VERIFIER +
                      "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=600");
  const struct {
    std::string page;
    std::string domain;
  } pages[] = {{"https://app.tevrin.fr/", "app.tevrin.fr"},
               {"https://staging.example.test:8443/", "staging.example.test"},
               {"http://127.0.0.1:3000/", "127.0.0.1"},
               {"https://xn--caf-dma.example/", "xn--caf-dma.example"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.page);
    auto record = tevrin::parse_cookie_text(text, signin_test::parse(page.page));
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(*record, (CookieRecord{.name = "__Host-tevrin-desktop-verifier",
                                     .value = VERIFIER,
                                     .domain = page.domain,
                                     .host_only = true,
                                     .path = "/",
                                     .max_age_s = 600,
                                     .secure = true,
                                     .http_only = true,
                                     .same_site = SameSite::lax}));
  }
}

struct SoupCookieFree {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

SameSite from_soup(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_STRICT: return SameSite::strict;
    case SOUP_SAME_SITE_POLICY_LAX: return SameSite::lax;
    default: return SameSite::none;
  }
}

TEST(VerifierCookie, ReadsAsLibsoupDoes) {
  const struct {
    std::string text;
    std::string page;
  } cases[] = {
      {tevrin::verifier_cookie_text(VERIFIER), "https://app.tevrin.fr/"},
      {"a=b", "https://app.tevrin.fr/x/y/z"},
      {"a=b", "https://app.tevrin.fr/x"},
      {"a=b; Path=relative", "https://app.tevrin.fr/x/y"},
      {" a = b c ; path=/p ; SECURE ; httponly", "https://app.tevrin.fr/"},
      {"a=%41%3B; Path=/", "https://app.tevrin.fr/"},
      {"a=; Path=/", "https://app.tevrin.fr/"},
      {"a=b=c; Path=/", "https://app.tevrin.fr/"},
      {"a=b; Domain=tevrin.fr", "https://app.tevrin.fr/"},
      {"a=b; Domain=.tevrin.fr", "https://app.tevrin.fr/"},
      {"a=b; Domain=APP.tevrin.fr", "https://app.tevrin.fr/"},
      {"a=b; Domain=app.tevrin.fr", "https://app.tevrin.fr/"},
      {"a=b; Domain=", "https://app.tevrin.fr/"},
      {"a=b; Domain=other.example", "https://app.tevrin.fr/"},
      {"a=b; Domain=pp.tevrin.fr", "https://app.tevrin.fr/"},
      {"a=b; Domain=sub.app.tevrin.fr", "https://app.tevrin.fr/"},
      {"a=b; SameSite=Strict", "https://app.tevrin.fr/"},
      {"a=b; SameSite=lax", "https://app.tevrin.fr/"},
      {"a=b; SameSite=None; Secure", "https://app.tevrin.fr/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " from " + c.page);
    std::unique_ptr<GUri, UriUnref> origin(g_uri_parse(c.page.c_str(), G_URI_FLAGS_NONE, nullptr));
    std::unique_ptr<SoupCookie, SoupCookieFree> soup(soup_cookie_parse(c.text.c_str(), origin.get()));
    auto mine = tevrin::parse_cookie_text(c.text, signin_test::parse(c.page));
    ASSERT_EQ(mine.has_value(), soup != nullptr);
    if (!soup) continue;
    // Domains compare without case; this reading keeps them in lower case.
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_ascii_strdown(soup_cookie_get_domain(soup.get()), -1), g_free);
    const std::string soup_domain = lowered.get();
    EXPECT_EQ(mine->name, soup_cookie_get_name(soup.get()));
    EXPECT_EQ(mine->value, soup_cookie_get_value(soup.get()));
    EXPECT_EQ(mine->host_only, !soup_domain.starts_with('.'));
    EXPECT_EQ(mine->domain, soup_domain.starts_with('.') ? soup_domain.substr(1) : soup_domain);
    EXPECT_EQ(mine->path, soup_cookie_get_path(soup.get()));
    EXPECT_EQ(mine->secure, bool(soup_cookie_get_secure(soup.get())));
    EXPECT_EQ(mine->http_only, bool(soup_cookie_get_http_only(soup.get())));
    if (mine->same_site != SameSite::unset) {
      EXPECT_EQ(mine->same_site, from_soup(soup_cookie_get_same_site_policy(soup.get())));
    }
  }
}

TEST(VerifierCookie, MaxAge) {
  const struct {
    std::string attribute;
    std::optional<std::int64_t> seconds;
  } cases[] = {{"Max-Age=600", 600},      {"max-age=0", 0},    {"Max-Age=-5", 0},
               {"Max-Age=6o0", std::nullopt}, {"Max-Age=", std::nullopt}, {"Max-Age=+600", std::nullopt},
               {"Max-Age=99999999999999999999", INT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    auto record = tevrin::parse_cookie_text("a=b; " + c.attribute, signin_test::parse("https://app.tevrin.fr/"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->max_age_s, c.seconds);
  }
}

// What this reading refuses although libsoup's takes some of it: nameless cookies, and prefixed
// names that break their prefix's rules.
TEST(VerifierCookie, RefusedTexts) {
  const struct {
    std::string text;
    std::string page;
  } cases[] = {
      {"__Host-v=x; Domain=app.tevrin.fr; Path=/; Secure", "https://app.tevrin.fr/"},
      {"__Host-v=x; Path=/; HttpOnly", "https://app.tevrin.fr/"},
      {"__Host-v=x; Path=/p; Secure", "https://app.tevrin.fr/"},
      {"__Host-v=x; Secure", "https://app.tevrin.fr/p/q"},
      {"__Secure-v=x; Path=/", "https://app.tevrin.fr/"},
      {"nameless", "https://app.tevrin.fr/"},
      {"=value", "https://app.tevrin.fr/"},
      {"a=b\x01; Path=/", "https://app.tevrin.fr/"},
      {"a=b\nSet-Cookie: c=d", "https://app.tevrin.fr/"},
      {"a=b; Domain=1.0.0.127", "http://127.0.0.1/"},
      {"a=b; Domain=0.0.1", "http://127.0.0.1/"},
      {"a=b", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(tevrin::parse_cookie_text(c.text, signin_test::parse(c.page)).has_value());
  }
}

}  // namespace
