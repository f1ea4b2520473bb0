#include "platform/bridge.hpp"

#include "platform/page_server.hpp"

namespace platform {

bool is_embedded_page_url(std::string_view url) {
  if (!url.starts_with(PAGE_ORIGIN)) return false;
  url.remove_prefix(PAGE_ORIGIN.size());
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

void dispatch_page_call(Runtime& runtime, const CommandDispatcher& dispatcher, std::string window_label,
                        bool local_page, std::string name, nlohmann::json arguments,
                        CommandRequest::Responder responder) {
  const bool native = !name.starts_with("plugin:");
  const bool admitted =
      local_page && (native || runtime.context().authority.admits(name, window_label, local_page));
  if (!admitted) {
    responder(std::unexpected("Command " + name + " not allowed by ACL"));
    return;
  }
  CommandRequest request(name, std::move(arguments), runtime.shared_from_this(), std::move(window_label),
                         std::move(responder));
  // Platform commands have no handlers of their own yet: only the program's dispatcher takes calls.
  const bool taken = native && dispatcher && dispatcher(request);
  if (!taken) request.respond_error("Command " + name + " not found");
}

}  // namespace platform
