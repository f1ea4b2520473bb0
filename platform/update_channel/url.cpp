/*
 * Checks whether text parses as a URL, and fills the update endpoint's placeholders with the
 * running version and the target's system, architecture and bundle type.
 */
#include "url.hpp"

#include "platform/url.hpp"

namespace platform::update_channel {
namespace {

std::optional<std::string> scheme_of(const std::string& text) {
  auto url = url_from_text(text);
  if (!url) return std::nullopt;
  return std::string(platform::url_scheme(*url));
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Every character outside RFC 3986's unreserved set becomes %XX, so a version's "+" becomes
  // "%2B".
  for (unsigned char c : text) {
    bool unreserved = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool is_absolute_url(const std::string& text) { return scheme_of(text).has_value(); }

std::optional<std::string> url_scheme(const std::string& text) { return scheme_of(text); }

Result<std::string> expand_endpoint(std::string_view endpoint, const Semver& current, const UpdateTarget& target) {
  // Only the version is percent-encoded; the target's fields go in as they are.
  const std::string version = percent_encode(format_semver(current));
  const std::pair<std::string_view, std::string_view> placeholders[] = {
      {"current_version", version}, {"target", target.os}, {"arch", target.arch}, {"bundle_type", target.bundle_type}};
  std::string url(endpoint);
  // The encoded braces "%7B%7B...%7D%7D" are replaced first, which matches an endpoint whose
  // braces were already percent-encoded.
  for (const auto& [name, value] : placeholders) replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : placeholders) replace_all(url, "{{" + std::string(name) + "}}", value);
  if (!is_absolute_url(url)) return fail("update endpoint is not a valid URL: " + url);
  return url;
}

}  // namespace platform::update_channel
