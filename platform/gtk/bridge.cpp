// The page-call bridge. Calls leave the page through a script world of its own, where only the
// relay script of the top frame runs: the page's own scripts and its frames cannot reach it. The
// page world gets `window.__NATIVE_INTERNALS__.invoke`, which hands calls to the relay through DOM
// events; the relay adds this run's invoke key and sends the call, through the web process
// extension, to the page's own view: the engine tells which window called, also where related
// views share one content manager (and so these scripts). Whether a call comes from an embedded
// page is read by the platform (the view's URI, and the calling document's URL as the bridge's
// world sees it), never taken from the page.
#include <exception>

#include "gtk_ptr.hpp"
#include "platform/bridge.hpp"
#include "platform/log.hpp"
#include "web_extension_protocol.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

namespace protocol = web_extension;
constexpr const char* WORLD = protocol::BRIDGE_WORLD;

// Page world, top frame: the internals object. Calls, answers and events travel as JSON texts in
// DOM events on the document, which the frames do not see. `callback` gives a function a number
// that the page passes in its calls (an event listener's handler); the platform's events for that
// number call it, each with a payload of its own.
constexpr const char* PAGE_SCRIPT = R"JS((() => {
  const doc = document, dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent, stringify = JSON.stringify, parse = JSON.parse, isArray = Array.isArray, pending = new Map();
  const callbacks = new Map();
  let last = 0, lastCallback = 0;
  listen.call(doc, "__native_event", (event) => {
    let message;
    try { message = parse(event.detail); } catch (_) { return; }
    if (!message || !isArray(message.listeners)) return;
    const payload = stringify(message.payload);
    for (let i = 0; i < message.listeners.length; ++i) {
      const listener = message.listeners[i];
      const call = listener && callbacks.get(listener.handler);
      if (typeof call !== "function") continue;
      try { call({ event: message.event, id: listener.id, payload: parse(payload) }); } catch (_) {}
    }
  });
  const callback = (fn) => {
    if (typeof fn !== "function") throw new TypeError("callback: not a function");
    const id = ++lastCallback;
    callbacks.set(id, fn);
    return id;
  };
  listen.call(doc, "__native_reply", (event) => {
    let answer;
    try { answer = parse(event.detail); } catch (_) { return; }
    const waiting = pending.get(answer && answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if ("error" in answer) waiting.reject(answer.error); else waiting.resolve(answer.value);
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = ++last;
    let call;
    try { call = stringify({ id, name, args: args === undefined ? {} : args }); }
    catch (error) { reject(String(error && error.message || error)); return; }
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Custom("__native_call", { detail: call }));
  });
  try {
    Object.defineProperty(window, "__NATIVE_INTERNALS__", {
      value: Object.freeze({ invoke, callback }), configurable: false, writable: false, enumerable: false });
  } catch (_) {}
})();)JS";

// Bridge world, top frame: relays calls with the key and the URL of the document that calls, as
// this world reads it (the page's scripts cannot change what it sees). Every call that it sends
// is answered by the window, except one that the window drops (no reply text): the page then gets
// no answer. The arguments are bounded in UTF-8 bytes, as the window counts them. Events come the
// other way through `__platform_event`, which only the platform can call in this world.
constexpr const char* RELAY_SCRIPT = R"JS((() => {
  const key = "__KEY__", limit = __LIMIT__, nameLimit = __NAME_LIMIT__, post = window.__POST__;
  const encoder = new TextEncoder();
  window.__platform_event = (text) =>
    document.dispatchEvent(new CustomEvent("__native_event", { detail: text }));
  const wellFormed = (text) => { try { encodeURIComponent(text); return true; } catch (_) { return false; } };
  document.addEventListener("__native_call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call !== "object") return;
    const id = call.id, name = call.name;
    const answer = (result) => document.dispatchEvent(
      new CustomEvent("__native_reply", { detail: JSON.stringify(Object.assign({ id }, result)) }));
    if (typeof name !== "string" || name.length > nameLimit || !wellFormed(name)) {
      answer({ error: "invalid command name" });
      return;
    }
    if (typeof post !== "function") { answer({ error: "Command " + name + ": the command bridge is not available" }); return; }
    const args = call.args === undefined ? "{}" : JSON.stringify(call.args);
    // UTF-8 is never shorter than UTF-16: the first test spares encoding a huge text.
    if (args.length > limit || encoder.encode(args).length > limit) {
      answer({ error: "Command " + name + ": the arguments are too large" });
      return;
    }
    post("__INVOKE__", JSON.stringify({ key, url: location.href, name, args }), (reply) => {
      if (typeof reply !== "string") return;
      let result;
      try { result = JSON.parse(reply); } catch (_) { return; }
      if (result && typeof result === "object" && ("value" in result || "error" in result)) answer(result);
    });
  });
})();)JS";

