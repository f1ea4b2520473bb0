// The sign-in URLs the program makes, and which deep links carry a hand-off code.
#include <gtest/gtest.h>

#include <cstdlib>

#include "signin/links.hpp"
#include "support.hpp"

namespace {

// The cases below derive near-misses from this code: CODE.substr(1) plus one extra character keeps
// the length but adds a character outside the alphabet, while a bare substr(1) or an appended "x"
// only changes the length.
const std::string CODE = "Ab3dEf6hIj9lMn2pQr5tUv8xYz0bCd1F";  // 32 letters and digits

// Pairs a value for the origin variable with the origin that every built URL must then begin with.
struct Origin {
  const char* variable;  // TEVRIN_DESKTOP_ORIGIN, or null
  std::string origin;
};
// The first entry unsets the variable so the built-in origin applies; the second shows that only
// scheme, host and port of the variable are kept, with its path, query and fragment dropped.
const Origin ORIGINS[] = {{nullptr, "https://app.tevrin.fr"},
                          {"https://staging.example.test:8443/ignored?x#y", "https://staging.example.test:8443"}};

// Overwrite is 1 so a value left by the previous loop pass is replaced; the variable is
// process-wide, so the test clears it again when it finishes.
void use_origin(const Origin& origin) {
  if (origin.variable) ::setenv("TEVRIN_DESKTOP_ORIGIN", origin.variable, 1);
  else ::unsetenv("TEVRIN_DESKTOP_ORIGIN");
}

// Only an exact lowercase "en" picks the English page; "EN" and the empty string both fall back to
// "/fr". The redeem URL takes no language, so it is checked once per origin rather than once per
// language.
TEST(SignInLinks, BrowserWaitingAndRedeemUrls) {
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const struct {
    std::string language;
    std::string path;
  } languages[] = {
      {"en", "/en/connexion-app"}, {"fr", "/fr/connexion-app"}, {"EN", "/fr/connexion-app"}, {"", "/fr/connexion-app"}};
  for (const auto& origin : ORIGINS) {
    use_origin(origin);
    for (const auto& language : languages) {
      SCOPED_TRACE(origin.origin + " " + language.language);
      EXPECT_EQ(tevrin::browser_sign_in_url("microsoft", language.language, challenge).href(),
                origin.origin + language.path + "?provider=microsoft&challenge=" + challenge);
      EXPECT_EQ(tevrin::waiting_url("passkey", language.language).href(),
                origin.origin + language.path + "?provider=passkey&attente=1");
    }
    EXPECT_EQ(tevrin::redeem_url(CODE).href(),
              origin.origin + "/api/auth/desktop-handoff/redeem?code=" + CODE + "&source=desktop");
  }
  ::unsetenv("TEVRIN_DESKTOP_ORIGIN");
}

// Scheme letters may be in any case, but the host must be exactly lowercase "auth", unescaped,
// with nothing after it; path, port, user and fragment are ignored. The key is percent-decoded but
// stays case-sensitive, and the value is decoded before its length and alphabet are checked, as
// "%41%62" shows.
TEST(SignInLinks, HandOffCode) {
  // An empty optional: handoff_code yields no code for that link.
  const std::optional<std::string> dropped;
  const struct {
    std::string link;
    std::optional<std::string> code;
  } cases[] = {
      {"tevrin://auth?code=" + CODE, CODE},
      {"TEVRIN://auth?code=" + CODE, CODE},
      {"Tevrin://auth?code=" + CODE, CODE},
      {"tevrin://AUTH?code=" + CODE, dropped},
      {"tevrin://Auth?code=" + CODE, dropped},
      {"tevrin://%61uth?code=" + CODE, dropped},
      {"tevrin://auth/callback/x?code=" + CODE, CODE},
      {"tevrin://auth:99?code=" + CODE + "#fragment", CODE},
      {"tevrin://user@auth?code=" + CODE, CODE},
      {"tevrin://auth.evil.example?code=" + CODE, dropped},
      {"tevrin:auth?code=" + CODE, dropped},
      {"tevrin:///auth?code=" + CODE, dropped},
      {"tevrinx://auth?code=" + CODE, dropped},
      {"https://auth/?code=" + CODE, dropped},
      {"tevrin://auth", dropped},
      {"tevrin://auth?", dropped},
      {"tevrin://auth#code=" + CODE, dropped},
      {"tevrin://auth?state=x&code=" + CODE + "&code=zzz", CODE},
      {"tevrin://auth?Code=" + CODE, dropped},
      {"tevrin://auth?%63ode=" + CODE, CODE},
      // Lengths and alphabets.
      {"tevrin://auth?code=", dropped},
      {"tevrin://auth?code", dropped},
      {"tevrin://auth?code=" + CODE.substr(1), dropped},
      {"tevrin://auth?code=" + CODE + "x", dropped},
      {"tevrin://auth?code=" + CODE.substr(1) + "-", dropped},
      {"tevrin://auth?code=" + CODE.substr(1) + "_", dropped},
      {"tevrin://auth?code=" + CODE.substr(1) + "+", dropped},  // a blank
      {"tevrin://auth?code=" + CODE.substr(1) + "%00", dropped},
      {"tevrin://auth?code=" + CODE.substr(1) + "=", dropped},
      {"tevrin://auth?code=" + CODE.substr(2) + "%C3%A9", dropped},  // "é", two bytes
      {"tevrin://auth?code=" + CODE.substr(1) + "%E9", dropped},     // a lone Latin-1 byte
      {"tevrin://auth?code=" + CODE.substr(1) + "%ZZ", dropped},
      // Escaped letters are decoded first.
      {"tevrin://auth?code=%41%62" + CODE.substr(2), "Ab" + CODE.substr(2)},
      // The first "code" pair settles it, even when a later one is good.
      {"tevrin://auth?code=short&code=" + CODE, dropped},
      {"tevrin://auth?code=&code=" + CODE, dropped},
  };
  // handoff_code receives the parsed URL rather than the raw text, so each case exercises the
  // platform parser and the code rule together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(tevrin::handoff_code(signin_test::parse(c.link)), c.code);
  }
}

}  // namespace
