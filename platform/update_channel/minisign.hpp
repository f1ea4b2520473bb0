#pragma once
// Minisign signature check over an in-memory package.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace platform::update_channel {

// pubkey_b64: Base64 of the public-key file; signature_b64: Base64 of the signature file.
// A "version:" field in the trusted comment must name release_version.
Status verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64, std::span<const std::uint8_t> data,
                       const Semver& release_version);

// "v1.2.3", "vv1.2.3" and "1.2.3" all parse as 1.2.3.
Result<Semver> parse_version_lenient(std::string_view text);

}  // namespace platform::update_channel
