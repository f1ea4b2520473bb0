#pragma once
// Admission of one page call, the same in every backend: the invoke key, the calling page's
// origin, the capability table for platform commands ("plugin:…"), the program's dispatcher for
// its own commands from an embedded page shown in the window that it belongs to.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/command.hpp"
#include "platform/runtime.hpp"

namespace platform {

// What a page sends is bounded: the name, the arguments' JSON text and their nesting.
inline constexpr std::size_t MAX_COMMAND_NAME_BYTES = 256;
inline constexpr std::size_t MAX_ARGUMENTS_BYTES = 1 << 20;
inline constexpr std::size_t MAX_ARGUMENTS_DEPTH = 32;

// One page call as the backend received it.
struct PageCall {
  std::string window;              // label of the calling window
  std::string webview;             // label of the calling web view
  std::string page_url;            // the calling page's URL, read by the platform, never sent by the page
  std::optional<std::string> key;  // the invoke key the call carries
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
  std::optional<std::string> unreadable_arguments;  // why the backend could not read them whole
};

// The URL that a call is judged by. The view's URI says what the window shows; the document that
// sent the call may be one that is being replaced, so the call counts as coming from an embedded
// page only when both say so.
std::string calling_page_url(std::string_view view_uri, std::string_view document_url);

// The invoke key of this run: 32 random bytes in hexadecimal, drawn on first use.
[[nodiscard]] Result<std::string> invoke_key(Runtime& runtime);

// Admits the call and answers it through `responder`, at once or later (a command answered from
// a task). A call without this run's key is dropped unanswered, with a line on stderr.
void dispatch_page_call(Runtime& runtime, const CommandDispatcher& dispatcher, PageCall call,
                        CommandRequest::Responder responder);

// Reads one call as the bridge's relay sends it: a JSON object whose texts "key", "url" (the
// calling document, as the bridge's own world reads it), "name" and "args" (the arguments' JSON
// text) describe the call. Nothing when the message is not such an object: it did not come from
// the relay. Arguments over MAX_ARGUMENTS_BYTES, that are not JSON (a lone surrogate) or that nest
// too deeply are not read, and the call says why (`unreadable_arguments`), to be answered so.
std::optional<PageCall> read_bridge_call(std::string_view message, std::string window, std::string_view view_uri);

// A web view shows a new page (or is gone): what its page registered through its calls (event
// listeners, resources) ends with it.
void page_changed(Runtime& runtime, std::string_view webview);

}  // namespace platform
