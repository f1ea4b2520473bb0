#pragma once
// The application: its builder, and the cloneable handle given to every hook, command and task.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"
#include "platform/window.hpp"

namespace platform {

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  std::optional<Window> find_window(std::string_view label) const { return runtime_->find_window(label); }

  // One value per type, made in place from `args` (state holds mutexes and is never moved);
  // registering a second value of a type fails and keeps the first.
  template <class T, class... Args>
  bool register_state(Args&&... args) const {
    return runtime_->states().put(std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class T>
  T* lookup_state() const {
    return runtime_->states().get<T>();
  }
  // For state that start-up always registers (the services); its absence is a programming error.
  template <class T>
  T& require_state() const;

  void post_to_main_thread(std::function<void()> work) const { runtime_->post_to_main_thread(std::move(work)); }
  bool on_main_thread() const { return runtime_->on_main_thread(); }

  void exit_app(int status) const { runtime_->exit_app(status); }
  void restart_app() const { runtime_->restart_app(); }

  const Semver& app_version() const { return runtime_->context().package_info.version; }
  const AppContext& context() const { return runtime_->context(); }
  [[nodiscard]] Result<std::filesystem::path> downloads_folder() const { return runtime_->downloads_folder(); }
  std::chrono::steady_clock::time_point monotonic_now() const { return runtime_->monotonic_now(); }
  [[nodiscard]] Status os_random(std::span<std::uint8_t> out) const { return runtime_->os_random(out); }

  const std::shared_ptr<Runtime>& runtime() const { return runtime_; }

 private:
  std::shared_ptr<Runtime> runtime_;
};

[[noreturn]] void missing_state(const char* type_name);

template <class T>
T& AppHandle::require_state() const {
  if (T* value = lookup_state<T>()) return *value;
  missing_state(typeid(T).name());
}

// --- task runtime

// Throws std::system_error when no thread can be made for the task.
void launch_task(const AppHandle& app, std::function<void()> task);
// Sleeps inside a task (on the runtime's clock).
void sleep_for(const AppHandle& app, std::chrono::nanoseconds duration);

// Runs `work` on the pool for blocking work; throws std::system_error when no thread can be made
// for it (the work has not run).
template <class F>
auto run_blocking_task(const AppHandle& app, F work) -> std::future<decltype(work())> {
  using R = decltype(work());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto future = task->get_future();
  app.runtime()->run_blocking([task] { (*task)(); });
  return future;
}

// --- the runtime's operating-system threads

// A detached thread; throws std::system_error when the system cannot make it.
void start_thread(const AppHandle& app, std::function<void()> body);
// A blocking sleep on the runtime's clock.
void sleep_thread(const AppHandle& app, std::chrono::nanoseconds duration);

// --- builder

using SetupRoutine = std::function<Status(const AppHandle&)>;

class AppBuilder {
 public:
  AppBuilder& add_service(ServiceSettings service);
  AppBuilder& set_command_dispatcher(CommandDispatcher dispatcher);
  AppBuilder& set_setup_routine(SetupRoutine routine);

  const std::vector<ServiceSettings>& services() const { return services_; }
  const CommandDispatcher& dispatcher() const { return dispatcher_; }
  const SetupRoutine& setup_routine() const { return setup_; }

 private:
  std::vector<ServiceSettings> services_;
  CommandDispatcher dispatcher_;
  SetupRoutine setup_;
};

// Builds the application from the context and runs its event loop on the calling thread; does not
// return once built (the process ends inside the loop). Gives the error when building fails.
[[nodiscard]] Error build_and_run(AppBuilder builder, AppContext context);

}  // namespace platform
