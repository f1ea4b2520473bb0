// The page-call bridge. The native handler lives in a script world of its own, where only the
// relay script of the top frame runs: the page's own scripts and its frames cannot reach it. The
// page world gets `window.__NATIVE_INTERNALS__.invoke`, which hands calls to the relay through DOM
// events; the relay adds this run's invoke key. Whether a call comes from an embedded page is read
// by the platform (the view's URI, and the calling document's URL as the bridge's world sees it),
// never taken from the page.
#include <cstdio>
#include <cstring>
#include <exception>

#include "gobject.hpp"
#include "platform/bridge.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

constexpr const char* WORLD = "platform-bridge";
constexpr const char* INVOKE_HANDLER = "invoke";
constexpr const char* MARK_HANDLER = "downloadMark";

// Page world, top frame: the internals object. Calls, answers and events travel as JSON texts in
// DOM events on the document, which the frames do not see. `callback` gives a function a number
// that the page passes in its calls (an event listener's handler); the platform's events for that
// number call it.
constexpr const char* PAGE_SCRIPT = R"JS((() => {
  const doc = document, dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent, stringify = JSON.stringify, parse = JSON.parse, pending = new Map();
  const callbacks = new Map();
  let last = 0, lastCallback = 0;
  listen.call(doc, "__native_event", (event) => {
    let message;
    try { message = parse(event.detail); } catch (_) { return; }
    const call = message && callbacks.get(message.handler);
    if (typeof call !== "function") return;
    try { call({ event: message.event, id: message.id, payload: message.payload }); } catch (_) {}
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
// this world reads it (the page's scripts cannot change what it sees). An answer that is not a
// text means the call was dropped: the page gets no answer. Events come the other way through
// `__platform_event`, which only the platform can call in this world.
constexpr const char* RELAY_SCRIPT = R"JS((() => {
  const key = "__KEY__", handler = window.webkit.messageHandlers.invoke, limit = __LIMIT__;
  window.__platform_event = (text) =>
    document.dispatchEvent(new CustomEvent("__native_event", { detail: text }));
  document.addEventListener("__native_call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call !== "object") return;
    const id = call.id;
    const answer = (result) => document.dispatchEvent(
      new CustomEvent("__native_reply", { detail: JSON.stringify(Object.assign({ id }, result)) }));
    if (typeof call.name !== "string") { answer({ error: "invalid command name" }); return; }
    if (event.detail.length > limit) { answer({ error: "Command " + call.name.slice(0, 256) + ": the arguments are too large" }); return; }
    handler.postMessage(JSON.stringify({ key, url: location.href, name: call.name, args: call.args })).then((text) => {
      if (typeof text !== "string") return;
      let value;
      try { value = JSON.parse(text); } catch (_) { return; }
      answer({ value });
    }, (error) => answer({ error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();)JS";

// Bridge world, every frame: a click on a same-origin link with a "download" attribute becomes a
// download in the engine without a navigation decision; tell the window before it asks.
constexpr const char* DOWNLOAD_MARK_SCRIPT = R"JS((() => {
  const key = "__KEY__", handler = window.webkit.messageHandlers.downloadMark;
  document.addEventListener("click", (event) => {
    if (event.button !== 0 || !event.target || typeof event.target.closest !== "function") return;
    const link = event.target.closest("a[download][href]");
    if (!link) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    const own = url.protocol === "blob:" || url.protocol === "data:" || url.origin === location.origin;
    if (own) handler.postMessage(JSON.stringify({ key, url: url.href }));
  }, true);
})();)JS";

std::string with_key(std::string script, const std::string& key) {
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"__KEY__", key},
                                            {"__LIMIT__", std::to_string(MAX_ARGUMENTS_BYTES)}})
    if (auto at = script.find(placeholder); at != std::string::npos) script.replace(at, placeholder.size(), value);
  return script;
}

