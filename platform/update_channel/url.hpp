#pragma once
// URL checks and the endpoint placeholders.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/update_channel/network.hpp"

namespace platform::update_channel {

bool is_absolute_url(const std::string& text);

// The URL's scheme in lower case, or nothing when it does not parse.
std::optional<std::string> url_scheme(const std::string& text);

// Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} (percent-encoded forms first)
// and checks that the result parses as a URL.
Result<std::string> expand_endpoint(std::string_view endpoint, const Semver& current, const UpdateTarget& target);

}  // namespace platform::update_channel
