/*
 * Checks a minisign signature against an in-memory package with libsodium's Ed25519. The Base64
 * signature file is split into four lines: the untrusted comment, the signature line, the trusted
 * comment and the global signature. The package signature covers either the raw bytes or, in the
 * prehashed 'D' form, their 64-byte BLAKE2b digest. The global signature covers the package
 * signature followed by the trusted comment, and a "version:" field in that comment must equal the
 * release version.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "public_key.hpp"

namespace platform::update_channel {
namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

static_assert(ED25519_PUBLIC_KEY_BYTES == crypto_sign_PUBLICKEYBYTES);

struct Signature {
  bool prehashed;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> sig;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_sig;
};

Result<Signature> parse_signature(std::string_view b64) {
  auto file = decode_base64(b64, "signature");
  if (!file) return std::unexpected(file.error());
  auto lines = leading_lines(*file, 4, "signature");
  if (!lines) return std::unexpected(lines.error());
  if (lines->empty() || !(*lines)[0].starts_with(UNTRUSTED_PREFIX) || !(*lines)[2].starts_with(TRUSTED_PREFIX))
    return fail("signature check: signature is not a minisign signature file");
  auto raw = decode_base64((*lines)[1], "signature line");
  if (!raw) return std::unexpected(raw.error());
  auto global = decode_base64((*lines)[3], "global signature line");
  if (!global) return std::unexpected(global.error());
  // 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature; "Ed" signs the
  // package itself, "ED" its digest.
  if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D') || global->size() != 64)
    return fail("signature check: signature is not a minisign Ed25519 signature");
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  // The key id starts at offset 2 and the signature at offset 10, right after it.
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, s.sig.size(), s.sig.begin());
  s.trusted_comment = std::string((*lines)[2].substr(TRUSTED_PREFIX.size()));
  std::copy_n(global->begin(), s.global_sig.size(), s.global_sig.begin());
  return s;
}

bool verify_package(const PublicKey& pk, const Signature& s, std::span<const std::uint8_t> data) {
  if (!s.prehashed) return crypto_sign_verify_detached(s.sig.data(), data.data(), data.size(), pk.key.data()) == 0;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
  // An unkeyed hash with the maximum 64-byte output, which is what the prehashed form signs.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return crypto_sign_verify_detached(s.sig.data(), digest.data(), digest.size(), pk.key.data()) == 0;
}

bool verify_global(const PublicKey& pk, const Signature& s) {
  // The message is the 64 signature bytes followed directly by the comment text, with no
  // separator.
  std::vector<std::uint8_t> message(s.sig.begin(), s.sig.end());
  message.insert(message.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  return crypto_sign_verify_detached(s.global_sig.data(), message.data(), message.size(), pk.key.data()) == 0;
}

// Every tab-separated "version:" field is checked; a comment without one passes.
// "file:x\tversion:v1.2.3" checks "v1.2.3", which parses as 1.2.3.
Status check_signed_version(std::string_view trusted_comment, const Semver& release_version) {
  for (;;) {
    auto tab = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, tab);
    if (field.starts_with("version:")) {
      auto signed_version = parse_version_lenient(field.substr(8));
      if (!signed_version || *signed_version != release_version)
        return fail("signature check: the signed version does not match the release");
    }
    if (tab == std::string_view::npos) return {};
    trusted_comment.remove_prefix(tab + 1);
  }
}

}  // namespace

Result<Semver> parse_version_lenient(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return parse_semver(text);
}

Status verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64, std::span<const std::uint8_t> data,
                       const Semver& release_version) {
  // sodium_init succeeds again on later calls, so each verification may call it.
  if (sodium_init() < 0) return fail("signature check: the crypto library did not start");
  auto pk = parse_public_key(pubkey_b64);
  if (!pk) return std::unexpected(pk.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return std::unexpected(sig.error());
  // Comparing key ids first reports a package signed with another key without any cryptographic
  // work.
  if (sig->key_id != pk->key_id) return fail("signature check: the package was signed with another key");
  if (!verify_package(*pk, *sig, data)) return fail("signature check: the package signature is wrong");
  if (!verify_global(*pk, *sig)) return fail("signature check: the trusted comment signature is wrong");
  // The version is read from the comment only after the global signature has proved the comment is
  // authentic.
  return check_signed_version(sig->trusted_comment, release_version);
}

}  // namespace platform::update_channel
