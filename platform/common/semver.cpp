/*
 * Parses, prints and orders semantic versions. parse_semver cuts off the build part at the first
 * '+', then the pre-release part at the first '-' in what remains, then needs exactly three
 * dot-separated core numbers. Build identifiers may keep leading zeros; numeric pre-release
 * identifiers may not. compare_precedence ignores build identifiers, and operator<=> uses them
 * only to break a precedence tie, so differing versions never compare equal.
 */
#include "platform/semver.hpp"

#include <algorithm>
#include <charconv>

namespace platform {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A lone "0" passes, while "00" and "07" count as having a leading zero.
bool has_leading_zero(std::string_view digits) { return digits.size() > 1 && digits[0] == '0'; }

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return fail("version: " + std::string(what) + " is not a number");
  if (has_leading_zero(s)) return fail("version: " + std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digit check leaves overflow as the only way to fail here, e.g. "18446744073709551616" is
  // one above the 64-bit maximum.
  if (ec != std::errc{} || end != s.data() + s.size()) return fail("version: " + std::string(what) + " is too large");
  return value;
}

// Always yields at least one part: "" gives {""} and "a." gives {"a", ""}, so empty identifiers
// reach is_identifier and fail there.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_no_leading_zero,
                                                   std::string_view what) {
  std::vector<std::string> out;
  for (auto id : split(s, '.')) {
    if (!is_identifier(id)) return fail("version: invalid " + std::string(what) + " identifier");
    if (numeric_no_leading_zero && is_digits(id) && has_leading_zero(id))
      return fail("version: numeric " + std::string(what) + " identifier has a leading zero");
    out.emplace_back(id);
  }
  return out;
}

// Digits-only identifiers compare as numbers (without converting: they may exceed 64 bits).
// Build identifiers may carry leading zeros: "01" and "1" tie on the number, then the text decides,
// so that the order stays consistent with ==.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  // "2" < "10" because the stripped lengths differ. "01" and "1" tie as numbers, and then the text
  // puts "01" first. Numeric identifiers rank below alphanumeric ones, so "1" < "alpha".
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    auto strip = [](std::string_view s) {
      while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
      return s;
    };
    auto as = strip(a), bs = strip(b);
    if (auto c = as.size() <=> bs.size(); c != 0) return c;
    if (auto c = as.compare(bs) <=> 0; c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// When one list is a prefix of the other, the shorter ranks lower: [alpha] < [alpha, 1].
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
  Semver v;
  // '+' is taken first because build identifiers may hold '-': "1.0.0+x-y" keeps "x-y" as its
  // build.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false, "build");
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first '-' starts the pre-release: "1.0.0-rc-1" gives the single identifier "rc-1".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true, "pre-release");
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return fail("version: expected MAJOR.MINOR.PATCH");
  auto major = parse_number(core[0], "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core[1], "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core[2], "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major, v.minor = *minor, v.patch = *patch;
  return v;
}

std::string format_semver(const Semver& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  if (!v.pre.empty()) out += '-' + join(v.pre);
  if (!v.build.empty()) out += '+' + join(v.build);
  return out;
}

std::strong_ordering compare_precedence(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Equal precedence, so the build decides: "1.0.0+b" > "1.0.0+a".
  return compare_identifiers(a.build, b.build);
}

}  // namespace platform
