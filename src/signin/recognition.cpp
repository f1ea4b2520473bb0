/*
 * Decides whether a navigation starts a sign-in with an external provider.
 * `external_auth_provider` first looks for a "lancer" pair on the product's own sign-in pages, on
 * the window's origin. Failing that, it recognises identity services' authorisation pages by host
 * and path. The result names the provider and the language.
 */
#include "signin/recognition.hpp"

#include <array>
#include <string_view>

#include "build_settings.hpp"

namespace tevrin {

namespace {

constexpr std::array<std::string_view, 3> SIGN_IN_PAGES = {"/connexion-app", "/fr/connexion-app", "/en/connexion-app"};
constexpr std::array<std::string_view, 3> PROVIDERS = {"google", "passkey", "microsoft"};

// Matches whole paths only: a trailing slash, as in "/fr/connexion-app/", is not a sign-in page.
bool is_sign_in_page(const std::string& path) {
  for (auto page : SIGN_IN_PAGES)
    if (path == page) return true;
  return false;
}

bool is_own_sign_in_page(const platform::Url& url, const std::string& window_origin) {
  return platform::url_origin(url) == window_origin && is_sign_in_page(platform::url_path(url));
}

std::optional<std::string> first_lancer_value(const platform::Url& url) {
  const auto query = platform::url_query(url);
  if (!query) return std::nullopt;
  // Only the first "lancer" pair is returned, even when a later one holds a known provider.
  for (auto& [key, value] : platform::read_query_pairs(*query))
    if (key == "lancer") return std::move(value);
  return std::nullopt;
}

std::optional<SignInStart> known_provider(const std::string& value, const std::string& path) {
  for (auto provider : PROVIDERS)
    if (value == provider) return SignInStart{value, path.starts_with("/en/") ? "en" : "fr"};
  return std::nullopt;
}

// An identity service's authorisation page, by host and path alone; always in French.
std::optional<SignInStart> identity_service_page(const platform::Url& url) {
  const auto host = platform::url_host(url);
  if (!host) return std::nullopt;
  const std::string path = platform::url_path(url);
  const bool oauth2_inside = path.find("/oauth2/") != std::string::npos;
  const bool ends_authorize = path.ends_with("/authorize");

  // Every recognised host gives "microsoft" except the Google host, which sets its own provider.
  bool recognised = false;
  std::string provider = "microsoft";
  if (*host == settings::MICROSOFT_LIVE_HOST) {
    recognised = path.starts_with("/oauth20_authorize");
  } else if (*host == settings::GOOGLE_ACCOUNTS_HOST) {
    recognised = path.starts_with("/o/oauth2/");
    provider = "google";
  } else if (*host == settings::MICROSOFT_ONLINE_HOST) {
    // A path such as "/common/oauth2/v2.0/authorize" passes on both online hosts, while
    // "/common/authorize" passes only on the alternate host.
    recognised = oauth2_inside && ends_authorize;
  } else if (*host == settings::MICROSOFT_ONLINE_ALT_HOST) {
    recognised = oauth2_inside || ends_authorize;
  }
  if (!recognised) return std::nullopt;
  return SignInStart{provider, "fr"};
}

}  // namespace

std::optional<SignInStart> external_auth_provider(const platform::Url& url, const std::string& window_origin) {
  // On the product's sign-in page the first "lancer" pair settles it, an unknown provider too.
  if (is_own_sign_in_page(url, window_origin)) {
    // When a "lancer" pair is present, its result is returned even if it is empty, so an unknown
    // provider never falls through to the host checks.
    if (auto lancer = first_lancer_value(url)) return known_provider(*lancer, platform::url_path(url));
  }
  return identity_service_page(url);
}

}  // namespace tevrin
