#pragma once
// The platform's own page commands ("plugin:<component>|<command>"), one file per component.
// Only calls that the capability table admitted reach them; each reads its arguments strictly
// and answers a clear error for anything missing or of the wrong type, never a default.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "platform/capabilities.hpp"

namespace platform::commands {

// The platform's own version, which "plugin:app|platform_version" reports.
inline constexpr std::string_view PLATFORM_VERSION = "1.0.0";

// One admitted call of a platform command.
struct Call {
  AppHandle app;
  std::string name;     // as sent, "plugin:window|title"
  std::string window;   // calling window's label
  std::string webview;  // calling web view's label
  const nlohmann::json& args;
  Scope scope;  // what the capability table gives the command (the opener's URLs)
};

// Answers through the request, at once or later.
using Handler = std::function<void(const Call&, CommandRequest&)>;
// Most commands answer at once on the calling thread.
using Body = CommandAnswer (*)(const Call&);

using Registry = std::map<std::string, Handler, std::less<>>;

// Each component adds its commands under their full names.
void add_app_commands(Registry& registry);
void add_event_commands(Registry& registry);
void add_menu_commands(Registry& registry);
void add_opener_commands(Registry& registry);
void add_path_commands(Registry& registry);
void add_resources_commands(Registry& registry);
void add_webview_commands(Registry& registry);
void add_window_commands(Registry& registry);

void add(Registry& registry, std::string_view component, std::string_view command, Body body);
void add(Registry& registry, std::string_view component, std::string_view command, Handler handler);

// The handler of a full command name, or null.
const Handler* find_handler(std::string_view name);

// --- arguments

// A required text: present, a string, at most `max_bytes`, with no NUL.
Result<std::string> text_arg(const Call& call, std::string_view key, std::size_t max_bytes = 4096);
// Absent is nothing; present must be a valid text.
Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key,
                                                     std::size_t max_bytes = 4096);
Result<std::vector<std::string>> texts_arg(const Call& call, std::string_view key, std::size_t max_items = 64,
                                           std::size_t max_bytes = 4096);
Result<double> number_arg(const Call& call, std::string_view key);
// A required non-negative integer that a page got from an earlier answer (a listener or resource id).
Result<std::uint64_t> id_arg(const Call& call, std::string_view key);
Result<std::optional<bool>> optional_bool_arg(const Call& call, std::string_view key);

// An answer from a Result: its value as JSON, or its error's text.
template <class T>
CommandAnswer answer(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::json(*result);
}
inline CommandAnswer answer(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return nullptr;
}

// --- listeners (event.cpp): page events, and application events

enum class ListenerKind { page_event, application };
// Registers the calling page's callback `handler` for `event`; gives the listener's id.
Result<std::uint64_t> add_listener(const Call& call, ListenerKind kind);
Status remove_listener(const Call& call, ListenerKind kind);

// --- resources (resources.cpp): objects a page made, by the id it was given

using Resource = std::variant<MenuItem>;
Result<std::uint64_t> keep_resource(const Call& call, Resource resource);
// The calling page's resource `rid` (argument "rid").
Result<Resource> find_resource(const Call& call);

// --- what a page registered, ended with the page (see page_changed)

void forget_page_listeners(Runtime& runtime, std::string_view webview);
void forget_page_resources(Runtime& runtime, std::string_view webview);

}  // namespace platform::commands
