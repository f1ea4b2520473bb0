#pragma once
// The GTK backend's application runtime: the GTK main loop on the main thread, posting from other
// threads, the task runtime on plain threads, and the services.
#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/app.hpp"
#include "platform/runtime.hpp"

namespace platform::gtk {

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime(AppContext context, AppBuilder builder);

  const AppContext& context() const override { return context_; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Status post_to_main_thread(std::function<void()> work) override;
  void exit_app(int status) override;
  void restart_app() override;

  void launch_task(std::function<void()> task) override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void run_blocking(std::function<void()> work) override;
  void start_thread(std::function<void()> body) override;
  void sleep_thread(std::chrono::nanoseconds duration) override;

  std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
  Status os_random(std::span<std::uint8_t> out) override;
  Result<std::filesystem::path> downloads_folder() const override;

  Result<Window> build_window(WindowSpec spec) override;
  std::optional<Window> find_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;  // window_queries.cpp
  Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator) override;
  Result<TrayIcon> build_tray(TraySpec spec) override;

  // Starts the services in the builder's order, then runs the event loop until exit; gives the
  // exit status. SIGTERM, SIGINT and SIGHUP end the loop as a quit does, with status 0.
  int run_event_loop();
  // The exit work: the exit hooks in order (the services' exit event), the clean-up, then a
  // requested restart.
  [[noreturn]] void finish(int status);
  // Removes what the process leaves outside itself (socket, tray image); once.
  void clean_up();

  const AppBuilder& builder() const { return builder_; }

  // Windows by label; window.cpp builds them and removes them when destroyed.
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowBackend>, std::less<>> windows;

  // Where services hook in: run on the main thread after a window is built, and at exit in the
  // order added. Clean-up hooks run after the exit hooks, and also when start-up fails.
  std::vector<std::function<void(const Window&)>> window_built_hooks;
  std::vector<std::function<void()>> exit_hooks;
  std::vector<std::function<void()>> cleanup_hooks;

 private:
  AppContext context_;
  AppBuilder builder_;
  std::thread::id main_thread_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> restart_requested_{false};
  Result<std::filesystem::path> executable_;  // as started, for a restart
};

}  // namespace platform::gtk
