#include "signin/verifier_cookie.hpp"

#include <algorithm>
#include <charconv>

namespace tevrin {

std::string verifier_cookie_text(const std::string& verifier) {
  return std::string(VERIFIER_COOKIE_NAME) + "=" + verifier + "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" +
         std::to_string(VERIFIER_COOKIE_MAX_AGE_S);
}

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The attribute's name and value (empty without "="), both trimmed.
std::pair<std::string, std::string_view> split_attribute(std::string_view attribute) {
  const auto equals = attribute.find('=');
  if (equals == std::string_view::npos) return {lower(trim(attribute)), {}};
  return {lower(trim(attribute.substr(0, equals))), trim(attribute.substr(equals + 1))};
}

// A delta in seconds: an optional "-" then digits; anything else leaves the attribute out.
std::optional<std::int64_t> read_max_age(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  auto digits = negative ? text.substr(1) : text;
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t seconds = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec != std::errc())
    seconds = INT64_MAX;  // too large: as good as never
  return negative ? std::int64_t{0} : seconds;
}

bool is_ip_address(std::string_view host) {
  return host.starts_with('[') || (!host.empty() && std::ranges::all_of(host, [](char c) {
                                   return (c >= '0' && c <= '9') || c == '.';
                                 }));
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The directory of the page's path, as a store defaults it.
std::string default_path(const platform::Url& page_url) {
  const std::string path = platform::url_path(page_url);
  if (!path.starts_with('/')) return "/";
  const auto last = path.rfind('/');
  return last == 0 ? "/" : path.substr(0, last);
}

}  // namespace

platform::Result<CookieRecord> parse_cookie_text(std::string_view text, const platform::Url& page_url) {
  const auto page_host = platform::url_host(page_url);
  if (!page_host || page_host->empty()) return platform::fail("cookie: the page has no host");
  if (has_control_character(text)) return platform::fail("cookie: control character");

  const auto end_of_pair = text.find(';');
  const auto pair = text.substr(0, end_of_pair);
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return platform::fail("cookie: no name");
  CookieRecord cookie;
  cookie.name = trim(pair.substr(0, equals));
  cookie.value = trim(pair.substr(equals + 1));
  if (cookie.name.empty()) return platform::fail("cookie: no name");

  std::optional<std::string> domain;
  std::optional<std::string> path;
  auto rest = end_of_pair == std::string_view::npos ? std::string_view{} : text.substr(end_of_pair + 1);
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const auto [name, value] = split_attribute(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    if (name == "domain" && !value.empty()) {
      domain = lower(value.starts_with('.') ? value.substr(1) : value);
    } else if (name == "path") {
      path = value.starts_with('/') ? std::optional<std::string>(value) : std::nullopt;
    } else if (name == "max-age") {
      if (auto seconds = read_max_age(value)) cookie.max_age_s = seconds;
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "httponly") {
      cookie.http_only = true;
    } else if (name == "samesite") {
      const auto policy = lower(value);
      cookie.same_site = policy == "strict" ? SameSite::strict
                         : policy == "lax"  ? SameSite::lax
                         : policy == "none" ? SameSite::none
                                            : SameSite::unset;
    }
  }

  if (domain && !domain_matches(*page_host, *domain)) return platform::fail("cookie: domain outside the page's host");
  cookie.host_only = !domain;
  cookie.domain = domain.value_or(*page_host);
  cookie.path = path.value_or(default_path(page_url));

  if (cookie.name.starts_with("__Secure-") && !cookie.secure) return platform::fail("cookie: __Secure- without Secure");
  if (cookie.name.starts_with("__Host-") && (!cookie.secure || !cookie.host_only || cookie.path != "/"))
    return platform::fail("cookie: __Host- needs Secure, no Domain and the path /");
  return cookie;
}

}  // namespace tevrin
