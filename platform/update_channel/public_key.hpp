#pragma once
// The minisign public key: its file's Base64 and lines, read without the crypto library, so that the
// program can name its key before the update channel is loaded.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::update_channel {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES> key;
};

// Canonical Base64 only (padding included, no other characters); `what` names the text in the error.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what);

// The first `count` lines of a decoded minisign file, read as the minisign tool reads them: a line
// ends at a line feed (the last one may lack it), its text at its first carriage return, and the
// lines after them are ignored. Fewer lines: nothing.
Result<std::vector<std::string_view>> leading_lines(const std::vector<std::uint8_t>& bytes, std::size_t count,
                                                    std::string_view what);

inline constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";

// b64: Base64 of the public-key file.
Result<PublicKey> parse_public_key(std::string_view b64);

}  // namespace platform::update_channel
