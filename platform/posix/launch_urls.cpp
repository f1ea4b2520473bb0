/*
 * Finds deep links among launch arguments. Schemes come from the deep-link plugin's desktop
 * section and are lowercased. Each argument after the program path whose scheme prefix is listed
 * is parsed as a URL. The parsed links are returned as a JSON array string.
 */
#include "launch_urls.hpp"

#include <algorithm>

#include "platform/url.hpp"

namespace platform::gtk {

namespace {

// The text before the first ":", in lower case, when it looks like a scheme.
std::optional<std::string> scheme_prefix(std::string_view text) {
  auto colon = text.find(':');
  // A colon at position 0 leaves an empty prefix, so there is no scheme.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  // The first character must be a letter and the rest letters, digits, "+", "-" or ".":
  // "MyApp:open" gives "myapp".
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(std::string(scheme));
}

}  // namespace

std::vector<std::string> deep_link_schemes(const std::map<std::string, nlohmann::json>& plugins) {
  std::vector<std::string> schemes;
  auto section = plugins.find("deep-link");
  if (section == plugins.end() || !section->second.is_object()) return schemes;
  auto desktop = section->second.find("desktop");
  if (desktop == section->second.end() || !desktop->is_object()) return schemes;
  auto listed = desktop->find("schemes");
  if (listed == desktop->end()) return schemes;
  // schemes may be one string or an array; entries that are not strings are skipped.
  if (listed->is_string()) schemes.push_back(ascii_lower(listed->get<std::string>()));
  if (listed->is_array())
    for (const auto& scheme : *listed)
      if (scheme.is_string()) schemes.push_back(ascii_lower(scheme.get<std::string>()));
  return schemes;
}

std::optional<std::string> deep_link_payload(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  bool asked = false;
  auto batch = nlohmann::json::array();
  // Index 0 is the program path and is never a link.
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto scheme = scheme_prefix(args[i]);
    if (!scheme || std::ranges::find(schemes, *scheme) == schemes.end()) continue;
    // Set even when parsing fails, so a listed scheme that does not parse yields "[]" rather than
    // nothing.
    asked = true;
    // Kept only when the parsed URL's scheme matches the prefix that was listed.
    if (auto url = url_from_text(args[i]); url && url_scheme(*url) == *scheme) batch.push_back(url->href());
  }
  if (!asked) return std::nullopt;
  return batch.dump();
}

}  // namespace platform::gtk
