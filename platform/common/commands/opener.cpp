// "opener": URLs and files handed to the desktop. A URL opens only when the scope that the
// capability table gives the opener allows it (its "url" patterns) and nothing in it denies it.
#include <fnmatch.h>

#include <filesystem>

#include "commands.hpp"
#include "platform/services.hpp"
#include "platform/url.hpp"

namespace platform::commands {

namespace {

constexpr std::size_t MAX_URL_BYTES = 32 * 1024;

bool scope_names(const std::vector<ScopeValue>& entries, const std::string& url) {
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto pattern = entry.find("url");
    if (pattern != entry.end() && pattern->is_string() &&
        fnmatch(pattern->get_ref<const std::string&>().c_str(), url.c_str(), 0) == 0)
      return true;
  }
  return false;
}

Result<SystemOpener*> opener(const Call& call) {
  if (auto* found = call.app.lookup_state<SystemOpener>()) return found;
  return fail("the system opener is not running");
}

CommandAnswer open_url(const Call& call) {
  auto text = text_arg(call, "url", MAX_URL_BYTES);
  if (!text) return std::unexpected(text.error());
  auto with = optional_text_arg(call, "with", 256);
  if (!with) return std::unexpected(with.error());
  if (*with) return fail("opening with a named application is not available");
  auto url = url_from_text(*text);
  if (!url) return fail("invalid argument `url` of " + call.name + ": not a URL");
  // The parsed form is what opens; the scope is matched against that same text.
  const std::string href = url->href();
  if (!scope_names(call.scope.allow, href) || scope_names(call.scope.deny, href))
    return fail("Not allowed to open url " + href);
  auto system = opener(call);
  if (!system) return std::unexpected(system.error());
  return answer((*system)->open_with_system(href));
}

void reveal_item_in_dir(const Call& call, CommandRequest& request) {
  auto text = text_arg(call, "path", 4096);
  if (!text) return request.respond(std::unexpected(text.error()));
  const std::filesystem::path path(*text);
  if (!path.is_absolute()) return request.respond_error("invalid argument `path` of " + call.name + ": not absolute");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return request.respond_error("no such file or folder: " + *text);
  auto system = opener(call);
  if (!system) return request.respond(std::unexpected(system.error()));
  // The file manager may take its time to answer over the bus.
  request.respond_later([system = *system, path] { return answer(system->reveal_in_file_manager(path)); });
}

}  // namespace

void add_opener_commands(Registry& registry) {
  add(registry, "opener", "open_url", open_url);
  add(registry, "opener", "reveal_item_in_dir", Handler(reveal_item_in_dir));
}

}  // namespace platform::commands
