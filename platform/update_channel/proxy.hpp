#pragma once
// Which proxy a request goes through: environment first, then the desktop's setting, then ALL_PROXY.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::update_channel {

struct ProxyChoice {
  std::string proxy;     // empty: direct
  std::string no_proxy;  // hosts reached directly, comma-separated
};

// Value of a variable when set (possibly empty), nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The desktop's enabled proxy for "http" or "https" as a URL, or nothing.
using SystemProxyLookup = std::function<std::optional<std::string>(std::string_view scheme)>;

ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env, const SystemProxyLookup& system_proxy);

std::optional<std::string> process_env(const char* name);

// GNOME's manual proxy setting (GSettings "org.gnome.system.proxy"), when that schema is installed.
std::optional<std::string> desktop_proxy(std::string_view scheme);

}  // namespace platform::update_channel
