#pragma once
// Which of a launch's arguments are deep links of the program's schemes.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::gtk {

// The schemes of the "deep-link" plugin settings ("desktop" → "schemes"), in lower case.
std::vector<std::string> deep_link_schemes(const std::map<std::string, nlohmann::json>& plugins);

// The payload of one deep-link event for a launch (program path first): a JSON array of the
// arguments of one of `schemes` that parse, in their order. Nothing when no argument names one of
// the schemes; an empty array when some do but none parses.
std::optional<std::string> deep_link_payload(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

}  // namespace platform::gtk
