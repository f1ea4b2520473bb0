// The compiled-in configuration and package information.
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "build_settings.hpp"
#include "shell.hpp"

namespace {

const platform::AppContext& context() {
  // A function-local static, so the context is built once and shared by the tests that use it.
  static const platform::AppContext built = tevrin::make_app_context(tevrin::embedded_pages());
  return built;
}

// The parse result is dereferenced without a check, so only well-formed version texts may be
// passed.
platform::Semver version(const char* text) { return *platform::parse_semver(text); }

TEST(Context, PackageVersionIsOneTwoZero) {
  const auto& v = context().package_info.version;
  EXPECT_EQ(v, version("1.2.0"));
  EXPECT_LT(v, version("1.2.1"));
  EXPECT_LT(v, version("1.10.0"));
  // A pre-release orders below its release, and 1.10.0 above 1.2.0, which shows that each part is
  // compared as a number, not as text.
  EXPECT_GT(v, version("1.2.0-rc.1"));
  EXPECT_EQ(context().config.version, "1.2.0");
  EXPECT_EQ(context().package_info.crate_name, "tevrin-desktop");
}

TEST(Context, PluginSettingsHoldTheDeepLinkSchemeAndOneUpdateEndpoint) {
  const auto& plugins = context().config.plugins;
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["tevrin"]}})"));
  const auto& updater = plugins.at("updater");
  EXPECT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  EXPECT_EQ(updater.at("endpoints")[0], "https://" + std::string(tevrin::settings::DOWNLOAD_HOST) + "/updater.json");
  // Only the key's length, 152 characters, is checked, not its content.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

TEST(Context, IdentityPolicyAndIcon) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Tevrin");
  EXPECT_EQ(config.identifier, "com.pomvak.tevrin");
  // connect-src allows the IPC host over http and the product host over https, besides 'self' and
  // ipc:.
  EXPECT_EQ(*config.app.security.csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src "
            "'self' ipc: http://" +
                std::string(tevrin::settings::IPC_HOST) + " https://" + std::string(tevrin::settings::PRODUCT_HOST));
  EXPECT_EQ(config.app.security.capabilities, (std::vector<std::string>{"default", "update-pill"}));
  ASSERT_TRUE(context().default_window_icon);
  const auto& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Starting at index 3 and stepping by 4 visits the alpha byte of each of the 1024 pixels (32 x
  // 32 x 4 = 4096 bytes); every pixel must be fully opaque.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  EXPECT_FALSE(context().app_icon);
  EXPECT_FALSE(context().tray_icon);
}

}  // namespace

#include "platform/inmem.hpp"
#include "platform/update_channel/network.hpp"

namespace {

TEST(Context, TheUpdaterTakesEndpointKeyAndVersionFromTheConfiguration) {
  // A runtime built from an empty first argument and this context is enough for
  // updater_from_config to read the updater settings.
  auto runtime = platform::inmem::start({}, tevrin::make_app_context(tevrin::embedded_pages()));
  auto updater = platform::updater_from_config(runtime->handle());
  ASSERT_TRUE(updater) << updater.error().message;
  EXPECT_EQ(updater->settings.endpoints,
            std::vector<std::string>{"https://" + std::string(tevrin::settings::DOWNLOAD_HOST) + "/updater.json"});
  EXPECT_EQ(updater->settings.pubkey, context().config.plugins.at("updater").at("pubkey"));
  // The user agent joins the package name and the configured version, giving tevrin-desktop/1.2.0.
  EXPECT_EQ(updater->settings.user_agent, "tevrin-desktop/" + context().config.version);
  EXPECT_EQ(updater->current_version, version("1.2.0"));
}

}  // namespace
