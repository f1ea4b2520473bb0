// "resources": the objects that a page made through other commands (menu items), kept under
// numeric ids for that page until it releases them or goes away.
#include <algorithm>
#include <map>
#include <mutex>

#include "commands.hpp"

namespace platform::commands {

namespace {

// The cap counts entries per page (per webview label), not over all pages together.
constexpr std::size_t MAX_RESOURCES_PER_PAGE = 4096;

struct Kept {
  std::string webview;
  Resource resource;
};

// One table serves every page; its ids start at 1 and only grow, so an id is never handed out
// twice and 0 never names a resource.
struct PageResources {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Kept> all;
};

// The table is made on first use and kept in the runtime's platform states, so later calls find
// the same one.
PageResources& resources(Runtime& runtime) {
  if (auto* found = runtime.platform_states().get<PageResources>()) return *found;
  runtime.platform_states().put(std::make_shared<PageResources>());
  return *runtime.platform_states().get<PageResources>();
}

Error unknown(std::uint64_t rid) { return Error{"resource " + std::to_string(rid) + " not found"}; }

CommandAnswer close(const Call& call) {
  auto rid = id_arg(call, "rid");
  if (!rid) return std::unexpected(rid.error().message);
  auto& kept = resources(*call.app.runtime());
  std::lock_guard lock(kept.mutex);
  auto found = kept.all.find(*rid);
  // An id owned by another page is answered exactly like an unknown id; success answers a JSON
  // null.
  if (found == kept.all.end() || found->second.webview != call.webview) return std::unexpected(unknown(*rid).message);
  kept.all.erase(found);
  return nullptr;
}

}  // namespace

Result<std::uint64_t> keep_resource(const Call& call, Resource resource) {
  auto& kept = resources(*call.app.runtime());
  std::lock_guard lock(kept.mutex);
  // Counting walks the whole table under the lock, so each keep costs time in proportion to all
  // kept resources.
  const auto own = std::count_if(kept.all.begin(), kept.all.end(),
                                 [&](const auto& entry) { return entry.second.webview == call.webview; });
  if (static_cast<std::size_t>(own) >= MAX_RESOURCES_PER_PAGE) return fail("too many resources in this page");
  const std::uint64_t rid = kept.next_id++;
  kept.all.emplace(rid, Kept{call.webview, std::move(resource)});
  return rid;
}

Result<Resource> find_resource(const Call& call) {
  auto rid = id_arg(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto& kept = resources(*call.app.runtime());
  std::lock_guard lock(kept.mutex);
  auto found = kept.all.find(*rid);
  // A page reaches only what it made itself.
  if (found == kept.all.end() || found->second.webview != call.webview) return std::unexpected(unknown(*rid));
  return found->second.resource;
}

void forget_page_resources(Runtime& runtime, std::string_view webview) {
  auto& kept = resources(runtime);
  std::lock_guard lock(kept.mutex);
  // Called when a page goes away; every entry under that page's label is dropped and other pages
  // keep theirs.
  std::erase_if(kept.all, [&](const auto& entry) { return entry.second.webview == webview; });
}

void add_resources_commands(Registry& registry) { add(registry, "resources", "close", close); }

}  // namespace platform::commands
