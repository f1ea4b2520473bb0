#pragma once
// What the window side and the web process extension (platform/web_extension) agree on. The
// extension gives the bridge's script world a function that sends a message to the page's own
// view: the engine delivers it to that view alone, so a call is always filed under the window
// whose page made it, also where related views share one content manager. It also runs each
// window's own page start-up scripts, which a shared content manager could not keep apart.
namespace platform::gtk::web_extension {

// The script world of the bridge's relay.
inline constexpr const char* BRIDGE_WORLD = "platform-bridge";
// In that world: postToView(name, text[, done]). The view gets a message `name` with the
// parameters (text, whether the main frame sent it); `done` is called with the reply's text, or
// with nothing when the view gave no reply text.
inline constexpr const char* POST_FUNCTION = "__platform_post";

// Page to view: a call of the bridge, and a download link that the page just clicked.
inline constexpr const char* INVOKE_MESSAGE = "invoke";
inline constexpr const char* DOWNLOAD_MARK_MESSAGE = "download-mark";

// View side to every web process: the start-up scripts of one page (page id, scripts), and the end
// of a page (page id). At a web process's start the extension gets them all: a{tas}.
inline constexpr const char* PAGE_SCRIPTS_MESSAGE = "page-scripts";
inline constexpr const char* PAGE_GONE_MESSAGE = "page-gone";

// The folder beside the executable that holds the extension, and nothing else.
inline constexpr const char* FOLDER = "web-extensions";

}  // namespace platform::gtk::web_extension
