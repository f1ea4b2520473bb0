/*
 * Builds an Updater from the "updater" section of the application's configuration, with fixed
 * network settings and the app's version.
 */
#include "platform/app.hpp"
#include "platform/updater.hpp"

namespace platform {

Result<Updater> updater_from_config(const AppHandle& app) {
  const auto& plugins = app.context().config.plugins;
  auto section = plugins.find("updater");
  if (section == plugins.end()) return fail("updater: no \"updater\" section in the configuration");
  UpdaterSettings settings;
  try {
    // A missing key makes at() throw and a value of the wrong type makes get() throw; both are
    // nlohmann::json::exception and become one error.
    settings.endpoints = section->second.at("endpoints").get<std::vector<std::string>>();
    settings.pubkey = section->second.at("pubkey").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("updater: invalid configuration: ") + e.what());
  }
  settings.user_agent = UPDATER_USER_AGENT;
  settings.connect_timeout_s = UPDATER_CONNECT_TIMEOUT_S;
  settings.low_speed_bytes = UPDATER_LOW_SPEED_BYTES;
  settings.low_speed_time_s = UPDATER_LOW_SPEED_TIME_S;
  return make_updater(std::move(settings), app.app_version());
}

}  // namespace platform
