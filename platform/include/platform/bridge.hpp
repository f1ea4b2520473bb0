#pragma once
// Admission of one page call, the same in every backend: native commands only from the embedded
// pages, platform commands ("plugin:…") only where the capability table admits them.
#include <string>

#include "platform/command.hpp"
#include "platform/runtime.hpp"

namespace platform {

// Dispatches the call and answers it through `responder` (at once, or later for a command that
// answers from a task). `local_page` says whether the calling view's top-level page is on the
// embedded-page origin.
void dispatch_page_call(Runtime& runtime, const CommandDispatcher& dispatcher, std::string window_label,
                        bool local_page, std::string name, nlohmann::json arguments,
                        CommandRequest::Responder responder);

// Whether a top-level page URL is one of the embedded pages.
bool is_embedded_page_url(std::string_view url);

}  // namespace platform
