#pragma once
// Where the running program's bundle is, and starting its executable: what the backends need of
// the update channel before it is loaded (to restart, to find the folders beside the executable).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// The running executable and its bundle: two levels above the executable's folder, which must be
// <bundle>/Contents/MacOS.
[[nodiscard]] Result<std::filesystem::path> current_executable();
[[nodiscard]] Result<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// Starts <bundle>/Contents/MacOS/<executable_name> as a new, detached process with these arguments
// (argv[0] excluded). The caller ends its own process afterwards.
[[nodiscard]] Status spawn_bundle_executable(const std::filesystem::path& bundle, const std::string& executable_name,
                                             const std::vector<std::string>& args);
// Starts the executable as a new, detached process with these arguments (argv[0] excluded).
[[nodiscard]] Status spawn_detached(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace platform
