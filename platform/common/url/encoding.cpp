/*
 * Builds a 256-entry table at compile time in which each byte carries one bit per percent-encoding
 * set, and encodes bytes against it. It also decodes percent escapes, and checks or repairs UTF-8
 * through one decoder that walks the bytes and hands each well-formed piece, or a replacement, to
 * a callback. in_encode_set and both append_encoded overloads only read the table, so testing a
 * byte against a set is a single AND.
 */
#include "encoding.hpp"

#include <array>

namespace platform::url_internal {
namespace {

// Bits are OR-ed in, so a byte added for several sets keeps all of them. For example '/' gets the
// userinfo, component and form bits but no path bit, and '~' gets only the form bit.
constexpr std::array<std::uint8_t, 256> make_set_table() {
  std::array<std::uint8_t, 256> table{};
  const auto add = [&](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t all = 0xFF;
  // Controls and bytes 0x7F to 0xFF get every bit. No add call below uses c0_control_set, so that
  // set holds exactly these bytes.
  for (int b = 0; b < 0x20; ++b) table[b] = all;
  for (int b = 0x7F; b < 0x100; ++b) table[b] = all;
  // Each set contains the ones before it in this chain, except the fragment set, which stands
  // apart, and the special-query set, which only the query set feeds.
  constexpr std::uint8_t from_query =
      query_set | special_query_set | path_set | userinfo_set | component_set | form_urlencoded_set;
  constexpr std::uint8_t from_path = path_set | userinfo_set | component_set | form_urlencoded_set;
  constexpr std::uint8_t from_userinfo = userinfo_set | component_set | form_urlencoded_set;
  constexpr std::uint8_t from_component = component_set | form_urlencoded_set;
  add(" \"<>`", fragment_set);
  add(" \"#<>", from_query);
  // The apostrophe gets only the special-query bit here; the last add call also gives it the form
  // bit.
  add("'", special_query_set);
  add("?`{}", from_path);
  add("/:;=@[\\]^|", from_userinfo);
  add("$%&+,", from_component);
  add("!'()~", form_urlencoded_set);
  return table;
}

constexpr auto SET_TABLE = make_set_table();
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (SET_TABLE[byte] & set) != 0; }

// An encoded byte becomes three characters: 0xE9 in any set gives "%E9", and a space in the
// fragment set gives "%20".
void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (SET_TABLE[byte] & set) {
    out.push_back('%');
    out.push_back(HEX_UPPER[byte >> 4]);
    out.push_back(HEX_UPPER[byte & 0xF]);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Example: "a b" in the fragment set copies "a", encodes the space as "%20" and copies "b", giving
// "a%20b".
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  // Runs of bytes outside the set are copied whole.
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t j = i;
    while (j < bytes.size() && !(SET_TABLE[static_cast<unsigned char>(bytes[j])] & set)) ++j;
    out.append(bytes, i, j - i);
    if (j < bytes.size()) append_encoded(out, static_cast<unsigned char>(bytes[j++]), set);
    i = j;
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // OR-ing 0x20 folds 'A'..'F' onto 'a'..'f'. Only bytes 0x41–0x46 and 0x61–0x66 land in that
  // range, so no other byte passes.
  const unsigned char lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    // A '%' needs two following bytes that are both hex digits; otherwise it is kept as a literal.
    // So "%4G" and a trailing "%4" pass through unchanged, while "%41" becomes "A". The result may
    // hold any byte, including ill-formed UTF-8.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Walks the bytes like the Encoding standard's UTF-8 decoder; calls emit with each well-formed
// sequence (as bytes) or with U+FFFD for each maximal ill-formed subpart.
template <class Emit>
void decode_utf8(std::string_view bytes, Emit&& emit) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      emit(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    int needed = 0;
    // Only the second byte has narrowed bounds. After E0 it must be A0..BF (no overlong forms),
    // after ED 80..9F (no surrogates), after F0 90..BF, and after F4 80..8F (nothing above
    // U+10FFFF). Later bytes use 80..BF again.
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      emit(REPLACEMENT);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < n) {
      const unsigned char b = bytes[j];
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    // Example: E2 82 at the end of input gives seen 1 with j at n, so both bytes yield one U+FFFD.
    // For E0 80, 80 is below A0, so seen stays 0: E0 alone gives U+FFFD, and 80 then gives another
    // as a bad lead.
    if (seen == needed) {
      emit(bytes.substr(i, j - i));
    } else {
      emit(REPLACEMENT);  // the offending byte, if any, starts the next round
    }
    i = j;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  decode_utf8(bytes, [&](std::string_view piece) {
    // Replacements are passed as the REPLACEMENT view itself and good pieces as views into the
    // input, so comparing data pointers tells them apart. Input that already holds the bytes EF BF
    // BD therefore counts as valid.
    if (piece.data() == REPLACEMENT.data()) valid = false;
  });
  return valid;
}

std::string utf8_repair(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_utf8(bytes, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace platform::url_internal
