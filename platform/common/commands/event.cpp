// "event": events between the pages of the application. A page registers a callback of its own
// (by the number the bridge gave it) for an event name; an emission reaches every such listener,
// or those of one web view, through the bridge of each listening page.
#include <algorithm>
#include <map>
#include <mutex>

#include "bridge_state.hpp"
#include "commands.hpp"
#include "platform/bridge.hpp"

namespace platform::commands {

namespace {

constexpr std::size_t MAX_EVENT_NAME_BYTES = 256;
constexpr std::size_t MAX_LISTENERS_PER_PAGE = 1024;
// What one emission may cost: each listener gets a copy of the event of its own, so the work and
// the memory of the pages that listen grow with the payload's bytes (and the event's own) times
// the listeners it reaches.
constexpr std::size_t MAX_EMIT_BYTES = 8 << 20;
constexpr std::size_t EVENT_OVERHEAD_BYTES = 64;  // what each listener's copy holds besides

PageListeners& listeners(Runtime& runtime) { return runtime.bridge_state().listeners; }

// Event names: letters, digits, "-", "/", ":" and "_".
Result<std::string> event_name(const Call& call) {
  auto name = text_arg(call, "event", MAX_EVENT_NAME_BYTES);
  if (!name) return name;
  if (name->empty()) return fail("invalid argument `event` of " + call.name + ": empty");
  for (unsigned char c : *name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
      return fail("invalid argument `event` of " + call.name +
                  ": only letters, digits, `-`, `/`, `:` and `_` are allowed");
  return name;
}

nlohmann::json payload(const Call& call) {
  auto found = call.args.find("payload");
  return found == call.args.end() ? nlohmann::json() : *found;
}

// Delivers to the page listeners of `event`, all of them or those of one web view: one message per
// web view, with the payload once and the listeners it reaches there. Refuses, before delivering
// to any, an emission past MAX_EMIT_BYTES.
Status deliver(const Call& call, const std::string& event, const nlohmann::json& payload,
               const std::optional<std::string>& only) {
  std::vector<Listener> targets;
  {
    auto& registry = listeners(*call.app.runtime());
    std::lock_guard lock(registry.mutex);
    for (const auto& listener : registry.all)
      if (listener.kind == ListenerKind::page_event && listener.event == event && (!only || listener.webview == *only))
        targets.push_back(listener);
  }
  if (targets.empty()) return {};
  const std::size_t bytes = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() +
                            event.size() + EVENT_OVERHEAD_BYTES;
  if (bytes > MAX_EMIT_BYTES / targets.size())
    return fail("Command " + call.name + ": an event of " + std::to_string(bytes) + " bytes to " +
                std::to_string(targets.size()) + " listeners is more than one emission may deliver (" +
                std::to_string(MAX_EMIT_BYTES) + " bytes in all)");
  std::map<std::string, nlohmann::json> reached;  // by web view; its listeners in the order they listened
  for (const auto& listener : targets)
    reached[listener.webview].push_back({{"handler", listener.handler}, {"id", listener.id}});
  for (auto& [webview, these] : reached)
    if (auto window = call.app.find_window(webview))
      (void)window->backend()->deliver_to_page(
          {{"event", event}, {"payload", payload}, {"listeners", std::move(these)}});
  return {};
}

CommandAnswer emit(const Call& call) {
  auto event = event_name(call);
  if (!event) return std::unexpected(event.error());
  return answer(deliver(call, *event, payload(call), std::nullopt));
}

CommandAnswer emit_to(const Call& call) {
  auto target = text_arg(call, "target", MAX_COMMAND_NAME_BYTES);
  if (!target) return std::unexpected(target.error());
  auto event = event_name(call);
  if (!event) return std::unexpected(event.error());
  return answer(deliver(call, *event, payload(call), *target));
}

}  // namespace

Result<std::uint64_t> add_listener(const Call& call, ListenerKind kind) {
  auto event = event_name(call);
  if (!event) return std::unexpected(event.error());
  auto handler = id_arg(call, "handler");
  if (!handler) return std::unexpected(handler.error());
  auto& registry = listeners(*call.app.runtime());
  std::lock_guard lock(registry.mutex);
  const auto own = std::count_if(registry.all.begin(), registry.all.end(),
                                 [&](const Listener& l) { return l.webview == call.webview; });
  if (static_cast<std::size_t>(own) >= MAX_LISTENERS_PER_PAGE) return fail("too many listeners in this page");
  const std::uint64_t id = registry.next_id++;
  registry.all.push_back({id, kind, call.webview, *event, *handler});
  return id;
}

Status remove_listener(const Call& call, ListenerKind kind) {
  auto event = event_name(call);
  if (!event) return std::unexpected(event.error());
  auto id = id_arg(call, kind == ListenerKind::page_event ? "eventId" : "id");
  if (!id) return std::unexpected(id.error());
  auto& registry = listeners(*call.app.runtime());
  std::lock_guard lock(registry.mutex);
  // A page removes only its own listeners.
  const auto removed = std::erase_if(registry.all, [&](const Listener& l) {
    return l.id == *id && l.kind == kind && l.event == *event && l.webview == call.webview;
  });
  if (removed == 0) return fail("no listener " + std::to_string(*id) + " for `" + *event + "` in this page");
  return {};
}

void forget_page_listeners(Runtime& runtime, std::string_view webview) {
  auto& registry = listeners(runtime);
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.all, [&](const Listener& l) { return l.webview == webview; });
}

void add_event_commands(Registry& registry) {
  add(
      registry, "event", "listen",
      +[](const Call& call) -> CommandAnswer { return answer(add_listener(call, ListenerKind::page_event)); });
  add(
      registry, "event", "unlisten",
      +[](const Call& call) -> CommandAnswer { return answer(remove_listener(call, ListenerKind::page_event)); });
  add(registry, "event", "emit", emit);
  add(registry, "event", "emit_to", emit_to);
}

}  // namespace platform::commands
