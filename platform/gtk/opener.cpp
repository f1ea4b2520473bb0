// The system opener: URLs handed to the desktop's default handler through GIO, and the page script
// that sends some link clicks there instead of the web view.
#include <gio/gio.h>

#include "gobject.hpp"
#include "parts.hpp"
#include "web_window.hpp"

namespace platform::gtk {

// Page world, top frame. A primary click without Meta or Alt on an http(s), mailto or tel link that
// opens a new window (its target or the document's base target is "_blank", or Control or Shift is
// held) goes to the opener's command instead. Without the bridge the page is left alone.
const char* const LINK_CLICK_SCRIPT = R"JS((() => {
  const internals = window.__NATIVE_INTERNALS__;
  if (!internals || typeof internals.invoke !== "function") return;
  const invoke = internals.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start && typeof start.closest === "function" ? start.closest("a[href], area[href]") : null;
    if (!link) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    const base = document.querySelector("base[target]");
    const target = link.getAttribute("target") || (base ? base.getAttribute("target") : "") || "";
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();)JS";

namespace {

class GioOpener final : public SystemOpener {
 public:
  Status open_with_system(const std::string& url) override {
    GError* raw = nullptr;
    // Returns once the launcher has been asked to start the handler.
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!launched) return fail(error ? error->message : "no handler for " + url);
    return {};
  }
};

}  // namespace

void start_system_opener(GtkRuntime& runtime, const SystemOpenerService&) {
  runtime.states().put<SystemOpener>(std::make_shared<GioOpener>());
}

}  // namespace platform::gtk
