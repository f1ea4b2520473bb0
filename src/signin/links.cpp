/*
 * Builds the URLs of a browser sign-in on the app origin, and reads the hand-off code back from a
 * deep link. Each builder starts from `app_url` of a path and appends its query pairs in a fixed
 * order. `handoff_code` checks scheme, host and query in turn, and gives nothing at the first
 * check that fails.
 */
#include "signin/links.hpp"

#include <algorithm>

#include "url_rules.hpp"

namespace tevrin {

std::string sign_in_page_path(std::string_view language) {
  // Only the exact text "en" selects English, so "EN" or an empty language gives the French path.
  return language == "en" ? "/en/connexion-app" : "/fr/connexion-app";
}

platform::Url browser_sign_in_url(std::string_view provider, std::string_view language, std::string_view challenge) {
  auto url = app_url(sign_in_page_path(language));
  platform::append_query_pair(url, "provider", provider);
  platform::append_query_pair(url, "challenge", challenge);
  return url;
}

platform::Url waiting_url(std::string_view provider, std::string_view language) {
  auto url = app_url(sign_in_page_path(language));
  platform::append_query_pair(url, "provider", provider);
  platform::append_query_pair(url, "attente", "1");
  return url;
}

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<std::string> handoff_code(const platform::Url& deep_link) {
  if (platform::url_scheme(deep_link) != DEEP_LINK_SCHEME) return std::nullopt;
  // Hosts of this scheme keep their case: "AUTH" is another host.
  if (platform::url_host(deep_link) != DEEP_LINK_HOST) return std::nullopt;
  const auto query = platform::url_query(deep_link);
  if (!query) return std::nullopt;

  const auto pairs = platform::read_query_pairs(*query);
  // Only the first "code" pair counts. With "code=abc&code=" followed by 32 valid characters, the
  // link is refused, because "abc" is judged.
  const auto first_code = std::ranges::find_if(pairs, [](const auto& pair) { return pair.first == "code"; });
  if (first_code == pairs.end()) return std::nullopt;
  const std::string& code = first_code->second;
  // A code of the right length that contains "-" or "_" is refused, like one of any other length.
  if (code.size() != HANDOFF_CODE_LENGTH || !std::ranges::all_of(code, is_ascii_alnum)) return std::nullopt;
  return code;
}

platform::Url redeem_url(std::string_view code) {
  auto url = app_url(REDEEM_PATH);
  platform::append_query_pair(url, "code", code);
  platform::append_query_pair(url, "source", "desktop");
  return url;
}

}  // namespace tevrin
