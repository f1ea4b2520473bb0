/*
 * Parses the JSON release manifest into a Manifest and picks the release for this build.
 * parse_manifest reads the version (or "name"), the optional notes and pub_date, then either a
 * "platforms" object of per-platform entries or a top-level url and signature stored under the
 * empty key. Any malformed field refuses the whole manifest instead of being skipped.
 * choose_release then compares the manifest's version with the current one and takes the first
 * platform key that has an entry.
 */
#include "manifest.hpp"

#include <nlohmann/json.hpp>

#include "minisign.hpp"
#include "url.hpp"

namespace platform::update_channel {
namespace {

using nlohmann::json;

// Absent and null both mean "not given"; any other non-string is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("manifest: \"") + key + "\" is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Both fields are type-checked before presence, so a non-string url is reported as such even when
// signature is missing.
Result<PackageEntry> parse_entry(const json& object, std::string_view where) {
  auto url = optional_string(object, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = optional_string(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*url) return fail("manifest: " + std::string(where) + " has no \"url\"");
  if (!*signature) return fail("manifest: " + std::string(where) + " has no \"signature\"");
  if (!is_absolute_url(**url)) return fail("manifest: " + std::string(where) + " has an invalid \"url\"");
  return PackageEntry{std::move(**url), std::move(**signature)};
}

// Returns -1 when the span runs past the end or holds a non-digit: digits("12a", 0, 2) is 12,
// digits("12a", 1, 2) is -1.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 100 is a leap year only if it is also divisible by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must already be within 1 to 12; the caller checks that first.
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// full-date "T" full-time, with time-offset "Z" or +hh:mm / -hh:mm; "t" and "z" are allowed too.
bool is_rfc3339_date_time(std::string_view s) {
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The separators are read only once month and day parsed, which proves at least ten characters
  // exist.
  if (year < 0 || month < 1 || month > 12 || day < 1 || s[4] != '-' || s[7] != '-') return false;
  if (day > days_in_month(year, month)) return false;
  // Nineteen characters of date and time plus at least one of offset make the minimum of 20.
  if (s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return false;
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // A second of 60 admits a leap second.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
  if (s[13] != ':' || s[16] != ':') return false;
  std::size_t at = 19;
  // A fraction needs at least one digit; any number of digits is accepted.
  if (s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at >= s.size()) return false;
  auto offset = s.substr(at);
  if (offset == "Z" || offset == "z") return true;
  // "+05:30" passes; "+0530" fails the length and colon checks.
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return false;
  int oh = digits(offset, 1, 2), om = digits(offset, 4, 2);
  return oh >= 0 && oh <= 23 && om >= 0 && om <= 59;
}

Result<Manifest> parse_manifest(std::string_view body) {
  json root = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("manifest: the body is not JSON");
  if (!root.is_object()) return fail("manifest: the body is not a JSON object");

  Manifest m;
  // "name" stands in only when "version" is absent.
  const char* version_key = root.contains("version") ? "version" : "name";
  auto version_text = optional_string(root, version_key);
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return fail("manifest: no \"version\"");
  // A leading 'v' is accepted, so "v2.0.0" parses as 2.0.0.
  auto version = parse_version_lenient(**version_text);
  if (!version) return fail("manifest: \"version\" is not a semantic version");
  m.version = std::move(*version);

  auto notes = optional_string(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = optional_string(root, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // pub_date is only checked for form and is kept as text.
  if (*pub_date && !is_rfc3339_date_time(**pub_date))
    return fail("manifest: \"pub_date\" is not an RFC 3339 date-time");
  m.pub_date = std::move(*pub_date);

  auto platforms = root.find("platforms");
  // A null "platforms" counts as absent and selects the single-package form.
  if (platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("manifest: \"platforms\" is not an object");
    m.per_platform = true;
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return fail("manifest: platform \"" + key + "\" is not an object");
      auto entry = parse_entry(value, "platform \"" + key + "\"");
      if (!entry) return std::unexpected(entry.error());
      // JSON object keys come out unique, so no entry replaces another.
      m.packages.emplace(key, std::move(*entry));
    }
  } else {
    auto entry = parse_entry(root, "the single package");
    if (!entry) return std::unexpected(entry.error());
    m.packages.emplace("", std::move(*entry));
  }
  return m;
}

Result<std::optional<Release>> choose_release(const Manifest& manifest, const Semver& current,
                                              const std::vector<std::string>& platform_keys) {
  // An equal version is not an update: current 1.2.0 against manifest 1.2.0 gives nothing.
  if (!(manifest.version > current)) return std::optional<Release>{};
  // The empty key always exists in the single-package form, because parse_manifest stores it
  // there.
  if (!manifest.per_platform) return std::optional<Release>(Release{manifest.version, manifest.packages.at("")});
  // platform_keys are tried in order, so earlier keys are preferred.
  for (const auto& key : platform_keys)
    if (auto it = manifest.packages.find(key); it != manifest.packages.end())
      return std::optional<Release>(Release{manifest.version, it->second});
  // A newer release with no entry for this build is an error, not "no update".
  return fail("manifest: no package for this platform");
}

}  // namespace platform::update_channel
