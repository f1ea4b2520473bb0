// "webview": the web views (one per window here, under the window's label) and their bounds.
#include "commands.hpp"

namespace platform::commands {

namespace {

// With no `label`, the calling webview's own label is used and looked up as a window, since each
// window has one webview under the same label.
Result<WindowFacts> facts_of(const Call& call) {
  auto label = optional_text_arg(call, "label", 256);
  if (!label) return std::unexpected(label.error());
  const std::string wanted = label->value_or(call.webview);
  auto window = call.app.find_window(wanted);
  if (!window) return fail("webview not found: " + wanted);
  return window->backend()->facts();
}

CommandAnswer get_all_webviews(const Call& call) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& label : call.app.runtime()->window_labels())
    all.push_back({{"label", label}, {"windowLabel", label}});
  return all;
}

CommandAnswer webview_position(const Call& call) {
  auto facts = facts_of(call);
  if (!facts) return std::unexpected(facts.error());
  return nlohmann::json{{"x", facts->webview_position.x}, {"y", facts->webview_position.y}};
}

CommandAnswer webview_size(const Call& call) {
  auto facts = facts_of(call);
  if (!facts) return std::unexpected(facts.error());
  return nlohmann::json{{"width", facts->webview_size.width}, {"height", facts->webview_size.height}};
}

// The inspector is not part of this build: a page cannot open it.
CommandAnswer internal_toggle_devtools(const Call& call) {
  // The target is still looked up first, so a wrong label answers "webview not found" before the
  // not-enabled failure.
  auto facts = facts_of(call);
  if (!facts) return std::unexpected(facts.error());
  return fail("the developer tools are not enabled in this build");
}

}  // namespace

void add_webview_commands(Registry& registry) {
  add(registry, "webview", "get_all_webviews", get_all_webviews);
  add(registry, "webview", "webview_position", webview_position);
  add(registry, "webview", "webview_size", webview_size);
  add(registry, "webview", "internal_toggle_devtools", internal_toggle_devtools);
}

}  // namespace platform::commands
