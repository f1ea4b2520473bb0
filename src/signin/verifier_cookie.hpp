#pragma once
// The cookie that carries the verifier in the main web view, and the reading of a Set-Cookie text
// into the record a cookie store keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace tevrin {

inline constexpr std::string_view VERIFIER_COOKIE_NAME = "__Host-tevrin-desktop-verifier";
inline constexpr std::int64_t VERIFIER_COOKIE_MAX_AGE_S = 600;

// Host-only: no Domain attribute, so the verifier goes to the app host and none of its
// sub-domains, as the "__Host-" prefix demands. A store that needs a domain takes the page's host.
std::string verifier_cookie_text(const std::string& verifier);

// A missing or unknown SameSite attribute reads as none, as the cookie store (libsoup) takes it.
enum class SameSite { none, lax, strict };

struct CookieRecord {
  std::string name;
  std::string value;
  std::string domain;
  bool host_only = true;
  std::string path;
  std::optional<std::int64_t> max_age_s;
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::none;
  bool operator==(const CookieRecord&) const = default;
};

// Reads a Set-Cookie text as set by the given page, without percent-decoding, the way the web
// view's cookie store (libsoup) reads it. Refuses what a store should drop: no name, control
// characters, a domain that is not the page's host or a parent of it, and a "__Host-"/"__Secure-"
// cookie that breaks its prefix's rules.
platform::Result<CookieRecord> parse_cookie_text(std::string_view text, const platform::Url& page_url);

}  // namespace tevrin