// Bridge world, top frame: a user's click on a same-origin link with a "download" attribute
// becomes a download in the engine without a navigation decision; tell the window before it asks.
// A click that a script made (not trusted) marks nothing.
constexpr const char* DOWNLOAD_MARK_SCRIPT = R"JS((() => {
  const key = "__KEY__", post = window.__POST__;
  document.addEventListener("click", (event) => {
    if (!event.isTrusted || event.button !== 0 || !event.target || typeof event.target.closest !== "function") return;
    const link = event.target.closest("a[download][href]");
    if (!link) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    const own = url.protocol === "blob:" || url.protocol === "data:" || url.origin === location.origin;
    if (own && typeof post === "function") post("__DOWNLOAD_MARK__", JSON.stringify({ key, url: url.href }));
  }, true);
})();)JS";

std::string with_key(std::string script, const std::string& key) {
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"__KEY__", key},
                                           {"__LIMIT__", std::to_string(MAX_ARGUMENTS_BYTES)},
                                           {"__NAME_LIMIT__", std::to_string(MAX_COMMAND_NAME_BYTES)},
                                           {"__POST__", protocol::POST_FUNCTION},
                                           {"__INVOKE__", protocol::INVOKE_MESSAGE},
                                           {"__DOWNLOAD_MARK__", protocol::DOWNLOAD_MARK_MESSAGE}})
    if (auto at = script.find(placeholder); at != std::string::npos) script.replace(at, placeholder.size(), value);
  return script;
}

