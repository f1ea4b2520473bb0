/*
 * Assembles the application and starts it. The embedded pages are gathered, and the generated
 * context is built on a named thread with its own stack size. The builder and the context then go
 * to the platform's run loop. Any failure along the way prints its message to stderr and exits
 * with status 101.
 */
#include "lib.hpp"

#include <cstdio>
#include <cstdlib>

#include "app_context.hpp"
#include "platform/threads.hpp"

namespace tevrin {

namespace {

[[noreturn]] void start_up_failed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

platform::AppBuilder assemble() {
  platform::AppBuilder builder;
  builder.add_service(platform::SingleInstanceService{})
      .add_service(platform::DeepLinkService{})
      .add_service(platform::UpdaterService{})
      .add_service(platform::WindowStateService{{"update-pill"}})
      .add_service(platform::SystemOpenerService{.link_click_script = true})
      .add_service(platform::GlobalShortcutService{});
  builder.set_command_dispatcher(command_handler);
  builder.set_setup_routine(setup_app);
  return builder;
}

}  // namespace

platform::EmbeddedPages embedded_pages() {
  platform::EmbeddedPages pages;
  for (const auto& page : compiled_pages()) {
    pages.pages.emplace(page.path, page.body);
    pages.page_hash_map[std::string(page.path)].push_back(
        {platform::HashSource::Kind::script, std::string(page.script_hash)});
  }
  return pages;
}

// The context is made on its own thread, which is joined at once, so this thread waits for it. The
// pages move into that thread.
void run_with(ContextMaker make_context, std::size_t stack_size) {
  platform::AppBuilder builder = assemble();
  platform::EmbeddedPages pages = embedded_pages();

  auto thread = platform::start_named_thread("tevrin-context", stack_size,
                                             [make_context = std::move(make_context), pages = std::move(pages)]() mutable {
                                               return make_context(std::move(pages));
                                             });
  if (!thread) start_up_failed("unable to create thread with 8MiB stack: " + thread.error().message);
  auto context = platform::join_thread(std::move(*thread));
  if (!context) start_up_failed("creating the generated application context failed: " + context.error().message);

  // Whatever build_and_run returns is treated as a failure: the next line always ends the process
  // through start_up_failed.
  platform::Error error = platform::build_and_run(std::move(builder), std::move(*context));
  start_up_failed("démarrage de l'application Tevrin: " + error.message);
}

void run() { run_with(make_app_context, CONTEXT_THREAD_STACK); }

// Set-up does nothing and always succeeds. The command handler claims no command and returns false
// for each.
platform::Status setup_app(const platform::AppHandle&) { return {}; }

bool command_handler(platform::CommandRequest&) { return false; }

}  // namespace tevrin
