/*
 * Derives the S256 proof-key values with GLib. `encode_verifier` turns the random bytes into
 * base64url text. `challenge_of` hashes that text's characters with SHA-256 and encodes the digest
 * the same way.
 */
#include "signin/proof_key.hpp"

#include <glib.h>

#include <array>
#include <memory>

namespace tevrin {

namespace {

// GLib's own digest and Base64: the program needs no crypto library of its own for them.
std::string base64url(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(bytes.data(), bytes.size()), g_free);
  std::string text(encoded.get());
  // For 32 bytes, standard Base64 gives 44 characters ending in one "=". Swapping "+" and "/" and
  // trimming the padding leaves 43 characters.
  for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

}  // namespace

std::string encode_verifier(std::span<const std::uint8_t, VERIFIER_BYTES> random_bytes) {
  return base64url(random_bytes);
}

std::string challenge_of(const std::string& verifier) {
  const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                        g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(verifier.data()),
                    static_cast<gssize>(verifier.size()));
  std::array<std::uint8_t, 32> digest{};
  // `length` goes in as the buffer size and comes back as the digest size; only that many bytes
  // are encoded.
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  return base64url(std::span(digest).first(length));
}

}  // namespace tevrin
