// The window side of the web process extension (platform/web_extension): where WebKitGTK finds
// it, and the page start-up scripts of every view by page id, which each web process gets when
// it starts and whenever a view is made or goes.
#include <map>
#include <system_error>

#include "platform/glib_ptr.hpp"
#include "platform/log.hpp"
#include "platform/update_channel/bundle.hpp"
#include "web_extension_protocol.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

namespace protocol = web_extension;

constexpr const char* STATE_KEY = "platform-web-extension";

struct ExtensionState {
  std::filesystem::path folder;
  std::map<guint64, std::vector<std::string>> scripts;  // by page id
};

GVariant* texts_variant(const std::vector<std::string>& texts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& text : texts) g_variant_builder_add(&list, "s", text.c_str());
  return g_variant_builder_end(&list);
}

// Before each web process starts: where the extension is, and every view's scripts.
void on_initialize(WebKitWebContext* context, gpointer data) {
  const auto& state = data_as<ExtensionState>(data);
  webkit_web_context_set_web_extensions_directory(context, state.folder.c_str());
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a{tas}"));
  for (const auto& [page, scripts] : state.scripts) g_variant_builder_add(&all, "{t@as}", page, texts_variant(scripts));
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&all));
}

ExtensionState* state_of(WebKitWebContext* context) { return kept_with<ExtensionState>(context, STATE_KEY); }

struct PageOfView {
  WebKitWebContext* context;
  guint64 page;
};

void on_view_destroyed(GtkWidget*, gpointer data) {
  const auto& view = data_as<PageOfView>(data);
  if (auto* state = state_of(view.context); state && state->scripts.erase(view.page))
    webkit_web_context_send_message_to_all_extensions(
        view.context, webkit_user_message_new(protocol::PAGE_GONE_MESSAGE, g_variant_new("(t)", view.page)));
}

}  // namespace

// Beside the executable, in the bundle as in the build tree.
Result<std::filesystem::path> web_extension_folder() {
  auto executable = current_executable();
  if (!executable)
    return fail("no web process extension: the program's own path is unknown (" + executable.error().message + ")");
  auto folder = executable->parent_path() / protocol::FOLDER;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return fail("no web process extension: the folder " + folder.string() + " is missing");
  return folder;
}

void prepare_web_extension(WebKitWebContext* context) {
  if (state_of(context)) return;
  ExtensionState made;
  if (auto folder = web_extension_folder()) made.folder = std::move(*folder);
  else log_error(folder.error().message + "; pages get no command bridge and no start-up scripts");
  // Kept with the context, whose signal gets it as a plain pointer.
  keep_with(context, STATE_KEY, std::move(made));
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize), state_of(context));
}

void give_startup_scripts(WebKitWebView* view, const std::vector<std::string>& scripts) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  auto* state = state_of(context);
  if (!state) return;
  const guint64 page = webkit_web_view_get_page_id(view);
  state->scripts[page] = scripts;
  // Web processes that run already; one that starts later gets them when it starts.
  webkit_web_context_send_message_to_all_extensions(
      context,
      webkit_user_message_new(protocol::PAGE_SCRIPTS_MESSAGE, g_variant_new("(t@as)", page, texts_variant(scripts))));
  g_signal_connect_data(view, "destroy", G_CALLBACK(on_view_destroyed), new_data(PageOfView{context, page}),
                        delete_closure_data<PageOfView>, GConnectFlags{});
}

}  // namespace platform::gtk
