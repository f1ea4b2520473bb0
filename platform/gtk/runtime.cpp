#include "runtime.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "page_scheme.hpp"
#include "parts.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "platform/random.hpp"
#include "platform/trace.hpp"
#include "platform/update_channel.hpp"
#include "platform/update_channel/bundle.hpp"

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::gtk {

namespace {

using Posted = std::function<void()>;

gboolean run_posted(gpointer data) {
  taking_over(data);
  data_as<Posted>(data)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  taking_over(data);
  delete_data<Posted>(data);
}

}  // namespace

void handing_over([[maybe_unused]] const void* data) {
#ifdef __SANITIZE_THREAD__
  __tsan_release(const_cast<void*>(data));
#endif
}

void taking_over([[maybe_unused]] const void* data) {
#ifdef __SANITIZE_THREAD__
  __tsan_acquire(const_cast<void*>(data));
#endif
}

void ThreadBudget::start(std::function<void()> body, const char* what) {
  if (state_->running.fetch_add(1) >= limit_) {
    state_->running.fetch_sub(1);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
  }
  try {
    std::thread([state = state_, body = std::move(body)] {
      struct Ended {
        State& state;
        ~Ended() { state.running.fetch_sub(1); }
      } ended{*state};
      body();
    }).detach();
  } catch (...) {
    state_->running.fetch_sub(1);
    throw;
  }
}

Error not_available(const char* what) { return Error{std::string(what) + " is not available in this build"}; }

// Starts the application anew with this process's arguments: the bundle's executable when the
// program runs from a bundle, else the same executable. `executable` is the path the process was
// started from: once an update has replaced the bundle, the running executable's own link names
// the old bundle's files, moved aside or deleted.
Status restart_process(const Result<std::filesystem::path>& executable) {
  auto args = process_arguments();
  if (!args.empty()) args.erase(args.begin());
  if (!executable) return std::unexpected(executable.error());
  if (auto bundle = bundle_of_executable(*executable))
    return spawn_bundle_executable(*bundle, executable->filename().string(), args);
  return spawn_detached(*executable, args);
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

GtkRuntime::GtkRuntime(AppContext context, AppBuilder builder)
    : context_(std::move(context)), builder_(std::move(builder)), executable_(current_executable()) {}

void GtkRuntime::post_to_main_thread(std::function<void()> work) {
  gpointer posted = new_data<Posted>(std::move(work));
  handing_over(posted);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
}

void GtkRuntime::exit_app(int status) {
  exit_status_ = status;
  post_to_main_thread([] { gtk_main_quit(); });
}

// From a task the caller never goes on: the process ends (and starts anew) under it.
void GtkRuntime::restart_app() {
  restart_requested_ = true;
  exit_app(0);
  if (on_main_thread()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void GtkRuntime::launch_task(std::function<void()> task) { tasks_.start(std::move(task), "no task to spare"); }

void GtkRuntime::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

void GtkRuntime::run_blocking(std::function<void()> work) {
  blocking_.start(std::move(work), "no thread to spare for blocking work");
}

void GtkRuntime::start_thread(std::function<void()> body) { threads_.start(std::move(body), "no thread to spare"); }

void GtkRuntime::sleep_thread(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

Status GtkRuntime::os_random_impl(std::span<std::uint8_t> out) { return system_random(out); }

// The desktop's download folder (XDG user dirs: "~/Téléchargements" on a French desktop), else
// "Downloads" in the home folder.
Result<std::filesystem::path> GtkRuntime::downloads_folder_impl() const {
  const char* home = g_get_home_dir();
  if (!home || !*home) return fail("unknown home folder");
  if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); configured && *configured)
    return std::filesystem::path(configured);
  return std::filesystem::path(home) / "Downloads";
}

void GtkRuntime::start_compositing_choice() {
  main_thread_.check();
  if (compositing_ || compositing_probe_.valid()) return;
  if (const auto forced = forced_gpu_compositing(read_env(COMPOSITING_VARIABLE)))
    return compositing_decided(choose_compositing(forced, std::nullopt));
  if (auto software = software_only_renderer(gdk_display_get_default()))
    return compositing_decided(choose_compositing(std::nullopt, software));
  // A GPU may render: its driver is asked on a thread, while the services start.
  try {
    compositing_probe_ =
        std::async(std::launch::async, [] { return choose_compositing(std::nullopt, probe_gl_renderer()); });
  } catch (const std::system_error&) {
    compositing_decided(choose_compositing(std::nullopt, std::nullopt));
  }
}

bool GtkRuntime::gpu_compositing() {
  main_thread_.check();
  if (!compositing_) {
    start_compositing_choice();
    if (compositing_probe_.valid()) compositing_decided(compositing_probe_.get());
  }
  return compositing_->gpu;
}

void GtkRuntime::compositing_decided(CompositingChoice choice) {
  trace_step(std::string("GPU compositing ") + (choice.gpu ? "on" : "off") + " (" + choice.reason + ")");
  compositing_ = std::move(choice);
}

Result<Window> GtkRuntime::build_window_impl(WindowSpec spec) { return build_gtk_window(*this, std::move(spec)); }

std::optional<Window> GtkRuntime::find_window(std::string_view label) { return windows_.find(label); }

std::vector<std::string> GtkRuntime::window_labels() { return windows_.labels(); }

Result<MenuItem> GtkRuntime::new_menu_item_impl(std::string id, std::string text, bool enabled,
                                                std::optional<std::string> accelerator) {
  return trays_.new_menu_item(std::move(id), std::move(text), enabled, std::move(accelerator));
}

Result<TrayIcon> GtkRuntime::build_tray_impl(TraySpec spec) { return trays_.build(std::move(spec)); }

bool GtkRuntime::setting_up() const {
  main_thread_.check();
  return setting_up_;
}

void GtkRuntime::after_set_up(std::function<void()> go_on) {
  main_thread_.check();
  after_set_up_.push_back(std::move(go_on));
}

const char* GtkRuntime::start_service(const SingleInstanceService& settings) {
  single_instance_.start(settings);
  return "single instance";
}

const char* GtkRuntime::start_service(const DeepLinkService&) {
  deep_links_.start();
  return "deep links";
}

const char* GtkRuntime::start_service(const UpdaterService&) {
  states().put<UpdateChannel>(module_update_channel(executable_));
  return "updater";
}

const char* GtkRuntime::start_service(const WindowStateService& settings) {
  window_state_.start(settings);
  return "window state";
}

const char* GtkRuntime::start_service(const SystemOpenerService& settings) {
  opener_.start(settings);
  return "system opener";
}

const char* GtkRuntime::start_service(const GlobalShortcutService& settings) {
  shortcuts_.start(settings);
  return "global shortcut";
}

namespace {

// A signal ends the application as a quit does. The watch removes itself, which gives the signal
// its default action back: a second one ends a process whose loop no longer turns.
gboolean on_exit_signal(gpointer data) {
  static_cast<GtkRuntime*>(data)->exit_app(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

int GtkRuntime::run_event_loop(SandboxProbe sandbox) {
  main_thread_.check();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // One that the launcher made the program ignore (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    g_unix_signal_add(signal, on_exit_signal, this);
  }
  for (const auto& service : builder_.services()) {
    const char* started = std::visit([this](const auto& settings) { return start_service(settings); }, service);
    trace_step(std::string("service started: ") + started);
  }
  WebKitWebContext* engine = webkit_web_context_get_default();
  trace_step("engine context made");
  confine_web_processes(engine, std::move(sandbox));
  trace_step("engine sandbox decided");
  register_page_scheme(engine, context_);
  trace_step("page scheme registered");

  // The ready event: the first thing the loop does is run the setup routine, once.
  post_to_main_thread([self = shared()] {
    if (!self->builder_.setup_routine()) return;
    self->setting_up_ = true;
    trace_step("set-up begins");
    auto set_up = self->builder_.setup_routine()(AppHandle(self));
    trace_step("set-up done");
    self->setting_up_ = false;
    if (!set_up) {
      // The program's own words, not a log line.
      std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().message.c_str());
      // Not exit(): the listener and other threads still run while static objects would go.
      self->clean_up();
      std::fflush(nullptr);
      std::_Exit(1);
    }
    for (auto& go_on : std::exchange(self->after_set_up_, {})) go_on();
  });
  gtk_main();
  return exit_status_;
}

// In the order they were made: the socket is claimed before any tray is built.
void GtkRuntime::clean_up() {
  main_thread_.check();
  single_instance_.clean_up();
  trays_.clean_up();
}

void GtkRuntime::finish(int status) {
  main_thread_.check();
  window_state_.save();
  clean_up();
  if (restart_requested_) {
    if (auto restarted = restart_process(executable_); !restarted)
      log_error("restart failed: " + restarted.error().message);
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform::gtk

namespace platform {

Error build_and_run(AppBuilder builder, AppContext context) {
  if (!context.pages) return Error{"the context has no page provider"};
  // An installation without it is broken, whatever else works: say so before anything starts.
  if (auto extension = gtk::web_extension_folder(); !extension) return extension.error();
  // Wayland clients cannot place their own windows (the update pill over the main window, saved
  // positions): where the session also offers X11 (XWayland), GTK's X11 backend comes first.
  gdk_set_allowed_backends("x11,*");
  auto runtime = std::make_shared<gtk::GtkRuntime>(std::move(context), std::move(builder));
  // Only the first instance needs the display: a second launch hands over, and ends, before.
  runtime->single_instance().claim();
  trace_step("single instance claimed");
  // The windows' class (X11) and application id (Wayland) are the bundle identifier, which names
  // the desktop entry too: docks match the windows to the entry by it.
  const std::string& identifier = runtime->context().config.identifier;
  g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    runtime->clean_up();
    return Error{"no display to open (DISPLAY or WAYLAND_DISPLAY unset or unreachable)"};
  }
  gdk_set_program_class(identifier.c_str());  // once GTK has set its own, capitalised one
  trace_step("display open");
  // Started after the display opened, not before: its start slows the opening down, and it is
  // answered long before the engine, made next, needs it.
  auto sandbox = gtk::probe_sandbox();
  runtime->start_compositing_choice();
  int status = runtime->run_event_loop(std::move(sandbox));
  runtime->finish(status);
  return Error{"event loop ended"};
}

}  // namespace platform