void add_script(WebKitUserContentManager* content, const std::string& text, WebKitUserContentInjectedFrames frames,
                const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

bool link_click_script_on(const GtkRuntime& runtime) {
  for (const auto& service : runtime.builder().services())
    if (const auto* opener = std::get_if<SystemOpenerService>(&service)) return opener->link_click_script;
  return false;
}

// The bridge message of a download mark, when it carries this run's key.
std::optional<nlohmann::json> keyed_message(WebWindow& self, JSCValue* value) {
  auto key = invoke_key(self.gtk_runtime());
  if (key && jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(text.get(), nullptr, false);
    if (message.is_object() && message.contains("key") && message["key"] == *key) return message;
  }
  std::fprintf(stderr, "page call to `%s` without the invoke key: dropped\n", self.label().c_str());
  return std::nullopt;
}

// One page call waiting for its answer; answered on the main thread, at most once.
class PendingReply {
 public:
  PendingReply(GtkRuntime& runtime, WebKitScriptMessageReply* reply, JSCContext* context)
      : runtime_(runtime), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto release = [reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (runtime_.on_main_thread()) release();
    else (void)runtime_.post_to_main_thread(release);
  }

  static void answer(const std::shared_ptr<PendingReply>& self, CommandAnswer answer) {
    if (!self->runtime_.on_main_thread()) {
      (void)self->runtime_.post_to_main_thread([self, answer = std::move(answer)]() mutable { deliver(*self, std::move(answer)); });
      return;
    }
    deliver(*self, std::move(answer));
  }

 private:
  static void deliver(PendingReply& self, CommandAnswer answer) {
    if (self.answered_) return;
    self.answered_ = true;
    if (!answer) {
      webkit_script_message_reply_return_error_message(self.reply_, answer.error().c_str());
      return;
    }
    const std::string text = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_string(self.context_, text.c_str()));
    webkit_script_message_reply_return_value(self.reply_, value.get());
  }

  GtkRuntime& runtime_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// Which page calls: the view's URI, and the calling document's URL as the bridge's world read it.
std::string calling_page(WebWindow& self, const nlohmann::json& message) {
  const char* uri = self.view ? webkit_web_view_get_uri(self.view) : nullptr;
  const auto document = message.find("url");
  return calling_page_url(uri ? uri : "", document != message.end() && document->is_string()
                                              ? document->get_ref<const std::string&>()
                                              : std::string_view());
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  GtkRuntime& runtime = self.gtk_runtime();
  std::optional<BridgeMessage> message;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    // The relay bounds the arguments; a longer message did not come from it.
    if (std::strlen(text.get()) <= MAX_ARGUMENTS_BYTES + 4 * MAX_COMMAND_NAME_BYTES + 1024)
      message = parse_bridge_message(text.get());
  }
  if (!message) {
    std::fprintf(stderr, "page call to `%s` that the bridge did not send: dropped\n", self.label().c_str());
    return TRUE;  // the engine resolves the relay's call with nothing
  }
  auto pending = std::make_shared<PendingReply>(runtime, reply, jsc_value_get_context(value));
  auto respond = [pending](CommandAnswer answer) { PendingReply::answer(pending, std::move(answer)); };
  const auto& fields = message->value;
  const auto key = fields.find("key");
  const auto name = fields.find("name");
  const auto args = fields.find("args");
  PageCall call{.window = self.label(),
                .webview = self.label(),
                .page_url = calling_page(self, fields),
                .key = key != fields.end() && key->is_string() ? std::optional(key->get<std::string>()) : std::nullopt,
                .name = name != fields.end() && name->is_string() ? name->get<std::string>() : "",
                .arguments = args == fields.end() ? nlohmann::json::object() : *args};
  // The arguments were cut short while reading: nothing may run with what is left.
  if (message->too_deep) call.unreadable_arguments = "the arguments nest too deeply";
  const std::string name_text = call.name;
  try {
    dispatch_page_call(runtime, runtime.builder().dispatcher(), std::move(call), respond);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page call %s failed: %s\n", name_text.c_str(), e.what());
    respond(std::unexpected(std::string("Command ") + name_text + " failed"));
  }
  return TRUE;
}

// This signal still carries the older result wrapper in this API version.
void on_download_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  auto message = keyed_message(self, webkit_javascript_result_get_js_value(result));
  if (!message || !message->contains("url") || !(*message)["url"].is_string()) return;
  if (auto url = url_from_text((*message)["url"].get<std::string>()))
    self.download_marks.emplace_back(url->href(), std::chrono::steady_clock::now());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WebWindow& self = *static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) page_changed(self.gtk_runtime(), self.label());
}

}  // namespace

void watch_pages(WebWindow& self) {
  g_signal_connect(self.view, "load-changed", G_CALLBACK(on_load_changed), &self);
}

Status WebWindow::deliver_to_page(const nlohmann::json& message) {
  const auto text = message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  const std::string script = "window.__platform_event(" + nlohmann::json(text).dump(-1, ' ', true) + ");";
  return act([script](WebWindow& self) {
    webkit_web_view_evaluate_javascript(self.view, script.c_str(), -1, WORLD, nullptr, nullptr, nullptr, nullptr);
  });
}

void add_bridge(WebWindow& self, WebKitUserContentManager* content) {
  auto key = invoke_key(self.gtk_runtime());
  if (!key) {  // without a key no call could be trusted: the window gets no bridge
    std::fprintf(stderr, "no command bridge for `%s`: %s\n", self.label().c_str(), key.error().message.c_str());
    return;
  }
  add_script(content, PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  add_script(content, with_key(RELAY_SCRIPT, *key), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WORLD);
  add_script(content, with_key(DOWNLOAD_MARK_SCRIPT, *key), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WORLD);
  if (link_click_script_on(self.gtk_runtime()))
    add_script(content, LINK_CLICK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, INVOKE_HANDLER, WORLD);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + INVOKE_HANDLER).c_str(),
                   G_CALLBACK(on_invoke), &self);
  webkit_user_content_manager_register_script_message_handler_in_world(content, MARK_HANDLER, WORLD);
  g_signal_connect(content, (std::string("script-message-received::") + MARK_HANDLER).c_str(),
                   G_CALLBACK(on_download_mark), &self);
}

}  // namespace platform::gtk
