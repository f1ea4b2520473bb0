#pragma once
// Serving the embedded pages under the platform's own scheme, with the content security policy
// narrowed per response: the page's hashes and fresh nonces.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/result.hpp"

namespace platform {

inline constexpr std::string_view PAGE_SCHEME = "app";
inline constexpr std::string_view PAGE_ORIGIN = "app://localhost";
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__TEVRIN_STYLE_NONCE__";
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__TEVRIN_SCRIPT_NONCE__";

struct ServedPage {
  std::string key;
  std::vector<std::uint8_t> body;
  std::string mime_type;
  std::optional<std::string> csp;
};

// The page for a request URL of the page origin; an error when no page fits.
// `next_nonce` draws one number from the OS random source.
[[nodiscard]] Result<ServedPage> serve_embedded_page(const PageProvider& pages, const std::optional<std::string>& csp,
                                                     std::string_view request_url,
                                                     const std::function<Result<std::uint64_t>()>& next_nonce);

// The path of the page served for a request URL of the page origin (an unknown path gets the
// start page), or nothing when there is no page at all.
std::optional<std::string> served_page_key(const PageProvider& pages, std::string_view request_url);
// The window that the embedded page served for `url` belongs to (no other window may show it, nor
// have its calls of the program's own commands answered); nothing for a URL of another scheme or a
// page that belongs to no window.
std::optional<std::string> embedded_page_window(const PageProvider& pages, std::string_view url);

// One number from the OS random source, for a style or script nonce.
[[nodiscard]] Result<std::uint64_t> random_nonce();

// The URL of an embedded page path ("index.html", "update-pill.html?version=1.4.0").
std::string embedded_page_url(std::string_view path);

}  // namespace platform
