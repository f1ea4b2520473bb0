#pragma once
// Putting a freshly unpacked bundle in place of the old one.
#include <filesystem>

#include "platform/result.hpp"

namespace platform::update_channel {

struct SwapError {
  bool permission_denied;
  Error error;
};

// One atomic exchange; when the system cannot exchange, the old bundle goes to a backup folder and
// the new one takes its place (put back on failure). Afterwards fresh no longer exists.
std::expected<void, SwapError> swap_in(const std::filesystem::path& fresh, const std::filesystem::path& bundle);

// The same through pkexec: the desktop asks for an administrator's password. staged is a folder the
// user could write (possibly on another volume); it is copied next to the bundle as root.
Status privileged_swap_in(const std::filesystem::path& staged, const std::filesystem::path& bundle);

// Removes the folders that installations of this bundle left beside it when a crash or a kill ended
// them halfway (.<bundle>.new-* and .<bundle>.old-*). Only for the holder of the installation
// lock: otherwise they could belong to an installation that runs. Best effort.
void remove_leftovers(const std::filesystem::path& bundle);

// Sets the bundle's modification time to now.
void touch(const std::filesystem::path& path);

// Removes a folder and everything in it, folders without write permission included; links are
// removed, never followed.
void remove_folder(const std::filesystem::path& path);

// mkdtemp under parent with a hidden name derived from base.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent, const std::string& base);

}  // namespace platform::update_channel
