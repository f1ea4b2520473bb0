#pragma once
// The release manifest served by the update endpoints, and the choice of the release for this build.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace platform::update_channel {

struct PackageEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Semver version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Per-platform form: platform key -> entry. Single-package form: one entry under the empty key.
  std::map<std::string, PackageEntry> packages;
  bool per_platform = false;
};

// Parses and checks the whole manifest: any broken rule refuses it.
Result<Manifest> parse_manifest(std::string_view body);

struct Release {
  Semver version;
  PackageEntry package;
};

// Nothing when the manifest's version is not above current; fails when no entry fits the keys.
Result<std::optional<Release>> choose_release(const Manifest& manifest, const Semver& current,
                                              const std::vector<std::string>& platform_keys);

bool is_rfc3339_date_time(std::string_view text);

}  // namespace platform::update_channel
