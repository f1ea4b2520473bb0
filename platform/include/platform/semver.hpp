#pragma once
// Semantic versions (semver 2.0.0): parsing, canonical text and ordering.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, without the dots
  std::vector<std::string> build;  // build-metadata identifiers, without the dots

  bool operator==(const Semver&) const = default;
};

// Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]": no leading "v", no blanks, no leading zeros in
// numeric parts, no number above 2^64-1.
[[nodiscard]] Result<Semver> parse_semver(std::string_view text);

// The canonical text: the numbers in decimal, identifiers joined by ".".
std::string format_semver(const Semver& version);

// Precedence alone: major, minor, patch, then the pre-release part (a version with one is lower;
// numeric identifiers compare as numbers and below alphanumeric ones; a longer list wins a tie).
// Build metadata is ignored.
std::strong_ordering compare_precedence(const Semver& a, const Semver& b);

// Total order: precedence first, then build metadata as the last tie-break (none below some, then
// identifier by identifier with the same rules as pre-release identifiers). Consistent with ==.
std::strong_ordering operator<=>(const Semver& a, const Semver& b);

}  // namespace platform
