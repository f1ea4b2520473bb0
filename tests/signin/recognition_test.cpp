// Which navigations start a browser sign-in: the product's sign-in pages and the identity
// services' authorisation pages.
#include <gtest/gtest.h>

#include <optional>

#include "signin/recognition.hpp"
#include "support.hpp"

namespace {

using tevrin::SignInStart;

// The built-in origin, which check uses as the window's origin unless it is given another.
const std::string ORIGIN = "https://app.tevrin.fr";

// An empty expected value means the navigation does not start a sign-in.
struct Case {
  std::string url;
  std::optional<SignInStart> expected;
};

// Parses each URL and compares external_auth_provider's result, judged against the given window
// origin, with the expected start.
void check(const std::vector<Case>& cases, const std::string& origin = ORIGIN) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(tevrin::external_auth_provider(signin_test::parse(c.url), origin), c.expected);
  }
}

const std::optional<SignInStart> NOTHING;
// Identity-service pages yield language "fr" in every case here, even the one with an "#en"
// fragment.
const SignInStart GOOGLE_FR{"google", "fr"};
const SignInStart MICROSOFT_FR{"microsoft", "fr"};

// The path is "/connexion-app", alone or after "/en" or "/fr"; with no prefix the language is
// French. Percent-escapes decode in both the key and the value of the query pairs.
TEST(Recognition, ProductSignInPages) {
  check({
      {ORIGIN + "/connexion-app?lancer=google", GOOGLE_FR},
      {ORIGIN + "/en/connexion-app?lancer=passkey", SignInStart{"passkey", "en"}},
      {ORIGIN + "/fr/connexion-app?lancer=microsoft", MICROSOFT_FR},
      {ORIGIN + "/en/connexion-app?lancer=google#top", SignInStart{"google", "en"}},
      // Other keys before the first "lancer" pair do not matter; percent-escapes in a key decode.
      {ORIGIN + "/fr/connexion-app?next=%2Fdashboard&x&lancer=google", GOOGLE_FR},
      {ORIGIN + "/fr/connexion-app?%6C%61ncer=microsoft", MICROSOFT_FR},
      {ORIGIN + "/fr/connexion-app?lancer=%67oogle", GOOGLE_FR},
      // The explicit default port is dropped by the parser: still the window's origin.
      {"https://app.tevrin.fr:443/fr/connexion-app?lancer=google", GOOGLE_FR},
      {"HTTPS://APP.TEVRIN.FR/fr/connexion-app?lancer=google", GOOGLE_FR},
  });
}

