#pragma once
// The special schemes of the URL standard and their default ports.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::url_internal {

inline bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

inline std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

}  // namespace platform::url_internal
