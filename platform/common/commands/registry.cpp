// The table of platform commands, and the strict reading of their arguments.
#include <cmath>

#include "commands.hpp"

namespace platform::commands {

namespace {

// Example: component "window" and command "title" give "plugin:window|title".
std::string full_name(std::string_view component, std::string_view command) {
  return "plugin:" + std::string(component) + "|" + std::string(command);
}

Registry make_registry() {
  Registry registry;
  add_app_commands(registry);
  add_event_commands(registry);
  add_menu_commands(registry);
  add_opener_commands(registry);
  add_path_commands(registry);
  add_resources_commands(registry);
  add_webview_commands(registry);
  add_window_commands(registry);
  return registry;
}

Error argument_error(const Call& call, std::string_view key, std::string_view what) {
  return Error{"invalid argument `" + std::string(key) + "` of " + call.name + ": " + std::string(what)};
}

// The pointer refers into call.args and is null when the key is absent; it stays valid only while
// the call does.
const nlohmann::json* find_arg(const Call& call, std::string_view key) {
  auto found = call.args.find(std::string(key));
  return found == call.args.end() ? nullptr : &*found;
}

Result<const nlohmann::json*> required_arg(const Call& call, std::string_view key) {
  if (const nlohmann::json* value = find_arg(call, key)) return value;
  return fail("missing argument `" + std::string(key) + "` of " + call.name);
}

// Checks in a fixed order (type, then length, then NUL), so the first failing rule is the one
// reported; the limit counts bytes, not characters.
Result<std::string> valid_text(const Call& call, std::string_view key, const nlohmann::json& value,
                               std::size_t max_bytes) {
  if (!value.is_string()) return std::unexpected(argument_error(call, key, "expected a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > max_bytes)
    return std::unexpected(argument_error(call, key, "longer than " + std::to_string(max_bytes) + " bytes"));
  // A NUL would cut the text short wherever it is passed on as a C string.
  if (text.find('\0') != std::string::npos) return std::unexpected(argument_error(call, key, "holds a NUL character"));
  return text;
}

}  // namespace

void add(Registry& registry, std::string_view component, std::string_view command, Handler handler) {
  registry.emplace(full_name(component, command), std::move(handler));
}

// A Body answers synchronously: it is wrapped in a Handler that responds at once with the body's
// result, the body itself held by value in the wrapper.
void add(Registry& registry, std::string_view component, std::string_view command, Body body) {
  add(registry, component, command,
      Handler([body](const Call& call, CommandRequest& request) { request.respond(body(call)); }));
}

const Handler* find_handler(std::string_view name) {
  // The table is built on the first lookup; C++ runs this initialisation once even when several
  // threads call at the same time.
  static const Registry registry = make_registry();
  auto found = registry.find(name);
  return found == registry.end() ? nullptr : &found->second;
}

Result<std::string> text_arg(const Call& call, std::string_view key, std::size_t max_bytes) {
  auto value = required_arg(call, key);
  if (!value) return std::unexpected(value.error());
  return valid_text(call, key, **value, max_bytes);
}

// Absent gives an empty optional, while a present value of the wrong type, a JSON null among them,
// is an error rather than absent.
Result<std::optional<std::string>> optional_text_arg(const Call& call, std::string_view key, std::size_t max_bytes) {
  const nlohmann::json* value = find_arg(call, key);
  if (!value) return std::optional<std::string>();
  auto text = valid_text(call, key, *value, max_bytes);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::vector<std::string>> texts_arg(const Call& call, std::string_view key, std::size_t max_items,
                                           std::size_t max_bytes) {
  auto found = required_arg(call, key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json* value = *found;
  if (!value->is_array()) return std::unexpected(argument_error(call, key, "expected a list of strings"));
  // The item count is checked before any item, and each item's error names the list's key.
  if (value->size() > max_items)
    return std::unexpected(argument_error(call, key, "more than " + std::to_string(max_items) + " items"));
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    auto text = valid_text(call, key, item, max_bytes);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

Result<double> number_arg(const Call& call, std::string_view key) {
  auto found = required_arg(call, key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json* value = *found;
  // Both integer and floating JSON numbers pass; NaN and the infinities are refused.
  if (!value->is_number() || !std::isfinite(value->get<double>()))
    return std::unexpected(argument_error(call, key, "expected a finite number"));
  return value->get<double>();
}

Result<std::uint64_t> id_arg(const Call& call, std::string_view key) {
  auto found = required_arg(call, key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json* value = *found;
  // Integers read from a page's text are unsigned when not negative; built otherwise, signed.
  if (!value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
    return std::unexpected(argument_error(call, key, "expected an identifier"));
  return value->get<std::uint64_t>();
}

Result<std::optional<bool>> optional_bool_arg(const Call& call, std::string_view key) {
  const nlohmann::json* value = find_arg(call, key);
  if (!value) return std::optional<bool>();
  if (!value->is_boolean()) return std::unexpected(argument_error(call, key, "expected true or false"));
  return std::optional<bool>(value->get<bool>());
}

}  // namespace platform::commands
