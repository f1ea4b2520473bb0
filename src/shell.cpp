/*
 * Starts the desktop shell. `run` builds the application builder and the embedded-page table,
 * makes the application context on a named thread with its own stack size, then hands both to
 * `build_and_run`; each failure on that path prints to stderr and ends the process. `setup_app`,
 * the routine given to the builder, registers the sign-in and updater state, subscribes to deep
 * links, builds the main window and the tray, registers the chord and launches the background
 * update checks. `command_handler` answers `open_app` and the four pill commands, and returns
 * false for any other name.
 */
#include "shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app_context.hpp"
#include "notifier.hpp"
#include "platform/threads.hpp"
#include "platform/trace.hpp"
#include "platform/update_channel.hpp"
#include "signin/handoff.hpp"
#include "tray.hpp"
#include "url_rules.hpp"

namespace tevrin {

namespace {

// Every start-up failure ends here, including a return from `build_and_run`.
[[noreturn]] void start_up_failed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

}  // namespace

platform::AppBuilder assemble_app() {
  platform::AppBuilder builder;
  builder.add_service(platform::SingleInstanceService{on_second_instance})
      .add_service(platform::DeepLinkService{})
      .add_service(platform::UpdaterService{})
      .add_service(platform::WindowStateService{{"update-pill"}})
      .add_service(platform::SystemOpenerService{.link_click_script = true})
      .add_service(platform::GlobalShortcutService{on_global_shortcut});
  builder.set_command_dispatcher(command_handler);
  builder.set_setup_routine(setup_app);
  return builder;
}

platform::EmbeddedPages embedded_pages() {
  platform::EmbeddedPages pages;
  // Each compiled page is stored under its path, with its script hash added to the hash list kept
  // for that same path.
  for (const auto& page : compiled_pages()) {
    pages.pages.emplace(page.path, page.body);
    pages.page_hash_map[std::string(page.path)].push_back(
        {platform::HashSource::Kind::script, std::string(page.script_hash)});
  }
  // Each runs only in the window built for it.
  pages.page_windows = {{"/index.html", "main"}, {"/update-pill.html", "update-pill"}};
  return pages;
}

void run_with(ContextMaker make_context, std::size_t stack_size) {
  platform::trace_step("start-up begins");
  platform::AppBuilder builder = assemble_app();
  platform::EmbeddedPages pages = embedded_pages();

  // `pages` is moved into the thread's lambda, and `join_thread` waits for the context that
  // `make_context` builds from it.
  auto thread = platform::start_named_thread(
      "tevrin-context", stack_size, [make_context = std::move(make_context), pages = std::move(pages)]() mutable {
        return make_context(std::move(pages));
      });
  if (!thread) start_up_failed("unable to create thread with 8MiB stack: " + thread.error().message);
  auto context = platform::join_thread(std::move(*thread));
  if (!context) start_up_failed("creating the generated application context failed: " + context.error().message);
  platform::trace_step("context built");

  // `run_with` is noreturn, so any return from `build_and_run` is reported as a start-up failure.
  platform::Error error = platform::build_and_run(std::move(builder), std::move(*context));
  start_up_failed("démarrage de l'application Tevrin: " + error.message);
}

void run() { run_with(make_app_context, CONTEXT_THREAD_STACK); }

std::string version_line(const platform::AppContext& context) {
  // The key reads "none" when the config has no updater section, and "unreadable" when
  // `update_key_id` yields nothing, for example when "pubkey" is absent and the empty default is
  // used.
  std::string key = "none";
  if (auto section = context.config.plugins.find("updater"); section != context.config.plugins.end()) {
    auto id = platform::update_key_id(section->second.value("pubkey", ""));
    key = id ? *id : "unreadable";
  }
  return context.config.product_name + " " + context.config.version + " (" +
         platform::bundle_platform_key(platform::UpdateTarget{}) + ", update key " + key + ")";
}

platform::Status setup_app(const platform::AppHandle& handle) {
  const platform::AppHandle& app = handle;
  // Both states are registered before the deep-link subscription and the windows, so the handlers
  // that look them up can find them.
  app.register_state<PendingSignIn>();
  app.register_state<UpdaterState>();
  app.require_state<platform::DeepLinks>().subscribe_deep_links(
      [app](const platform::DeepLinkEvent& event) { on_deep_link(app, event); });

  auto builder = platform::new_window_builder(app, "main", platform::EmbeddedPage{"index.html"});
  builder.title("Tevrin").inner_size(1360, 880).min_inner_size(960, 640).center();
  auto main = with_policy(std::move(builder), app).build_window();
  // A main window or tray that fails to build aborts set-up with its error. The result of the
  // shortcut registration is ignored.
  if (!main) return std::unexpected(main.error());
  platform::trace_step("main window built");
  main->subscribe_window_events(
      [app, main = *main](const platform::WindowEvent& event) { on_main_window_event(app, main, event); });

  if (auto tray = setup_tray(app); !tray) return tray;
  platform::trace_step("tray built");
  (void)app.require_state<platform::GlobalShortcuts>().register_shortcut(
      {platform::Shortcut::command | platform::Shortcut::shift, "Space"});
  platform::trace_step("chord registered");
  try {
    platform::launch_task(app, [app] { start_background_checks(app); });
  } catch (const std::system_error&) {
    // No thread for the background checks: like failed checks, they show nothing.
  }
  return {};
}

void on_main_window_event(const platform::AppHandle& app, const platform::Window& main,
                          const platform::WindowEvent& event) {
  handle_main_window_event(app, event);
  // The notifier sees the close request first; the main window is then hidden instead of closed.
  if (event.kind == platform::WindowEvent::Kind::close_requested) {
    event.cancel_close();
    (void)main.hide_window();
  }
}

platform::CommandAnswer open_app(const platform::AppHandle& app) {
  auto main = app.find_window("main");
  if (!main) return platform::fail("Fenêtre principale introuvable.");
  // A null answer is the success result; a failed navigation returns its error.
  if (auto loaded = main->navigate_to(app_url(DEFAULT_PATH)); !loaded) return std::unexpected(loaded.error());
  return nullptr;
}

namespace {

using PillCommand = platform::CommandAnswer (*)(const platform::Window&, const platform::AppHandle&);

PillCommand pill_command(const std::string& name) {
  if (name == "open_update_notes") return open_update_notes;
  if (name == "get_pending_update") return get_pending_update;
  if (name == "dismiss_update_pill") return dismiss_update_pill;
  if (name == "install_pending_update") return install_pending_update;
  return nullptr;
}

// Runs a pill command once the platform has supplied its calling window and the application.
platform::CommandAnswer call_with(PillCommand body, const platform::Result<platform::Window>& window,
                                  const platform::Result<platform::AppHandle>& app) {
  // A missing window is reported ahead of a missing application.
  if (!window) return std::unexpected(window.error());
  if (!app) return std::unexpected(app.error());
  return body(*window, *app);
}

}  // namespace

bool command_handler(platform::CommandRequest& request) {
  // `open_app` needs only the application argument, so it is answered before the pill table is
  // consulted.
  if (request.name() == "open_app") {
    auto app = request.command_argument<platform::AppHandle>("app");
    request.respond(app ? open_app(*app) : std::unexpected(app.error()));
    return true;
  }
  PillCommand body = pill_command(request.name());
  if (!body) return false;
  auto window = request.command_argument<platform::Window>("window");
  auto app = request.command_argument<platform::AppHandle>("app");
  // Only the install command is answered later; the other three are answered at once.
  if (request.name() == "install_pending_update")
    request.respond_later([body, window, app] { return call_with(body, window, app); });
  else request.respond(call_with(body, window, app));
  return true;
}

}  // namespace tevrin
