#include "platform/bridge.hpp"

#include "commands/bridge_state.hpp"
#include "commands/commands.hpp"
#include "platform/app.hpp"
#include "platform/log.hpp"
#include "platform/page_server.hpp"

namespace platform {

namespace {

// What a page may name: not empty, bounded, no control characters (a NUL would cut the name in
// every text that quotes it).
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_COMMAND_NAME_BYTES) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Whether the value nests deeper than `limit`; stops looking there, so it never recurses further.
bool deeper_than(const nlohmann::json& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  for (const auto& item : value)
    if (deeper_than(item, limit - 1)) return true;
  return false;
}

std::optional<std::string> invalid_arguments(const PageCall& call) {
  if (call.unreadable_arguments) return "Command " + call.name + ": " + *call.unreadable_arguments;
  if (!call.arguments.is_object()) return "Command " + call.name + ": the arguments must be a JSON object";
  if (deeper_than(call.arguments, MAX_ARGUMENTS_DEPTH))
    return "Command " + call.name + ": the arguments nest too deeply";
  if (call.arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > MAX_ARGUMENTS_BYTES)
    return "Command " + call.name + ": the arguments are too large";
  return std::nullopt;
}

// "plugin:<component>|<command>" gives "<component>".
std::string_view component_of(std::string_view name) {
  name.remove_prefix(std::string_view("plugin:").size());
  return name.substr(0, name.find('|'));
}

// An embedded page that belongs to a window is answered only there.
bool shown_in_its_window(const Runtime& runtime, const PageCall& call) {
  const auto& pages = runtime.context().pages;
  const auto owner = pages ? embedded_page_window(*pages, call.page_url) : std::nullopt;
  return !owner || *owner == call.window;
}

// The error text of a call refused by the capability table.
std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

}  // namespace

Result<std::string> invoke_key(Runtime& runtime) {
  InvokeKey& key = runtime.bridge_state().invoke_key;
  std::lock_guard lock(key.mutex);  // concurrent first uses draw once
  if (key.text) return *key.text;
  std::uint8_t bytes[32];
  if (auto drawn = runtime.os_random(bytes); !drawn) return std::unexpected(drawn.error());
  std::string text;
  for (std::uint8_t b : bytes) {
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789abcdef"[b & 15];
  }
  key.text = text;
  return text;
}

std::string calling_page_url(std::string_view view_uri, std::string_view document_url) {
  if (call_origin(view_uri).local && !call_origin(document_url).local) return std::string(document_url);
  return std::string(view_uri);
}

void dispatch_page_call(Runtime& runtime, const CommandDispatcher& dispatcher, PageCall call,
                        CommandRequest::Responder responder) {
  auto key = invoke_key(runtime);
  if (!key || !call.key || *call.key != *key) {
    log_warning("page call from `" + call.window + "` without the invoke key: dropped");
    return;
  }
  if (!valid_name(call.name)) {
    responder(fail("invalid command name"));
    return;
  }
  const CallOrigin origin = call_origin(call.page_url);
  const bool native = !call.name.starts_with("plugin:");
  const Authority& authority = runtime.context().authority;
  const auto entries = authority.resolve_access(call.name, call.window, call.webview, origin);
  // The program's own commands: from an embedded page, in the window that the page belongs to.
  const bool goes_on = native ? origin.local && shown_in_its_window(runtime, call) : !entries.empty();
  if (!goes_on) {
    responder(fail(not_allowed(call.name)));
    return;
  }
  if (auto wrong = invalid_arguments(call)) {
    responder(fail(*wrong));
    return;
  }
  CommandRequest request(call.name, std::move(call.arguments), runtime.shared_from_this(), call.window,
                         std::move(responder));
  bool taken = false;
  if (native) {
    taken = dispatcher && dispatcher(request);
  } else if (const auto* handler = commands::find_handler(call.name)) {
    const commands::Call platform_call{AppHandle(runtime.shared_from_this()),
                                       call.name,
                                       call.window,
                                       call.webview,
                                       request.arguments(),
                                       authority.scope_of(component_of(call.name), entries)};
    (*handler)(platform_call, request);
    taken = true;
  }
  if (!taken) request.respond_error("Command " + call.name + " not found");
}

std::optional<PageCall> read_bridge_call(std::string_view message, std::string window, std::string_view view_uri) {
  // The fields are flat texts: anything nested is not the relay's.
  auto envelope = nlohmann::json::parse(
      message, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 1; }, false);
  if (envelope.is_discarded() || !envelope.is_object()) return std::nullopt;
  const auto text = [&envelope](const char* field) -> std::optional<std::string> {
    auto found = envelope.find(field);
    if (found == envelope.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto key = text("key"), url = text("url"), name = text("name"), args = text("args");
  if (!url || !name || !args) return std::nullopt;
  // A braced list is evaluated in order: the window's name is copied before it moves.
  // NOLINTBEGIN(bugprone-use-after-move)
  PageCall call{.window = window,
                .webview = std::move(window),
                .page_url = calling_page_url(view_uri, *url),
                .key = key,
                .name = *name};
  // NOLINTEND(bugprone-use-after-move)
  if (args->size() > MAX_ARGUMENTS_BYTES) {
    call.unreadable_arguments = "the arguments are too large";
    return call;
  }
  // Values nested deeper than the arguments may be are not kept, so that the parse stays flat.
  bool too_deep = false;
  call.arguments = nlohmann::json::parse(
      *args,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (static_cast<std::size_t>(depth) <= MAX_ARGUMENTS_DEPTH) return true;
        too_deep = true;
        return false;
      },
      false);
  if (too_deep) call.unreadable_arguments = "the arguments nest too deeply";
  else if (call.arguments.is_discarded()) call.unreadable_arguments = "the arguments are not valid JSON text";
  return call;
}

void page_changed(Runtime& runtime, std::string_view webview) {
  commands::forget_page_listeners(runtime, webview);
  commands::forget_page_resources(runtime, webview);
}

}  // namespace platform
