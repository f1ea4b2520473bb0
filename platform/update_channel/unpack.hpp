#pragma once
// Unpacks a gzip-compressed tar into a folder, refusing any entry that would land outside it and
// any archive that passes the limits.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::update_channel {

// The entry's path without its first component, "." components and empty ones; nothing for the
// top folder itself. Absolute paths and ".." fail.
Result<std::optional<std::string>> strip_entry_path(std::string_view archive_path);

// Whether a symbolic link at entry_path (relative to the folder) with this target stays inside.
bool link_stays_inside(std::string_view entry_path, std::string_view target);

struct UnpackLimits {
  std::uint64_t max_bytes;    // the files' sizes together, as their entries announce them
  std::uint64_t max_entries;  // every entry of the archive counts
};

// dest must exist and be an absolute path without symbolic links.
Status unpack_package(std::span<const std::uint8_t> bytes, const std::filesystem::path& dest,
                      const UnpackLimits& limits);

}  // namespace platform::update_channel
