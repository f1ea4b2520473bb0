// "menu": menu items that a page makes and relabels. The platform offers pages no way to show a
// menu of their own (no pop-up, no window or application menu on this desktop), so the other menu
// commands have no handler and answer "not found".
#include "commands.hpp"

namespace platform::commands {

namespace {

constexpr std::size_t MAX_ITEM_TEXT_BYTES = 1024;

Result<MenuItem> item_of(const Call& call) {
  auto resource = find_resource(call);
  if (!resource) return std::unexpected(resource.error());
  return std::get<MenuItem>(*resource);
}

CommandAnswer make(const Call& call) {
  auto kind = text_arg(call, "kind", 64);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != "MenuItem") return fail("a page can make menu items only, not `" + *kind + "`");
  auto id = text_arg(call, "id", 256);
  if (!id) return std::unexpected(id.error());
  auto text = text_arg(call, "text", MAX_ITEM_TEXT_BYTES);
  if (!text) return std::unexpected(text.error());
  auto enabled = optional_bool_arg(call, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto accelerator = optional_text_arg(call, "accelerator", 64);
  if (!accelerator) return std::unexpected(accelerator.error());
  auto item = new_menu_item(call.app, *id, *text, enabled->value_or(true), *accelerator);
  if (!item) return std::unexpected(item.error());
  return answer(keep_resource(call, std::move(*item)));
}

CommandAnswer text(const Call& call) {
  auto item = item_of(call);
  if (!item) return std::unexpected(item.error());
  return item->text();
}

CommandAnswer set_text(const Call& call) {
  auto text = text_arg(call, "text", MAX_ITEM_TEXT_BYTES);
  if (!text) return std::unexpected(text.error());
  auto item = item_of(call);
  if (!item) return std::unexpected(item.error());
  return answer(item->set_item_text(*text));
}

}  // namespace

void add_menu_commands(Registry& registry) {
  add(registry, "menu", "new", make);
  add(registry, "menu", "text", text);
  add(registry, "menu", "set_text", set_text);
}

}  // namespace platform::commands