void add_script(WebKitUserContentManager* content, const std::string& text, WebKitUserContentInjectedFrames frames,
                const char* world) {
  const Owned<WebKitUserScript> script(
      world ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

bool link_click_script_on(const GtkRuntime& runtime) {
  for (const auto& service : runtime.builder().services())
    if (const auto* opener = std::get_if<SystemOpenerService>(&service)) return opener->link_click_script;
  return false;
}

// The bridge message of a download mark, when it carries this run's key.
std::optional<nlohmann::json> keyed_message(WebWindow& self, std::string_view text) {
  auto key = invoke_key(self.gtk_runtime());
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (key && message.is_object() && message.contains("key") && message["key"] == *key) return message;
  log_warning("page call to `" + self.label() + "` without the invoke key: dropped");
  return std::nullopt;
}

// One page call waiting for its answer; answered on the main thread, at most once. Dropped
// unanswered, the page's relay learns that nothing will come and gives the page no answer.
class PendingReply {
 public:
  PendingReply(GtkRuntime& runtime, WebKitUserMessage* message)
      : runtime_(runtime), message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { release_on_main_thread(runtime_, std::move(message_)); }

  static void answer(const std::shared_ptr<PendingReply>& self, CommandAnswer answer) {
    if (!self->runtime_.on_main_thread()) {
      self->runtime_.post_to_main_thread(
          [self, answer = std::move(answer)]() mutable { deliver(*self, std::move(answer)); });
      return;
    }
    deliver(*self, std::move(answer));
  }

 private:
  static void deliver(PendingReply& self, CommandAnswer answer) {
    if (self.answered_) return;
    self.answered_ = true;
    const nlohmann::json reply =
        answer ? nlohmann::json{{"value", std::move(*answer)}} : nlohmann::json{{"error", answer.error().message}};
    const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    webkit_user_message_send_reply(self.message_.get(),
                                   webkit_user_message_new("reply", g_variant_new_string(text.c_str())));
  }

  GtkRuntime& runtime_;
  GObjectPtr<WebKitUserMessage> message_;
  bool answered_ = false;
};

void take_call(WebWindow& self, WebKitUserMessage* message, std::string_view text) {
  GtkRuntime& runtime = self.gtk_runtime();
  const char* uri = self.view() ? webkit_web_view_get_uri(self.view()) : nullptr;
  auto call = read_bridge_call(text, self.label(), uri ? uri : "");
  if (!call) {
    log_warning("page call to `" + self.label() + "` that the bridge did not send: dropped");
    return;
  }
  auto pending = std::make_shared<PendingReply>(runtime, message);
  auto respond = [pending](CommandAnswer answer) { PendingReply::answer(pending, std::move(answer)); };
  const std::string name = call->name;
  try {
    const EffectScope asking(runtime, self.label(), std::nullopt);
    dispatch_page_call(runtime, runtime.builder().dispatcher(), std::move(*call), respond);
  } catch (const std::exception& e) {
    log_error("page call " + name + " failed: " + e.what());
    respond(fail("Command " + name + " failed"));
  }
}

void take_download_mark(WebWindow& self, std::string_view text) {
  auto message = keyed_message(self, text);
  if (!message || !message->contains("url") || !(*message)["url"].is_string()) return;
  if (auto url = url_from_text((*message)["url"].get<std::string>())) self.mark_download(url->href());
}

// What the web process extension sends from this view's page: (text, whether the top frame sent
// it). A message left without a reply tells the page that none will come.
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return FALSE;
  const char* text = nullptr;
  gboolean top_frame = FALSE;
  g_variant_get(parameters, "(&sb)", &text, &top_frame);
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == protocol::INVOKE_MESSAGE) {
    // Frames have no relay: a call from one is no bridge call.
    if (top_frame) take_call(self, message, text);
    else log_warning("page call to `" + self.label() + "` from a frame: dropped");
    return TRUE;
  }
  if (name == protocol::DOWNLOAD_MARK_MESSAGE) {
    if (top_frame) take_download_mark(self, text);
    else log_warning("download mark for `" + self.label() + "` from a frame: dropped");
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) page_changed(self.gtk_runtime(), self.label());
}

}  // namespace

void connect_bridge(WebWindow& self) {
  g_signal_connect(self.view(), "load-changed", G_CALLBACK(on_load_changed), &self);
  g_signal_connect(self.view(), "user-message-received", G_CALLBACK(on_page_message), &self);
}

// The message's text goes to the page as an argument, as it is: nothing to escape.
Status WebWindow::deliver_to_page_impl(const nlohmann::json& message) {
  auto text = std::make_shared<std::string>(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return act([text](WebWindow& self) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "text", g_variant_new_string(text->c_str()));
    webkit_web_view_call_async_javascript_function(self.view(), "window.__platform_event(text);", -1,
                                                   g_variant_dict_end(&arguments), WORLD, nullptr, nullptr, nullptr,
                                                   nullptr);
  });
}

void add_bridge(WebWindow& self, WebKitUserContentManager* content) {
  auto key = invoke_key(self.gtk_runtime());
  if (!key) {  // without a key no call could be trusted: the window gets no bridge
    log_error("no command bridge for `" + self.label() + "`: " + key.error().message);
    return;
  }
  add_script(content, PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  add_script(content, with_key(RELAY_SCRIPT, *key), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WORLD);
  add_script(content, with_key(DOWNLOAD_MARK_SCRIPT, *key), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WORLD);
  if (link_click_script_on(self.gtk_runtime()))
    add_script(content, LINK_CLICK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
}

}  // namespace platform::gtk
