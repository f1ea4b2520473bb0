// "app": facts about the running application, and application listeners.
#include <filesystem>

#include "commands.hpp"
#include "platform/semver.hpp"

namespace platform::commands {

namespace {

// Installed, the executable sits in <bundle>/Contents/MacOS; run from anywhere else (a build
// tree) it was not bundled.
nlohmann::json bundle_type() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return nullptr;
  const auto macos = exe.parent_path();
  if (macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents") return "app";
  return nullptr;
}

}  // namespace

void add_app_commands(Registry& registry) {
  add(
      registry, "app", "version",
      +[](const Call& call) -> CommandAnswer { return format_semver(call.app.app_version()); });
  add(
      registry, "app", "name", +[](const Call& call) -> CommandAnswer { return call.app.context().package_info.name; });
  add(
      registry, "app", "platform_version", +[](const Call&) -> CommandAnswer { return std::string(PLATFORM_VERSION); });
  add(
      registry, "app", "identifier",
      +[](const Call& call) -> CommandAnswer { return call.app.context().config.identifier; });
  add(
      registry, "app", "bundle_type", +[](const Call&) -> CommandAnswer { return bundle_type(); });
  add(
      registry, "app", "supports_multiple_windows", +[](const Call&) -> CommandAnswer { return true; });
  // The platform sends pages no application-level event on this desktop: such listeners stay
  // registered until removed or until their page goes, and are never called.
  add(
      registry, "app", "register_listener",
      +[](const Call& call) -> CommandAnswer { return answer(add_listener(call, ListenerKind::application)); });
  add(
      registry, "app", "remove_listener",
      +[](const Call& call) -> CommandAnswer { return answer(remove_listener(call, ListenerKind::application)); });
}

}  // namespace platform::commands
