#pragma once
// Cookies that the program stores in a web view: the record a cookie store keeps, and the reading
// of a Set-Cookie text into it. Windows store the record (Window::set_web_cookie), never the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform {

// A missing or unknown SameSite attribute reads as none, as the web view's cookie store takes it.
enum class SameSite { none, lax, strict };

struct CookieRecord {
  std::string name;
  std::string value;
  std::string domain;     // lower case, without a leading "."
  bool host_only = true;  // without a Domain attribute: for that host alone, not its sub-domains
  std::string path;
  std::optional<std::int64_t> max_age_s;  // none: until the session ends; 0: expired
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::none;
  bool operator==(const CookieRecord&) const = default;
};

// Reads a Set-Cookie text as set by the given page, without percent-decoding, the way the web
// view's cookie store (libsoup) reads it; an Expires date counts as the seconds it leaves. Refuses
// what a store should drop: no name, control characters, a domain that is not the page's host or a
// parent of it, and a "__Host-"/"__Secure-" cookie that breaks its prefix's rules.
[[nodiscard]] Result<CookieRecord> parse_cookie_text(std::string_view text, const Url& page_url);

}  // namespace platform
