#include "signin/proof_key.hpp"

#include <sodium.h>

#include <array>

namespace tevrin {

namespace {

std::string base64url(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.find('\0'));
  return text;
}

}  // namespace

std::string encode_verifier(std::span<const std::uint8_t, VERIFIER_BYTES> random_bytes) {
  return base64url(random_bytes);
}

std::string challenge_of(const std::string& verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest);
}

}  // namespace tevrin
