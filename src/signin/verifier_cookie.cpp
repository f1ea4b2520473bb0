#include "signin/verifier_cookie.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tevrin {

std::string verifier_cookie_text(const std::string& verifier) {
  return std::string(VERIFIER_COOKIE_NAME) + "=" + verifier + "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" +
         std::to_string(VERIFIER_COOKIE_MAX_AGE_S);
}

namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct SoupCookieFree {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;
using SoupCookiePtr = std::unique_ptr<SoupCookie, SoupCookieFree>;

// libsoup keeps control characters in names and values; a line break would split the header.
bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return g_ascii_tolower(static_cast<char>(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// libsoup keeps only the expiry date, so the Max-Age is read here, by libsoup's rules: the last
// well-formed attribute wins; a whole-value base-10 number, sign allowed, empty meaning 0;
// negative meaning already expired. libsoup narrows the number to an int: a value that wraps to -1
// leaves the cookie without expiry, any other negative one expires it.
std::optional<std::int64_t> read_max_age(std::string_view text) {
  std::optional<std::int64_t> max_age;
  for (auto rest = text.substr(std::min(text.find(';'), text.size())); !rest.empty();) {
    rest.remove_prefix(1);  // the ';'
    const auto attribute = rest.substr(0, rest.find(';'));
    rest.remove_prefix(attribute.size());
    const auto equals = attribute.find('=');
    if (equals == std::string_view::npos || lower(trim(attribute.substr(0, equals))) != "max-age") continue;

    const std::string value(trim(attribute.substr(equals + 1)));
    char* end = nullptr;
    const long long seconds = std::strtoll(value.c_str(), &end, 10);  // saturates when too large
    if (*end != '\0') continue;
    const int narrowed = static_cast<int>(std::max(seconds, 0LL));
    max_age = narrowed == -1 ? std::nullopt : std::optional<std::int64_t>(std::max(narrowed, 0));
  }
  return max_age;
}

SameSite from_soup(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_LAX: return SameSite::lax;
    case SOUP_SAME_SITE_POLICY_STRICT: return SameSite::strict;
    case SOUP_SAME_SITE_POLICY_NONE: break;
  }
  return SameSite::none;
}

}  // namespace

platform::Result<CookieRecord> parse_cookie_text(std::string_view text, const platform::Url& page_url) {
  const auto page_host = platform::url_host(page_url);
  if (!page_host || page_host->empty()) return platform::fail("cookie: the page has no host");
  // Also keeps NUL out of the C string handed to libsoup.
  if (has_control_character(text)) return platform::fail("cookie: control character");

  const UriPtr origin(g_uri_parse(page_url.href().c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!origin || !g_uri_get_host(origin.get())) return platform::fail("cookie: the page's address does not parse");
  const SoupCookiePtr parsed(soup_cookie_parse(std::string(text).c_str(), origin.get()));
  if (!parsed) return platform::fail("cookie: domain outside the page's host");

  CookieRecord cookie;
  cookie.name = soup_cookie_get_name(parsed.get());
  // libsoup takes a pair without "=" as a value with an empty name.
  if (cookie.name.empty()) return platform::fail("cookie: no name");
  cookie.value = soup_cookie_get_value(parsed.get());
  const std::string domain = lower(soup_cookie_get_domain(parsed.get()));
  cookie.host_only = !domain.starts_with('.');
  cookie.domain = cookie.host_only ? domain : domain.substr(1);
  cookie.path = soup_cookie_get_path(parsed.get());
  cookie.max_age_s = read_max_age(text);
  cookie.secure = soup_cookie_get_secure(parsed.get());
  cookie.http_only = soup_cookie_get_http_only(parsed.get());
  cookie.same_site = from_soup(soup_cookie_get_same_site_policy(parsed.get()));

  // libsoup matches domains by suffix even on an IP address ("0.0.1" for 127.0.0.1).
  if (!cookie.host_only && g_hostname_is_ip_address(g_uri_get_host(origin.get())))
    return platform::fail("cookie: domain outside the page's host");
  if (cookie.name.starts_with("__Secure-") && !cookie.secure) return platform::fail("cookie: __Secure- without Secure");
  if (cookie.name.starts_with("__Host-") && (!cookie.secure || !cookie.host_only || cookie.path != "/"))
    return platform::fail("cookie: __Host- needs Secure, no Domain and the path /");
  return cookie;
}

}  // namespace tevrin
