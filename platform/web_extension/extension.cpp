// The web process side of the GTK backend's windows, loaded by WebKitGTK into every web process
// from the folder beside the executable. Two jobs, both by the page's own identity, which the
// engine gives here and which no page can change:
// - the bridge's script world gets a function that sends a message to the page's own view (the
//   view side then knows which window called, whatever content manager the views share);
// - each page gets the start-up scripts of its own window, at document start in the top frame.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib_ptr.hpp"
#include "web_extension_protocol.hpp"

namespace {

namespace protocol = platform::gtk::web_extension;

// The extension's state for the life of the web process.
struct Extension {
  WebKitWebExtension* engine = nullptr;
  WebKitScriptWorld* bridge_world = nullptr;
  std::map<guint64, std::vector<std::string>> scripts;  // by page id
};

// Whose post function this is: looked up again at each call, the page may be gone by then.
struct Poster {
  Extension* extension;
  guint64 page;
  bool main_frame;
};

template <class T>
using Ref = platform::GObjectPtr<T>;

// A message's texts must be UTF-8; a string that is not whole (a lone surrogate) is mended.
std::string text_of(JSCValue* value) {
  platform::GCharPtr text(jsc_value_to_string(value));
  if (text && !g_utf8_validate(text.get(), -1, nullptr)) text.reset(g_utf8_make_valid(text.get(), -1));
  return text ? text.get() : "";
}

void call_back(JSCValue* done, GVariant* reply) {
  const Ref<JSCValue> result(
      reply && g_variant_is_of_type(reply, G_VARIANT_TYPE_STRING) && g_variant_get_size(reply) > 1
          ? jsc_value_function_call(done, G_TYPE_STRING, g_variant_get_string(reply, nullptr), G_TYPE_NONE)
          : jsc_value_function_call(done, G_TYPE_NONE));
  jsc_context_clear_exception(jsc_value_get_context(done));
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  Ref<JSCValue> done(static_cast<JSCValue*>(data));
  GError* raw_error = nullptr;
  Ref<WebKitUserMessage> reply(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &raw_error));
  const platform::GErrorPtr error(raw_error);
  call_back(done.get(), reply ? webkit_user_message_get_parameters(reply.get()) : nullptr);
}

// postToView(name, text[, done]): anything else is ignored.
void post(GPtrArray* args, gpointer data) {
  const auto& poster = platform::data_as<Poster>(data);
  auto* values = reinterpret_cast<JSCValue**>(args->pdata);
  if (args->len < 2 || !jsc_value_is_string(values[0]) || !jsc_value_is_string(values[1])) return;
  WebKitWebPage* page = webkit_web_extension_get_page(poster.extension->engine, poster.page);
  if (!page) return;
  const std::string name = text_of(values[0]);
  const std::string text = text_of(values[1]);
  WebKitUserMessage* message =
      webkit_user_message_new(name.c_str(), g_variant_new("(sb)", text.c_str(), poster.main_frame));
  JSCValue* done = args->len > 2 && jsc_value_is_function(values[2]) ? values[2] : nullptr;
  if (done) webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(done));
  else webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void give_poster(Extension& self, WebKitWebPage* page, WebKitFrame* frame) {
  Ref<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, self.bridge_world));
  gpointer poster = platform::new_data(
      Poster{&self, webkit_web_page_get_id(page), static_cast<bool>(webkit_frame_is_main_frame(frame))});
  Ref<JSCValue> function(jsc_value_new_function_variadic(context.get(), protocol::POST_FUNCTION, G_CALLBACK(post),
                                                         poster, platform::delete_data<Poster>, G_TYPE_NONE));
  Ref<JSCValue> global(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(global.get(), protocol::POST_FUNCTION, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function.get());
}

void run_startup_scripts(Extension& self, WebKitWebPage* page, WebKitFrame* frame) {
  auto found = self.scripts.find(webkit_web_page_get_id(page));
  if (found == self.scripts.end()) return;
  Ref<JSCContext> context(webkit_frame_get_js_context(frame));
  for (const auto& script : found->second) {
    Ref<JSCValue> result(jsc_context_evaluate(context.get(), script.c_str(), static_cast<gssize>(script.size())));
    jsc_context_clear_exception(context.get());
  }
}

// The page's document is new and none of its scripts has run yet.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  auto& self = *static_cast<Extension*>(data);
  give_poster(self, page, frame);
  if (webkit_frame_is_main_frame(frame)) run_startup_scripts(self, page, frame);
}

// The scripts of one page: `scripts` is an "as".
void keep_scripts(Extension& self, guint64 page, GVariant* scripts) {
  std::vector<std::string> texts;
  GVariantIter items;
  g_variant_iter_init(&items, scripts);
  for (const gchar* text = nullptr; g_variant_iter_next(&items, "&s", &text);) texts.emplace_back(text);
  self.scripts[page] = std::move(texts);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer data) {
  auto& self = *static_cast<Extension*>(data);
  const std::string name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  guint64 page = 0;
  if (name == protocol::PAGE_SCRIPTS_MESSAGE && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tas)"))) {
    GVariant* scripts = nullptr;
    g_variant_get(parameters, "(t@as)", &page, &scripts);
    const platform::GVariantPtr owned(scripts);
    keep_scripts(self, page, scripts);
    return TRUE;
  }
  if (name == protocol::PAGE_GONE_MESSAGE && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
    g_variant_get(parameters, "(t)", &page);
    self.scripts.erase(page);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* engine,
                                                                               GVariant* data) {
  auto* self =
      new Extension{.engine = engine, .bridge_world = webkit_script_world_new_with_name(protocol::BRIDGE_WORLD)};
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("a{tas}"))) {
    GVariantIter entries;
    g_variant_iter_init(&entries, data);
    guint64 page = 0;
    for (GVariant* scripts = nullptr; g_variant_iter_next(&entries, "{t@as}", &page, &scripts);) {
      const platform::GVariantPtr owned(scripts);
      keep_scripts(*self, page, scripts);
    }
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   self);
  g_signal_connect(engine, "user-message-received", G_CALLBACK(on_message), self);
}
