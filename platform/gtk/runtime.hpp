#pragma once
// The GTK backend's application runtime: the GTK main loop on the main thread, posting from other
// threads, the task runtime on plain threads, and the services.
//
// Threads and ownership: the one rule of the whole GTK backend.
// - GTK, WebKit, keybinder and the backend's own objects are touched on the main thread only.
//   Another thread reaches them by posting work (post_to_main_thread), or by asking for an answer
//   (ask_main_thread, platform/main_thread.hpp) when it needs one.
// - Posted work owns what it touches: it captures values by copy and objects by shared_ptr
//   (shared_from_this), or by weak_ptr where it must not keep them alive; never a raw `this`,
//   pointer or reference. By the time the loop runs it, its caller may have moved on and the
//   object may have no other owner.
// - A caller waits for the main thread a bounded time (ASK_LIMIT). Once it has stopped waiting,
//   the work it asked for does not run; work that was already running when the caller gave up has
//   what it made undone on the main thread (a window built for it is closed).
// - Nothing re-enters the main loop (no nested g_main_context_iteration): what must wait for the
//   loop waits in a queue or for a callback, as the work of a window waits while a cookie is being
//   stored (WebWindow::hold_work).
// - GTK signal handlers and GLib callbacks get the object they serve as a plain pointer: they run
//   on the main thread, and only while that object lives (it owns the connection, or outlives it;
//   the runtime lives until the process ends).
// - The runtime owns the services (window registry, single instance, deep links, opener, trays,
//   global shortcut, window state); each keeps its state private and checks, in debug builds,
//   that its main-thread entry points are called there (MainThreadOnly).
// - Tasks, blocking work and the runtime's threads are each a detached thread made when they start;
//   what bounds their number is the ThreadBudget of each kind (below).
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "compositing.hpp"
#include "deep_links.hpp"
#include "main_thread_only.hpp"
#include "opener.hpp"
#include "platform/app.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/runtime.hpp"
#include "shortcut.hpp"
#include "single_instance.hpp"
#include "tray.hpp"
#include "window_registry.hpp"
#include "window_state.hpp"

namespace platform::gtk {

// sandbox.cpp: a try at the engine's sandbox, started early: why it cannot be made, or the bwrap
// process that tries.
struct SandboxProbe {
  std::optional<std::string> failed;
  GPid bwrap = 0;
};

// Threads of one kind that run at once: one more than `limit` is refused with std::system_error
// (resource_unavailable_try_again), as when the system cannot make a thread, which every caller
// already takes as "no thread to spare". The limits are far above what the program runs: tasks are
// the update loop and the single-instance listener (for the life of the process), a check, a label
// reset (4 s), a pill waiting for its window (bounded) and page calls answered later; blocking work
// is an installation (one at a time); the threads are the sign-in's cookie thread and the pill's
// 140 ms blur wait.
class ThreadBudget {
 public:
  explicit ThreadBudget(int limit) : limit_(limit) {}
  void start(std::function<void()> body, const char* what);
  int running() const { return state_->running; }
  int limit() const { return limit_; }

 private:
  struct State {
    std::atomic<int> running{0};
  };
  const int limit_;
  std::shared_ptr<State> state_ = std::make_shared<State>();  // shared with the threads
};

class GtkRuntime final : public Runtime {
 public:
  static constexpr int MAX_TASKS = 64;
  static constexpr int MAX_BLOCKING = 8;
  static constexpr int MAX_THREADS = 64;

  GtkRuntime(AppContext context, AppBuilder builder);

  std::shared_ptr<GtkRuntime> shared() { return std::static_pointer_cast<GtkRuntime>(shared_from_this()); }

  const AppContext& context() const override { return context_; }
  bool on_main_thread() const override { return main_thread_.current(); }
  void post_to_main_thread(std::function<void()> work) override;
  void exit_app(int status) override;
  void restart_app() override;

  void launch_task(std::function<void()> task) override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void run_blocking(std::function<void()> work) override;
  void start_thread(std::function<void()> body) override;
  void sleep_thread(std::chrono::nanoseconds duration) override;

