#include "proxy.hpp"

#include <cstdlib>
#include <string>

namespace platform::update_channel {
namespace {

// Upper case first; an empty value counts as unset.
std::optional<std::string> first_set(const EnvLookup& env, const std::string& upper) {
  std::string lower = upper;
  for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& name : {upper, lower})
    if (auto value = env(name.c_str()); value && !value->empty()) return value;
  return std::nullopt;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env, const SystemProxyLookup& system_proxy) {
  // Set in CGI programs, where HTTP_PROXY may come from a request header.
  if (env("REQUEST_METHOD")) return {};
  ProxyChoice choice;
  if (auto p = first_set(env, scheme == "http" ? "HTTP_PROXY" : "HTTPS_PROXY")) choice.proxy = *p;
  else if (auto s = system_proxy ? system_proxy(scheme) : std::nullopt) choice.proxy = *s;
  else if (auto a = first_set(env, "ALL_PROXY")) choice.proxy = *a;
  if (!choice.proxy.empty())
    if (auto n = first_set(env, "NO_PROXY")) choice.no_proxy = *n;
  return choice;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace platform::update_channel
