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
#include "platform/app.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/handoffs.hpp"
#include "platform/main_thread.hpp"
#include "platform/runtime.hpp"

namespace platform::gtk {

struct Listener;

// sandbox.cpp: a try at the engine's sandbox, started early: why it cannot be made, or the bwrap
// process that tries.
struct SandboxProbe {
  std::optional<std::string> failed;
  GPid bwrap = 0;
};

// Who asks for a hand-off or a page window now: a window, and whether the engine saw a user
// gesture cause it (nothing when the engine does not say: a page's command call).
struct EffectAsker {
  std::string window;
  std::optional<bool> user_gesture;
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
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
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
  std::vector<std::string> window_labels() override;  // window_queries.cpp

  // Starts the services in the builder's order, then runs the event loop until exit; gives the
  // exit status. SIGTERM, SIGINT and SIGHUP end the loop as a quit does, with status 0. The web
  // processes run in the engine's sandbox when `sandbox` says it can be made.
  int run_event_loop(SandboxProbe sandbox);
  // The exit work: the exit hooks in order (the services' exit event), the clean-up, then a
  // requested restart.
  [[noreturn]] void finish(int status);
  // Removes what the process leaves outside itself (socket, tray image); once.
  void clean_up();

  const AppBuilder& builder() const { return builder_; }
  const ThreadBudget& tasks() const { return tasks_; }

  // Whether web views composite with the GPU (compositing.hpp). Started once the display is open:
  // where the display tells at once, decided then; else the driver is asked on a thread while the
  // services start, and the first view waits for the answer. Main thread only.
  void start_compositing_choice();
  bool gpu_compositing();

  // Windows by label; window.cpp builds them and removes them when destroyed.
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowBackend>, std::less<>> windows;

  // Where services hook in: run on the main thread after a window is built, and at exit in the
  // order added. Clean-up hooks run after the exit hooks, and also when start-up fails.
  std::vector<std::function<void(const Window&)>> window_built_hooks;
  std::vector<std::function<void()>> exit_hooks;
  std::vector<std::function<void()>> cleanup_hooks;
  // While the setup routine runs; what waits for it to succeed (the first loads of its windows,
  // which start the engine's processes).
  bool setting_up = false;
  std::vector<std::function<void()>> after_set_up;

  // The backend's own objects, kept here and not among the program's managed state. Main thread
  // only, unless said otherwise.
  // tray.cpp: every tray, for the life of the application, and the one accelerator group of the
  // menu items (made with the first; attached to no window, so it only describes).
  std::vector<std::shared_ptr<TrayBackend>> trays;
  GObjectPtr<GtkAccelGroup> menu_accelerators;
  // single_instance.cpp: the socket claimed before the display was opened.
  std::shared_ptr<Listener> claimed_socket;
  // deep_links.cpp: takes the arguments of every second launch handed over; set before the event
  // loop runs, called from the single-instance listener's task.
  std::function<void(const std::vector<std::string>& args)> take_second_launch;
  // opener.cpp: the window whose hook or page call asks for hand-offs and page windows now (and
  // whether the engine saw a user gesture), the user's actions, and when a hand-off that no action
  // caused last went.
  std::optional<EffectAsker> effect_asker;
  UserActivations activations;
  UnaskedHandoffs unasked_handoffs;

 private:
  void compositing_decided(CompositingChoice choice);

  AppContext context_;
  AppBuilder builder_;
  std::thread::id main_thread_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> restart_requested_{false};
  Result<std::filesystem::path> executable_;  // as started, for a restart
  ThreadBudget tasks_{MAX_TASKS};
  ThreadBudget blocking_{MAX_BLOCKING};
  ThreadBudget threads_{MAX_THREADS};
  std::future<CompositingChoice> compositing_probe_;
  std::optional<CompositingChoice> compositing_;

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
