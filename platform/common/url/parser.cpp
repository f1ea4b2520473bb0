// The URL parser: one pass over the input through the states of the URL standard's basic parser.
#include <array>
#include <cstdint>

#include "access.hpp"
#include "encoding.hpp"
#include "host.hpp"
#include "platform/url.hpp"
#include "schemes.hpp"

namespace platform {
namespace {

using url_internal::Access;
using url_internal::append_encoded;
using url_internal::ascii_lower;
using url_internal::is_ascii_alpha;
using url_internal::is_ascii_digit;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int EOF_CODE_POINT = -1;

// Only a is folded, so lower must already be lower-case.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != lower[i]) return false;
  return true;
}

// "%2E" counts too, so a segment "%2E%2e" resolves like "..".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Example: "C:/x", "C:" and "c|#" start with a drive letter; "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The first segment of a serialised segment list, "/C:" style, is a normalised drive letter.
bool first_segment_is_normalised_drive(std::string_view path) {
  // Matches "/C:" alone or followed by '/'.
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// Paths are kept serialised as "/seg/seg", and shortening cuts at the last '/'. So "/a/b" becomes
// "/a", an empty path stays empty, and a file path that is only "/C:" keeps its drive.
void shorten_path(Url& url) {
  std::string& path = Access::path(url);
  if (Access::scheme(url) == "file" && path.size() == 3 && first_segment_is_normalised_drive(path)) return;
  const auto slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash);
}

// Tabs and newlines go everywhere, leading and trailing C0 controls and spaces at the ends; text
// that is not UTF-8 is repaired first, as a page's strings are always Unicode.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The copy is made only when needed, so most inputs stay views into raw_input. storage must
  // outlive the returned view, which parse ensures by holding it for the whole run.
  const bool has_tab_or_newline = input.find('\t') != std::string_view::npos ||
                                  input.find('\n') != std::string_view::npos ||
                                  input.find('\r') != std::string_view::npos;
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (char c : input)
      if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    input = storage;
  }
  // OR-ing every byte shows at once whether any is non-ASCII, so pure ASCII input skips UTF-8
  // validation.
  unsigned char high_bits = 0;
  for (char c : input) high_bits |= static_cast<unsigned char>(c);
  if ((high_bits & 0x80) && !url_internal::is_valid_utf8(input)) {
    storage = url_internal::utf8_repair(input);
    input = storage;
  }
  return input;
}

// Bytes that end a run of a collecting state, one bit per kind.
enum Stop : std::uint8_t {
  stop_slash = 1,
  stop_question = 2,
  stop_hash = 4,
  stop_at = 8,
  stop_colon = 16,
  stop_bracket = 32,
  stop_backslash = 64,
};

// '[' and ']' share one bit because the host state stops at both.
constexpr std::array<std::uint8_t, 256> STOP_TABLE = [] {
  std::array<std::uint8_t, 256> table{};
  table['/'] = stop_slash;
  table['?'] = stop_question;
  table['#'] = stop_hash;
  table['@'] = stop_at;
  table[':'] = stop_colon;
  table['['] = stop_bracket;
  table[']'] = stop_bracket;
  table['\\'] = stop_backslash;
  return table;
}();

// Index of the first byte at or after `from` whose kind is in `stops`; the input's size when
// there is none.
std::ptrdiff_t find_stop(std::string_view input, std::ptrdiff_t from, unsigned stops) {
  for (auto i = static_cast<std::size_t>(from); i < input.size(); ++i)
    if (STOP_TABLE[static_cast<unsigned char>(input[i])] & stops) return static_cast<std::ptrdiff_t>(i);
  return static_cast<std::ptrdiff_t>(input.size());
}

