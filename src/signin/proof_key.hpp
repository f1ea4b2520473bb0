#pragma once
// The proof key of a browser sign-in (S256 method): a verifier kept by the main web view and the
// challenge derived from it, which is all that the browser ever sees.
#include <cstdint>
#include <span>
#include <string>

namespace tevrin {

inline constexpr std::size_t VERIFIER_BYTES = 32;

// base64url without padding: 43 characters for 32 bytes.
std::string encode_verifier(std::span<const std::uint8_t, VERIFIER_BYTES> random_bytes);

// base64url (no padding) of the SHA-256 digest of the verifier's characters.
std::string challenge_of(const std::string& verifier);

}  // namespace tevrin
