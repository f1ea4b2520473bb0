// The verifier and challenge forms, against the published example and against GLib's own Base64
// and SHA-256.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

#include "platform/glib_ptr.hpp"
#include "signin/proof_key.hpp"

namespace {

using Bytes = std::array<std::uint8_t, tevrin::VERIFIER_BYTES>;

// Accepts only the URL-safe alphabet, so padding "=" and the standard "+" and "/" fail it; an
// empty text would pass, which is why the tests also check the size.
bool is_base64url(const std::string& text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// GLib's standard Base64, turned URL-safe and stripped of its padding.
std::string glib_base64url(const std::uint8_t* data, std::size_t size) {
  // GCharPtr takes ownership of the string g_base64_encode returns and frees it when the function
  // ends.
  const platform::GCharPtr encoded(g_base64_encode(data, size));
  std::string text(encoded.get());
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  // Strips trailing padding: 32 bytes encode to 44 standard characters ending in one "=", which
  // leaves 43.
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

// Hashes the verifier's text, not the bytes it was made from, then encodes the 32-byte digest in
// the same URL-safe, unpadded form, which is again 43 characters.
std::string glib_challenge(const std::string& verifier) {
  const platform::Owned<GChecksum> sum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(verifier.data()), static_cast<gssize>(verifier.size()));
  std::array<std::uint8_t, 32> digest{};
  // Goes in as the buffer size and comes back as the number of digest bytes actually written.
  gsize length = digest.size();
  g_checksum_get_digest(sum.get(), digest.data(), &length);
  return glib_base64url(digest.data(), length);
}

// Pins both functions to fixed outputs without relying on GLib.
TEST(ProofKey, ExampleOfTheS256Method) {
  const Bytes octets = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                        22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  const auto verifier = tevrin::encode_verifier(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(tevrin::challenge_of(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ProofKey, FormsOfVerifierAndChallenge) {
  // Four hand-made inputs cover all-zero bytes, all-0xff bytes, a 0 to 31 ramp and alternating
  // bytes; 64 pseudo-random arrays follow.
  std::vector<Bytes> inputs(4);
  inputs[0].fill(0x00);
  inputs[1].fill(0xff);  // all "_"
  std::iota(inputs[2].begin(), inputs[2].end(), std::uint8_t{0});
  for (std::size_t i = 0; i < inputs[3].size(); ++i) inputs[3][i] = i % 2 ? 0xfb : 0xef;  // "-" and "_"
  for (std::size_t i = 0; i < 64; ++i) {
    Bytes random{};
    // Reseeding with the loop index makes each random array the same on every run.
    g_random_set_seed(static_cast<guint32>(i));
    for (auto& byte : random) byte = static_cast<std::uint8_t>(g_random_int_range(0, 256));
    inputs.push_back(random);
  }
  for (const auto& bytes : inputs) {
    const auto verifier = tevrin::encode_verifier(bytes);
    SCOPED_TRACE(verifier);
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_TRUE(is_base64url(verifier));
    EXPECT_EQ(verifier, glib_base64url(bytes.data(), bytes.size()));

    const auto challenge = tevrin::challenge_of(verifier);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(is_base64url(challenge));
    EXPECT_EQ(challenge, glib_challenge(verifier));
    EXPECT_NE(challenge, verifier);
  }
}

}  // namespace
