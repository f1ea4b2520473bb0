#pragma once
// Host parsing: domains, IPv4 in every numeric form, IPv6, and the opaque hosts of other schemes.
#include <optional>
#include <string>
#include <string_view>

namespace platform::url_internal {

// Gives the serialised host (IPv6 in brackets, IPv4 dotted), or none when the input is not a host.
// `opaque` is set for URLs whose scheme is not special.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace platform::url_internal
