#pragma once
// Installations that a package manager owns: their files are never replaced behind its back.
#include <filesystem>
#include <optional>
#include <string>

namespace platform::update_channel {

// The file that a package puts in the bundle it installs; its first line names the package.
inline constexpr const char* PACKAGE_MANAGER_MARK = "Contents/Resources/package-manager";

// The package that installed the bundle (the mark's first line, or a plain description when the
// line is unreadable); nothing when no package owns it.
std::optional<std::string> managing_package(const std::filesystem::path& bundle);

}  // namespace platform::update_channel
