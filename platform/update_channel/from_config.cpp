/*
 * Builds the updater settings from the "updater" section of the plugin configuration together with
 * fixed time and size limits. It then passes them to make_updater, which checks them.
 */
#include "platform/app.hpp"
#include "platform/update_channel/network.hpp"

namespace platform {

Result<Updater> updater_from_config(const AppHandle& app) {
  const auto& context = app.context();
  auto section = context.config.plugins.find("updater");
  if (section == context.config.plugins.end()) return fail("updater: no \"updater\" section in the configuration");
  UpdaterSettings settings;
  // at() throws on a missing key and get() throws on a wrong type; both are reported as an invalid
  // configuration.
  try {
    settings.endpoints = section->second.at("endpoints").get<std::vector<std::string>>();
    settings.pubkey = section->second.at("pubkey").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("updater: invalid configuration: ") + e.what());
  }
  // The configuration's version, so the User-Agent follows every release.
  settings.user_agent = std::string(context.package_info.crate_name) + "/" + context.config.version;
  settings.connect_timeout_s = UPDATER_CONNECT_TIMEOUT_S;
  settings.low_speed_bytes = UPDATER_LOW_SPEED_BYTES;
  settings.low_speed_time_s = UPDATER_LOW_SPEED_TIME_S;
  settings.manifest_timeout_s = UPDATER_MANIFEST_TIMEOUT_S;
  settings.package_timeout_s = UPDATER_PACKAGE_TIMEOUT_S;
  settings.max_manifest_bytes = UPDATER_MAX_MANIFEST_BYTES;
  settings.max_package_bytes = UPDATER_MAX_PACKAGE_BYTES;
  settings.max_unpacked_bytes = UPDATER_MAX_UNPACKED_BYTES;
  settings.max_unpacked_entries = UPDATER_MAX_UNPACKED_ENTRIES;
  // The application's current version is what available releases are compared against.
  return make_updater(std::move(settings), app.app_version());
}

}  // namespace platform
