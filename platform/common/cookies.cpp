// The cookie text is read by libsoup, the parser of the web view's own cookie store, so that a
// record says what the store would keep; what libsoup lets through and a store should not keep
// is refused here.
#include "platform/cookies.hpp"

#include <libsoup/soup.h>

#include <algorithm>

#include "platform/glib_ptr.hpp"

namespace platform {

namespace {

// libsoup keeps control characters in names and values; a line break would split the header.
bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

SameSite from_soup(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_LAX: return SameSite::lax;
    case SOUP_SAME_SITE_POLICY_STRICT: return SameSite::strict;
    case SOUP_SAME_SITE_POLICY_NONE: break;
  }
  return SameSite::none;
}

// libsoup keeps the expiry as a date, made from the moment it parsed: `before` is taken just
// before that moment, so whole seconds counted from it are exactly the Max-Age that was read.
std::optional<std::int64_t> max_age_of(SoupCookie* cookie, GDateTime* before) {
  GDateTime* expires = soup_cookie_get_expires(cookie);
  if (!expires) return std::nullopt;
  const GTimeSpan left = g_date_time_difference(expires, before);
  return left <= 0 ? 0 : left / G_TIME_SPAN_SECOND;
}

}  // namespace

Result<CookieRecord> parse_cookie_text(std::string_view text, const Url& page_url) {
  const auto page_host = url_host(page_url);
  if (!page_host || page_host->empty()) return fail("cookie: the page has no host");
  // Also keeps NUL out of the C string handed to libsoup.
  if (has_control_character(text)) return fail("cookie: control character");

  const GUriPtr origin(g_uri_parse(page_url.href().c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!origin || !g_uri_get_host(origin.get())) return fail("cookie: the page's address does not parse");
  const GDateTimePtr before(g_date_time_new_now_utc());
  // The page URL is always given: without it any Domain attribute would be accepted.
  const SoupCookiePtr parsed(soup_cookie_parse(std::string(text).c_str(), origin.get()));
  if (!parsed) return fail("cookie: domain outside the page's host");

  CookieRecord cookie;
  cookie.name = soup_cookie_get_name(parsed.get());
  // libsoup takes a pair without "=" as a value with an empty name.
  if (cookie.name.empty()) return fail("cookie: no name");
  cookie.value = soup_cookie_get_value(parsed.get());
  const std::string domain = ascii_lower(soup_cookie_get_domain(parsed.get()));
  cookie.host_only = !domain.starts_with('.');
  cookie.domain = cookie.host_only ? domain : domain.substr(1);
  cookie.path = soup_cookie_get_path(parsed.get());
  cookie.max_age_s = max_age_of(parsed.get(), before.get());
  cookie.secure = soup_cookie_get_secure(parsed.get());
  cookie.http_only = soup_cookie_get_http_only(parsed.get());
  cookie.same_site = from_soup(soup_cookie_get_same_site_policy(parsed.get()));

  // libsoup matches domains by suffix even on an IP address ("0.0.1" for 127.0.0.1).
  if (!cookie.host_only && g_hostname_is_ip_address(g_uri_get_host(origin.get())))
    return fail("cookie: domain outside the page's host");
  if (cookie.name.starts_with("__Secure-") && !cookie.secure) return fail("cookie: __Secure- without Secure");
  if (cookie.name.starts_with("__Host-") && (!cookie.secure || !cookie.host_only || cookie.path != "/"))
    return fail("cookie: __Host- needs Secure, no Domain and the path /");
  return cookie;
}

}  // namespace platform