  std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }

  std::optional<Window> find_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;

  // Starts the services in the builder's order, then runs the event loop until exit; gives the
  // exit status. SIGTERM, SIGINT and SIGHUP end the loop as a quit does, with status 0. The web
  // processes run in the engine's sandbox when `sandbox` says it can be made.
  int run_event_loop(SandboxProbe sandbox);
  // The exit work: the services' exit event (the window state is saved), the clean-up, then a
  // requested restart.
  [[noreturn]] void finish(int status);
  // Removes what the process leaves outside itself (socket, tray image); once. Main thread only.
  void clean_up();

  const AppBuilder& builder() const { return builder_; }
  const ThreadBudget& tasks() const { return tasks_; }

  // Whether web views composite with the GPU (compositing.hpp). Started once the display is open:
  // where the display tells at once, decided then; else the driver is asked on a thread while the
  // services start, and the first view waits for the answer. Main thread only.
  void start_compositing_choice();
  bool gpu_compositing();

  // The services.
  WindowRegistry& windows() { return windows_; }
  SingleInstance& single_instance() { return single_instance_; }
  LaunchDeepLinks& deep_links() { return deep_links_; }
  Opener& opener() { return opener_; }
  Trays& trays() { return trays_; }
  KeybinderShortcuts& shortcuts() { return shortcuts_; }
  WindowStateStore& window_state() { return window_state_; }

  // A service as the program's managed state, found with require_state: the runtime owns it, the
  // registry only points at it (both live as long as the application).
  template <class Interface>
  void expose(Interface& service) {
    states().put<Interface>(std::shared_ptr<Interface>(std::shared_ptr<Interface>(), &service));
  }

  // While the setup routine runs; what waits for it to succeed (the first loads of its windows,
  // which start the engine's processes). Main thread only.
  bool setting_up() const;
  void after_set_up(std::function<void()> go_on);

 private:
  void compositing_decided(CompositingChoice choice);

  // Each starts the service of its settings and gives its name, for the start-up trace.
  const char* start_service(const SingleInstanceService& settings);
  const char* start_service(const DeepLinkService& settings);
  const char* start_service(const UpdaterService& settings);
  const char* start_service(const WindowStateService& settings);
  const char* start_service(const SystemOpenerService& settings);
  const char* start_service(const GlobalShortcutService& settings);

  MainThreadOnly main_thread_;
  AppContext context_;
  AppBuilder builder_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> restart_requested_{false};
  Result<std::filesystem::path> executable_;  // as started, for a restart
  ThreadBudget tasks_{MAX_TASKS};
  ThreadBudget blocking_{MAX_BLOCKING};
  ThreadBudget threads_{MAX_THREADS};
  std::future<CompositingChoice> compositing_probe_;
  std::optional<CompositingChoice> compositing_;
  bool setting_up_ = false;
  std::vector<std::function<void()>> after_set_up_;

  // After the context, which they read.
  WindowRegistry windows_;
  SingleInstance single_instance_{*this};
  LaunchDeepLinks deep_links_{*this};
  Opener opener_{*this};
  Trays trays_{*this};
  KeybinderShortcuts shortcuts_{*this};
  WindowStateStore window_state_{*this};

  Status os_random_impl(std::span<std::uint8_t> out) override;
  Result<std::filesystem::path> downloads_folder_impl() const override;
  Result<Window> build_window_impl(WindowSpec spec) override;
  Result<MenuItem> new_menu_item_impl(std::string id, std::string text, bool enabled,
                                      std::optional<std::string> accelerator) override;
  Result<TrayIcon> build_tray_impl(TraySpec spec) override;
};

// GLib hands data from one thread to another (an idle source, a bus filter) under locks of its own,
// which ThreadSanitizer cannot see, GLib not being built with it: in a build with it, the giving
// side calls handing_over and the taking side taking_over with the data's address. Elsewhere they
// do nothing.
void handing_over(const void* data);
void taking_over(const void* data);

}  // namespace platform::gtk