// Each round runs the current state on the code point at p, then steps p by one; a state that
// hands the same code point to the next state steps back first with --p. Positions past the end
// read as EOF_CODE_POINT, so the end is seen once, and the loop stops after the first round that
// leaves p at or past it. Any state that rejects its input returns failure at once.
Result<Url> parse(std::string_view raw_input, const Url* base) {
  std::string storage;
  const std::string_view input = clean_input(raw_input, storage);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Reads outside the input give EOF_CODE_POINT, so lookahead such as at(p + 1) needs no bounds
  // check.
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : EOF_CODE_POINT;
  };
  const auto rest = [&](std::ptrdiff_t i) {
    return i < n ? input.substr(static_cast<std::size_t>(i)) : std::string_view{};
  };

  Url url;
  // These references write straight into the result. query and fragment stay absent until a '?' or
  // '#' emplaces them, which is how an empty query differs from none.
  std::string& scheme = Access::scheme(url);
  std::string& username = Access::username(url);
  std::string& password = Access::password(url);
  std::optional<std::string>& host = Access::host(url);
  std::optional<std::uint16_t>& port = Access::port(url);
  std::string& path = Access::path(url);
  std::optional<std::string>& query = Access::query(url);
  std::optional<std::string>& fragment = Access::fragment(url);

  // Dereferences base; it is only called from relative states, which are reached only with a base.
  const auto copy_authority_from_base = [&] {
    username = base->username();
    password = base->password();
    host = Access::host(*base);
    port = Access::port(*base);
  };

  State state = State::scheme_start;
  std::string buffer;
  // special decides the host parsing, the query encoding and whether '\' counts as a slash; it is
  // set whenever the scheme is.
  bool special = false;
  // These flags persist across rounds: at_sign_seen and password_token_seen across every '@' in
  // the authority, and inside_brackets keeps a ':' inside an IPv6 literal from starting the port.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto failure = [] { return fail("invalid URL"); };

  // States that only collect bytes take a whole run at once and then handle the byte that ends it.
  const auto take_run = [&](std::ptrdiff_t& p, unsigned stops) {
    const std::ptrdiff_t end = find_stop(input, p, stops);
    const std::string_view run = input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
    p = end;
    return run;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (c != EOF_CODE_POINT && is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        // Collects the whole scheme in one round.
        while (c != EOF_CODE_POINT && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(ascii_lower(c));
          c = at(++p);
        }
        if (c == ':') {
          scheme = std::move(buffer);
          buffer.clear();
          special = url_internal::is_special_scheme(scheme);
          if (scheme == "file") {
            state = State::file;
          } else if (special && base && Access::scheme(*base) == scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // Anything else, as in "mailto:x", gives an opaque path.
            Access::opaque_path(url) = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // Not a scheme after all, as in "a/b": the collected bytes are dropped and the input is
          // reread from its start.
          p = -1;  // start over from the first code point
        }
        break;

      case State::no_scheme:
        // Schemeless input needs a base. Against a base with an opaque path, only a fragment such
        // as "#x" is accepted, and it keeps the base's path and query.
        if (!base || (Access::opaque_path(*base) && c != '#')) return failure();
        if (Access::opaque_path(*base)) {
          scheme = Access::scheme(*base);
          special = url_internal::is_special_scheme(scheme);
          path = Access::path(*base);
          Access::opaque_path(url) = true;
          query = Access::query(*base);
          fragment.emplace();
          state = State::fragment;
        } else {
          state = Access::scheme(*base) == "file" ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // Two slashes start an authority, as in "//h/x" against an http base; anything else
        // resolves against the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        scheme = Access::scheme(*base);
        special = url_internal::is_special_scheme(scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          path = Access::path(*base);
          query = Access::query(*base);
          if (c == '?') {
            query.emplace();
            state = State::query;
          } else if (c == '#') {
            fragment.emplace();
            state = State::fragment;
          } else if (c != EOF_CODE_POINT) {
            query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // For special schemes '\' counts as '/', so two backslashes followed by a host still start
        // an authority.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // Missing slashes are tolerated: in "http:h", the "h" is reread in the next state.
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c != EOF_CODE_POINT && c != '@' && c != '/' && c != '?' && c != '#' && !(special && c == '\\')) {
          // The buffer holds everything since the last '@'.
          buffer += take_run(p, stop_at | stop_slash | stop_question | stop_hash | (special ? stop_backslash : 0));
          c = at(p);
        }
        if (c == '@') {
          // Every '@' but the last stays in the userinfo as "%40": "a@b@h" gives username "a%40b"
          // and host h.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' splits username from password. Later ones are in the userinfo set
            // and are encoded into the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? password : username, static_cast<unsigned char>(b),
                           url_internal::userinfo_set);
          }
          buffer.clear();
        } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure();
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c != EOF_CODE_POINT && c != ':' && c != '[' && c != ']' && c != '/' && c != '?' && c != '#' &&
            !(special && c == '\\')) {
          buffer += take_run(
              p, stop_colon | stop_bracket | stop_slash | stop_question | stop_hash | (special ? stop_backslash : 0));
          c = at(p);
        }
        // A colon inside brackets, as in "[::1]", belongs to the address; take_run stops at each
        // bracket so the flag stays current.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure();
          host = url_internal::parse_host(buffer, !special);
          if (!host) return failure();
          buffer.clear();
          state = State::port;
        } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return failure();
          host = url_internal::parse_host(buffer, !special);
          if (!host) return failure();
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (c != EOF_CODE_POINT && is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // The check runs after each digit, so a long digit string fails before the 32-bit
              // value can wrap.
              if (value > 65535) return failure();
            }
            const auto default_port = url_internal::default_port(scheme);
            if (default_port && *default_port == value) port.reset();
            else port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return failure();
        }
        break;

      case State::file:
        scheme = "file";
        special = true;
        // A file URL always has a host; it is the empty host unless a later step sets one.
        host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && Access::scheme(*base) == "file") {
          host = Access::host(*base);
          path = Access::path(*base);
          query = Access::query(*base);
          if (c == '?') {
            query.emplace();
            state = State::query;
          } else if (c == '#') {
            fragment.emplace();
            state = State::fragment;
          } else if (c != EOF_CODE_POINT) {
            query.reset();
            if (!starts_with_windows_drive_letter(rest(p))) shorten_path(url);
            else path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && Access::scheme(*base) == "file") {
            host = Access::host(*base);
            const std::string& base_path = Access::path(*base);
            // Against a base path starting "/C:", input "/x" keeps the drive and gives "/C:/x".
            if (!starts_with_windows_drive_letter(rest(p)) && first_segment_is_normalised_drive(base_path))
              path.append(base_path, 0, 3);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            host.emplace();
            state = State::path_start;
          } else {
            host = url_internal::parse_host(buffer, false);
            if (!host) return failure();
            // localhost is stored as the empty host.
            if (*host == "localhost") host->clear();
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        // Special schemes consume one leading slash or backslash. Non-special ones consume a '/'
        // or go straight to the query or fragment with an empty path.
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          query.emplace();
          state = State::query;
        } else if (c == '#') {
          fragment.emplace();
          state = State::fragment;
        } else if (c != EOF_CODE_POINT) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c != EOF_CODE_POINT && c != '/' && c != '?' && c != '#' && !(special && c == '\\')) {
          // Each segment is encoded into the buffer and resolved once a separator or the end is
          // reached.
          append_encoded(buffer, take_run(p, stop_slash | stop_question | stop_hash | (special ? stop_backslash : 0)),
                         url_internal::path_set);
          c = at(p);
        }
        if (c == EOF_CODE_POINT || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // Dot segments are matched on the encoded text, where "%2e" is still literal. Example:
          // "/a/b/../c" shortens "/a/b" to "/a" and then adds "/c". A final ".." on "/a/b" gives
          // "/a/", since no slash follows it.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) path.push_back('/');
          } else if (is_single_dot(buffer)) {
            // A lone "." adds nothing, except a final slash when it ends the path: "/a/." gives
            // "/a/".
            if (!slash) path.push_back('/');
          } else {
            // In the first segment of a file path, "C|" becomes "C:".
            if (scheme == "file" && path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            path.push_back('/');
            path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            query.emplace();
            state = State::query;
          } else if (c == '#') {
            fragment.emplace();
            state = State::fragment;
          }
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          query.emplace();
          state = State::query;
        } else if (c == '#') {
          fragment.emplace();
          state = State::fragment;
        } else if (c != EOF_CODE_POINT) {
          // Only controls and non-ASCII bytes are encoded in an opaque path, so "mailto:a b" keeps
          // its space.
          append_encoded(path, take_run(p, stop_question | stop_hash), url_internal::c0_control_set);
          --p;  // the stop, if any, is handled in the next round
        }
        break;

      case State::query:
        if (c == '#') {
          fragment.emplace();
          state = State::fragment;
        } else if (c != EOF_CODE_POINT) {
          // Special schemes use the special-query set, which also encodes the apostrophe.
          append_encoded(*query, take_run(p, stop_hash),
                         special ? url_internal::special_query_set : url_internal::query_set);
          --p;
        }
        break;

      case State::fragment:
        if (c != EOF_CODE_POINT) {
          // The fragment takes everything left, including further '#' bytes.
          append_encoded(*fragment, take_run(p, 0), url_internal::fragment_set);
          --p;
        }
        break;
    }
    if (p >= n) break;
  }
  return url;
}

}  // namespace

// Without a base, schemeless input such as "/x" fails in the no_scheme state.
Result<Url> url_from_text(std::string_view input) { return parse(input, nullptr); }

// Input with its own scheme ignores base, unless that scheme is special and equal to the base's.
Result<Url> url_from_text(std::string_view input, const Url& base) { return parse(input, &base); }

}  // namespace platform
