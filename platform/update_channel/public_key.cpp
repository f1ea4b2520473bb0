/*
 * Reads a minisign public key without any cryptography. The configured text must be strict Base64
 * of a key file whose first line starts with the untrusted-comment prefix and whose second line is
 * Base64 of 42 bytes. update_key_id turns the key's eight-byte id into the hexadecimal name
 * minisign shows.
 */
#include "public_key.hpp"

#include <glib.h>

#include <algorithm>
#include <string>

#include "platform/glib_ptr.hpp"
#include "platform/update_channel.hpp"

namespace platform::update_channel {

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  // GLib's decoder skips what is not Base64; the text must be what encoding its bytes gives back.
  const std::string copy(text);
  gsize length = 0;
  const Owned<guchar> bytes(g_base64_decode(copy.c_str(), &length));
  const GCharPtr again(g_base64_encode(bytes.get(), length));
  // The copy gives the C decoder a terminated string, and a NUL in text would end that string
  // early, so such text is refused outright. Example: "QUJD\n" decodes to "ABC", which encodes
  // back to "QUJD", so the line feed makes it fail.
  if (text.find('\0') != std::string_view::npos || again.get() != text)
    return fail("signature check: " + std::string(what) + " is not valid Base64");
  return std::vector<std::uint8_t>(bytes.get(), bytes.get() + length);
}

Result<std::vector<std::string_view>> leading_lines(const std::vector<std::uint8_t>& bytes, std::size_t count,
                                                    std::string_view what) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string_view> lines;
  while (lines.size() < count && !text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    line = line.substr(0, line.find('\r'));
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr))
      return fail("signature check: " + std::string(what) + " is not valid UTF-8");
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Too few lines give an empty list rather than an error; parse_public_key turns that into its
  // own format message.
  if (lines.size() < count) return std::vector<std::string_view>{};
  return lines;
}

Result<PublicKey> parse_public_key(std::string_view b64) {
  auto file = decode_base64(b64, "public key");
  if (!file) return std::unexpected(file.error());
  auto lines = leading_lines(*file, 2, "public key");
  if (!lines) return std::unexpected(lines.error());
  if (lines->empty() || !(*lines)[0].starts_with(UNTRUSTED_PREFIX))
    return fail("signature check: public key is not a minisign public-key file");
  auto raw = decode_base64((*lines)[1], "public key line");
  if (!raw) return std::unexpected(raw.error());
  // 42 bytes: the algorithm tag "Ed", then the 8-byte key id at offset 2, then the 32-byte key at
  // offset 10.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("signature check: public key is not a minisign Ed25519 key");
  PublicKey pk;
  std::copy_n(raw->begin() + 2, 8, pk.key_id.begin());
  std::copy_n(raw->begin() + 10, pk.key.size(), pk.key.begin());
  return pk;
}

}  // namespace platform::update_channel

namespace platform {

Result<std::string> update_key_id(std::string_view pubkey) {
  auto pk = update_channel::parse_public_key(pubkey);
  if (!pk) return std::unexpected(pk.error());
  // minisign reads the id as a little-endian number and writes it in hexadecimal.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string id;
  // The id is walked from its last byte: bytes 01 02 03 04 05 06 07 08 give "0807060504030201",
  // always 16 digits.
  for (auto byte = pk->key_id.rbegin(); byte != pk->key_id.rend(); ++byte) {
    id += digits[*byte >> 4];
    id += digits[*byte & 0xF];
  }
  return id;
}

}  // namespace platform
