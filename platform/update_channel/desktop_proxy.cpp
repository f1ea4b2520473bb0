// GNOME keeps its proxy in GSettings; other desktops export the environment variables instead.
#include <gio/gio.h>

#include "platform/glib_ptr.hpp"
#include "proxy.hpp"

namespace platform::update_channel {
namespace {

using Settings = GObjectPtr<GSettings>;
using Text = GCharPtr;

}  // namespace

// Returns a proxy URL only when GNOME's proxy settings are in manual mode with a host and a
// positive port; returns nothing when the schema is not installed. Any scheme other than "http"
// reads the https settings.
std::optional<std::string> desktop_proxy(std::string_view scheme) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  const Owned<GSettingsSchema> schema(g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE));
  if (!schema) return std::nullopt;
  Settings settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  Text mode(g_settings_get_string(settings.get(), "mode"));
  if (std::string_view(mode.get()) != "manual") return std::nullopt;

  Settings child(g_settings_get_child(settings.get(), scheme == "http" ? "http" : "https"));
  Text host(g_settings_get_string(child.get(), "host"));
  int port = g_settings_get_int(child.get(), "port");
  std::string_view h(host.get());
  if (h.empty() || port <= 0) return std::nullopt;
  std::string authority = h.find(':') != std::string_view::npos ? "[" + std::string(h) + "]" : std::string(h);
  return "http://" + authority + ":" + std::to_string(port);
}

}  // namespace platform::update_channel
