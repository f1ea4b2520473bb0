#pragma once
// Percent-encoding sets, percent-decoding and UTF-8 repair: the byte-level pieces of URL parsing.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::url_internal {

// Each set is one bit; a byte belongs to a set when its bit is on in the table.
enum EncodeSet : std::uint8_t {
  c0_control_set = 1,
  fragment_set = 2,
  query_set = 4,
  special_query_set = 8,
  path_set = 16,
  userinfo_set = 32,
  component_set = 64,
  form_urlencoded_set = 128,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends the byte, or "%" and two upper-case hex digits when the byte is in the set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

std::string percent_decode(std::string_view text);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, as the decoder of the Encoding standard does.
std::string utf8_repair(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

int hex_value(unsigned char c);  // -1 when c is not a hex digit

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

}  // namespace platform::url_internal
