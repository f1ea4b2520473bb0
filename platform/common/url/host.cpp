/*
 * Turns the host text of a URL into its serialised form. A bracketed input is parsed and reprinted
 * as IPv6. A host of a non-special scheme is only checked for forbidden bytes and has its controls
 * and non-ASCII bytes percent-encoded. Any other host first tries a lower-casing pass for plain
 * ASCII names; otherwise it is percent-decoded, repaired as UTF-8 and converted by
 * domain_to_ascii. A domain whose last label is numeric is then re-read as IPv4 and given in
 * dotted decimal.
 */
#include "host.hpp"

#include <array>
#include <cstdint>

#include "encoding.hpp"
#include "idna.hpp"

namespace platform::url_internal {
namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Unlike opaque hosts, domains also reject '%', every C0 control and DEL.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// Parses one dotted part as decimal, octal ("0" prefix) or hex ("0x" prefix). Values beyond
// 32 bits saturate: every caller rejects them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // Examples: "0x1A" is read in base 16, "017" in base 8 (giving 15), and "0" and "17" in base 10.
  // "0x" alone gives 0, and "08" fails because 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : part) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Capping at 2^32 keeps value * 16 within 64 bits, however long the part is.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// A single trailing dot is dropped first, so "1.2.3." tests "3".
std::string_view last_part_for_number_test(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return {};
  }
  const auto dot = input.rfind('.');
  return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

bool ends_in_number(std::string_view input) {
  // "." alone has an empty last part once the trailing dot goes.
  if (input.size() == 1 && input[0] == '.') return false;
  const std::string_view last = last_part_for_number_test(input);
  if (last.empty() || !is_ascii_digit(last[0])) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  // Reached for parts such as "0x1F". "foo.09" instead returns true on the digit check and then
  // fails in parse_ipv4 as bad octal.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t last = numbers[count - 1];
  if (last >= (1ull << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  const auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon is valid only as "::". piece moves to 1, and compress records where the gap
  // goes.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // This is the second colon of a "::" in the middle, because the first was consumed after the
    // preceding piece; a second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(at(p)) >= 0) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A dot after the digits means they begin an embedded IPv4 address. p steps back to reread
    // them as decimal, and the address must fit in the last two pieces.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (at(p) == -1 || !is_ascii_digit(at(p))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // A leading zero followed by more digits fails, so "01" is rejected.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Pieces written after the gap move to the end. Example "::1": compress and piece are 1 before
  // "1", so address[1] = 1 and piece becomes 2; one swap then moves that value to address[7].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  // Example: 0:0:1:0:0:0:0:1 compresses pieces 3 to 6 and gives "[0:0:1::1]".
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Leading zeros are dropped, but shift 0 always writes a digit, so a zero piece prints as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit || started || shift == 0) {
        out.push_back(hex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char ch : input) {
    const unsigned char c = ch;
    // '%' is allowed and not decoded, so "ex%41mple" stays as it is, while a byte 0xC3 becomes
    // "%C3".
    if (is_forbidden_host_byte(c)) return std::nullopt;
    append_encoded(out, c, c0_control_set);
  }
  return out;
}

// Most hosts are plain ASCII names: no escapes, no non-ASCII, no "xn--" label. Their ASCII form
// is the lower-cased input; this gives it, or none when the long way is needed. A forbidden code
// point gives an empty text.
std::optional<std::string> parse_plain_ascii_domain(std::string_view input) {
  std::string out(input);
  std::size_t label_start = 0;
  bool forbidden = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = out[i];
    if (c >= 0x80 || c == '%') return std::nullopt;
    if (c == '.') {
      label_start = i + 1;
    } else if (i == label_start + 3 && c == '-' && out[i - 1] == '-' && out[i - 2] == 'n' && out[i - 3] == 'x') {
      return std::nullopt;  // earlier bytes are lower-cased already
    }
    // A forbidden byte does not stop the scan, so a later '%', non-ASCII byte or "xn--" label can
    // still send the input the long way.
    forbidden = forbidden || is_forbidden_domain_byte(c);
    out[i] = ascii_lower(c);
  }
  if (forbidden) out.clear();
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);

  if (auto plain = parse_plain_ascii_domain(input)) {
    if (plain->empty()) return std::nullopt;
    if (ends_in_number(*plain)) return parse_ipv4(*plain);
    return plain;
  }
  // Escapes are decoded before conversion, so "%C3%A9" is converted as é.
  const std::string domain = utf8_repair(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // Decoding can bring forbidden bytes back: "a%2Fb" becomes "a/b" and fails here.
  for (char c : *ascii)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace platform::url_internal
