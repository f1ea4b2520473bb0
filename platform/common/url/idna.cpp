#include "idna.hpp"

#include <idn2.h>

#include <memory>

#include "encoding.hpp"

namespace platform::url_internal {
namespace {

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_plain_ascii_domain(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (starts_with_ace_prefix(domain.substr(label_start, i - label_start))) return false;
      label_start = i + 1;
    } else if (static_cast<unsigned char>(domain[i]) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Calls fn(code point) for each code point of valid UTF-8.
template <class Fn>
void for_each_code_point(std::string_view s, Fn&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char lead = s[i];
    char32_t cp = lead;
    std::size_t len = 1;
    if (lead >= 0xF0) {
      cp = lead & 0x07;
      len = 4;
    } else if (lead >= 0xE0) {
      cp = lead & 0x0F;
      len = 3;
    } else if (lead >= 0xC0) {
      cp = lead & 0x1F;
      len = 2;
    }
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    fn(cp);
    i += len;
  }
}

// The four code points that transitional and non-transitional processing treat differently.
bool has_deviation(std::string_view domain) {
  bool found = false;
  for_each_code_point(domain, [&](char32_t cp) {
    if (cp == 0x00DF || cp == 0x03C2 || cp == 0x200C || cp == 0x200D) found = true;
  });
  return found;
}

// Scripts written right to left; their domains need the bidi rule, which only libidn2's
// non-transitional path applies.
bool has_right_to_left(std::string_view domain) {
  bool found = false;
  for_each_code_point(domain, [&](char32_t cp) {
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF))
      found = true;
  });
  return found;
}

int to_ascii(const std::string& label, int flags, Idn2String& out) {
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(label.c_str(), &raw, flags);
  out.reset(raw);
  return rc;
}

// One label through libidn2. libidn2 adds the IDNA2008 code point and CONTEXTO tests, which
// UTS #46 does not make (symbols such as U+2603 are valid there). Its transitional path leaves
// them out and maps the same way as long as no deviation character is present; it also skips the
// bidi rule, so it is not used in a domain with right-to-left text.
std::optional<std::string> label_to_ascii(std::string_view label, bool may_skip_idna2008_tests) {
  const std::string input(label);
  Idn2String out;
  int rc = to_ascii(input, IDN2_NONTRANSITIONAL, out);
  if ((rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE) && may_skip_idna2008_tests &&
      !has_deviation(label)) {
    rc = to_ascii(input, IDN2_TRANSITIONAL, out);
  }
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

// Length of the label separator at the start of `s`: "." or one of the three ideographic and
// full-width full stops, which map to "."; 0 when there is none.
std::size_t separator_length(std::string_view s) {
  if (s.starts_with('.')) return 1;
  if (s.starts_with("\xE3\x80\x82") || s.starts_with("\xEF\xBC\x8E") || s.starts_with("\xEF\xBD\xA1")) return 3;
  return 0;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_plain_ascii_domain(domain)) {
    result.assign(domain);
  } else {
    // A NUL would end the C string early; it is a forbidden code point anyway.
    if (domain.find('\0') != std::string_view::npos) return std::nullopt;
    // Label by label, so that a label that needs the transitional path does not drag its
    // neighbours (a deviation character elsewhere, say) along.
    const bool may_skip_idna2008_tests = !has_right_to_left(domain);
    result.reserve(domain.size() + 16);
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
      const std::size_t sep = i < domain.size() ? separator_length(domain.substr(i)) : 0;
      if (i < domain.size() && sep == 0) continue;
      const std::string_view label = domain.substr(start, i - start);
      if (is_plain_ascii_domain(label)) {
        result += label;
      } else {
        const auto ascii = label_to_ascii(label, may_skip_idna2008_tests);
        if (!ascii) return std::nullopt;
        result += *ascii;
      }
      if (i >= domain.size()) break;
      result.push_back('.');
      start = i + sep;
      i = start - 1;
    }
  }
  for (char& c : result) c = ascii_lower(c);
  return result;
}

}  // namespace platform::url_internal