// The provider value must equal a known name exactly, in lowercase. "+" decodes to a blank, so
// "google+" fails just as "google%20" does, and a bad first pair is not rescued by a good later
// one.
TEST(Recognition, TheFirstLancerPairSettlesIt) {
  check({
      {ORIGIN + "/fr/connexion-app?lancer=Google", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer=GOOGLE", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer=google%20", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer=google+", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer=", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer=apple", NOTHING},
      {ORIGIN + "/fr/connexion-app?lancer=apple&lancer=google", NOTHING},
      {ORIGIN + "/fr/connexion-app?Lancer=google", NOTHING},
  });
}

// The path is compared as written: a trailing slash, "FR", an unknown language, an escaped hyphen
// or a doubled prefix all miss. The URLs built in the links test, which carry "provider" rather
// than "lancer", are not starts either.
TEST(Recognition, NotASignInPage) {
  check({
      {ORIGIN + "/fr/connexion-app/?lancer=google", NOTHING},
      {ORIGIN + "/FR/connexion-app?lancer=google", NOTHING},
      {ORIGIN + "/de/connexion-app?lancer=google", NOTHING},
      {ORIGIN + "/fr/connexion%2Dapp?lancer=google", NOTHING},
      {ORIGIN + "/en/en/connexion-app?lancer=google", NOTHING},
      {ORIGIN + "/connexion-app", NOTHING},
      {ORIGIN + "/fr/connexion-app?provider=google&attente=1", NOTHING},
      {ORIGIN + "/fr/connexion-app?provider=google&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", NOTHING},
      {ORIGIN + "/api/auth/desktop-handoff/redeem?code=dBjftJeZ4CVPmB92K27uhbUJU1p1rwW1&source=desktop", NOTHING},
      {ORIGIN + "/dashboard?lancer=google", NOTHING},
  });
}

// Scheme, host and port must all equal the window's origin, so plain http, another port, a
// subdomain, the parent domain and URLs with no host all miss. The second check gives a local
// origin, under which the built-in origin stops matching.
TEST(Recognition, OnlyOnTheWindowsOrigin) {
  check({
      {"http://app.tevrin.fr/fr/connexion-app?lancer=google", NOTHING},
      {"https://app.tevrin.fr:8443/fr/connexion-app?lancer=google", NOTHING},
      {"https://www.app.tevrin.fr/fr/connexion-app?lancer=google", NOTHING},
      {"https://tevrin.fr/fr/connexion-app?lancer=google", NOTHING},
      {"data:text/html,/fr/connexion-app?lancer=google", NOTHING},
      {"about:blank?lancer=google", NOTHING},
  });
  // The window's own origin is what counts, not the built-in one.
  check({{"http://localhost:3000/en/connexion-app?lancer=passkey", SignInStart{"passkey", "en"}},
         {ORIGIN + "/en/connexion-app?lancer=passkey", NOTHING}},
        "http://localhost:3000");
}

// Each host has its own path rule. On the first host the path must start at the root with the full
// "oauth20_authorize" name; the second needs the "/o/oauth2/" prefix including its slash; on the
// third only the authorize endpoints under oauth2 match, with no trailing slash. The fourth host
// accepts more paths, but not "/common/v2.0/token".
TEST(Recognition, IdentityServiceHosts) {
  check({
      {"https://login.live.com/oauth20_authorize.srf?client_id=x", MICROSOFT_FR},
      {"https://login.live.com/oauth20_authorize", MICROSOFT_FR},
      {"https://login.live.com/oauth20_authoriz", NOTHING},
      {"https://login.live.com/x/oauth20_authorize", NOTHING},

      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x", GOOGLE_FR},
      {"https://accounts.google.com/o/oauth2/", GOOGLE_FR},
      {"https://accounts.google.com/o/oauth2", NOTHING},
      {"https://accounts.google.com/signin/oauth2/", NOTHING},

      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize", MICROSOFT_FR},
      {"https://login.microsoftonline.com/common/oauth2/authorize", MICROSOFT_FR},
      {"https://login.microsoftonline.com/common/oauth2/v2.0/token", NOTHING},
      {"https://login.microsoftonline.com/common/v2.0/authorize", NOTHING},
      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize/", NOTHING},

      {"https://login.microsoft.com/common/oauth2/v2.0/authorize", MICROSOFT_FR},
      {"https://login.microsoft.com/common/oauth2/v2.0/token", MICROSOFT_FR},
      {"https://login.microsoft.com/common/v2.0/authorize", MICROSOFT_FR},
      {"https://login.microsoft.com/common/v2.0/token", NOTHING},
  });
}

// Only host and path decide the result: scheme, port, userinfo, query and fragment change nothing,
// and a "lancer" pair or an "#en" fragment on an identity page alters neither provider nor
// language. Hosts are compared as the parser leaves them.
TEST(Recognition, HostRulesIgnoreSchemePortUserQueryAndFragment) {
  check({
      {"http://accounts.google.com/o/oauth2/auth", GOOGLE_FR},
      {"https://accounts.google.com:8443/o/oauth2/auth", GOOGLE_FR},
      {"https://user:pw@login.live.com/oauth20_authorize.srf", MICROSOFT_FR},
      {"wss://login.microsoftonline.com/x/oauth2/authorize?lancer=passkey#en", MICROSOFT_FR},
      // The parser lower-cases hosts of web schemes only.
      {"HTTPS://ACCOUNTS.GOOGLE.COM/o/oauth2/auth", GOOGLE_FR},
      {"foo://ACCOUNTS.GOOGLE.COM/o/oauth2/auth", NOTHING},
      {"foo://accounts.google.com/o/oauth2/auth", GOOGLE_FR},
  });
}

// The host must match exactly, so a subdomain, an extra suffix, a trailing dot, another top-level
// domain, the bare parent domain, the product's own origin and a mailto URL all miss.
TEST(Recognition, NearMissHosts) {
  check({
      {"https://evil.accounts.google.com/o/oauth2/auth", NOTHING},
      {"https://accounts.google.com.evil.example/o/oauth2/auth", NOTHING},
      {"https://accounts.google.co/o/oauth2/auth", NOTHING},
      {"https://login.live.com./oauth20_authorize", NOTHING},
      {"https://login.microsoftonline.de/common/oauth2/authorize", NOTHING},
      {"https://microsoft.com/common/oauth2/authorize", NOTHING},
      {"https://app.tevrin.fr/o/oauth2/auth", NOTHING},
      {"mailto:accounts.google.com/o/oauth2/", NOTHING},
  });
}

}  // namespace
