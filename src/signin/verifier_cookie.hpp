#pragma once
// The cookie that carries the verifier in the main web view.
#include <cstdint>
#include <string>
#include <string_view>

namespace tevrin {

inline constexpr std::string_view VERIFIER_COOKIE_NAME = "__Host-tevrin-desktop-verifier";
inline constexpr std::int64_t VERIFIER_COOKIE_MAX_AGE_S = 600;

// Host-only: no Domain attribute, so the verifier goes to the app host and none of its
// sub-domains, as the "__Host-" prefix demands. A store that needs a domain takes the page's host.
std::string verifier_cookie_text(const std::string& verifier);

}  // namespace tevrin
