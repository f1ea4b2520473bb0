#include "runtime.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "page_scheme.hpp"

namespace platform::gtk {

namespace {

Error not_yet(const char* what) { return Error{std::string(what) + " is not available in this build"}; }

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The process's own arguments, for a restart.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

class NoOpener final : public SystemOpener {
 public:
  Status open_with_system(const std::string&) override { return std::unexpected(not_yet("the system opener")); }
};

class NoShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const Shortcut&) override { return std::unexpected(not_yet("the global shortcut")); }
};

class NoDeepLinks final : public DeepLinks {
 public:
  void subscribe_deep_links(std::function<void(const DeepLinkEvent&)>) override {}
};

}  // namespace

GtkRuntime::GtkRuntime(AppContext context, AppBuilder builder)
    : context_(std::move(context)), builder_(std::move(builder)), main_thread_(std::this_thread::get_id()) {}

Status GtkRuntime::post_to_main_thread(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), delete_posted);
  return {};
}

void GtkRuntime::exit_app(int status) {
  exit_status_ = status;
  post_to_main_thread([] { gtk_main_quit(); });
}

void GtkRuntime::restart_app() {
  restart_requested_ = true;
  exit_app(0);
}

void GtkRuntime::launch_task(std::function<void()> task) { std::thread(std::move(task)).detach(); }

void GtkRuntime::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

void GtkRuntime::run_blocking(std::function<void()> work) { std::thread(std::move(work)).detach(); }

Status GtkRuntime::os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string("random source: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::filesystem::path> GtkRuntime::downloads_folder() const {
  const char* home = g_get_home_dir();
  if (!home || !*home) return fail("unknown home folder");
  return std::filesystem::path(home) / "Downloads";
}

Result<Window> GtkRuntime::build_window(WindowSpec) { return std::unexpected(not_yet("building windows")); }

std::optional<Window> GtkRuntime::find_window(std::string_view) { return std::nullopt; }

Result<MenuItem> GtkRuntime::new_menu_item(std::string, std::string, bool, std::optional<std::string>) {
  return std::unexpected(not_yet("the tray menu"));
}

Result<TrayIcon> GtkRuntime::build_tray(TraySpec) { return std::unexpected(not_yet("the tray icon")); }

int GtkRuntime::run_event_loop() {
  states().put<SystemOpener>(std::make_shared<NoOpener>());
  states().put<GlobalShortcuts>(std::make_shared<NoShortcuts>());
  states().put<DeepLinks>(std::make_shared<NoDeepLinks>());
  register_page_scheme(webkit_web_context_get_default(), context_);

  // The ready event: the first thing the loop does is run the setup routine, once.
  post_to_main_thread([this] {
    if (!builder_.setup_routine()) return;
    if (auto set_up = builder_.setup_routine()(AppHandle(shared_from_this())); !set_up) {
      std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().message.c_str());
      std::exit(1);
    }
  });
  gtk_main();
  return exit_status_;
}

void GtkRuntime::finish(int status) {
  if (restart_requested_) {
    auto args = own_arguments();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform::gtk

namespace platform {

Error build_and_run(AppBuilder builder, AppContext context) {
  if (!context.pages) return Error{"the context has no page provider"};
  if (!gtk_init_check(nullptr, nullptr)) return Error{"no display to open (DISPLAY or WAYLAND_DISPLAY unset or unreachable)"};
  auto runtime = std::make_shared<gtk::GtkRuntime>(std::move(context), std::move(builder));
  int status = runtime->run_event_loop();
  runtime->finish(status);
  return Error{"event loop ended"};
}

}  // namespace platform
