// The verifier cookie's text, and the record that the platform's cookie reading makes of it.
#include <gtest/gtest.h>

#include "platform/cookies.hpp"
#include "signin/verifier_cookie.hpp"
#include "support.hpp"

namespace {

using platform::CookieRecord;
using platform::SameSite;

// A 43-character verifier in the URL-safe alphabet, the form that encode_verifier produces.
const std::string VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string APP_PAGE = "https://app.tevrin.fr/";

// The record is host-only, with its domain set to the page's host without the port. That holds on
// a plain-http loopback page too, and an internationalised host is kept in its ASCII form.
TEST(VerifierCookie, TextAndRecord) {
  const auto text = tevrin::verifier_cookie_text(VERIFIER);
  EXPECT_EQ(text,
            "__Host-tevrin-desktop-verifier=" + VERIFIER + "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=600");
  const struct {
    std::string page;
    std::string domain;
  } pages[] = {{APP_PAGE, "app.tevrin.fr"},
               {"https://staging.example.test:8443/", "staging.example.test"},
               {"http://127.0.0.1:3000/", "127.0.0.1"},
               {"https://xn--caf-dma.example/", "xn--caf-dma.example"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.page);
    auto record = platform::parse_cookie_text(text, signin_test::parse(page.page));
    // The message is streamed only when the assertion fails, so error() is never read from a
    // record that holds a value.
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

}  // namespace
