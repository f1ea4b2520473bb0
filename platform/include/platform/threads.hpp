#pragma once
// The one named thread with a given stack that is joined. Detached threads and their sleeps go
// through the application's runtime (platform/app.hpp), which counts them against its budget.
#include <pthread.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/result.hpp"

namespace platform {

namespace detail {
[[nodiscard]] Result<pthread_t> start_pthread(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body);
[[nodiscard]] Status join_pthread(pthread_t thread);
}  // namespace detail

template <class T>
struct NamedThread {
  pthread_t thread;
  struct Slot {
    std::optional<T> value;
    std::string failure;
  };
  std::shared_ptr<Slot> slot;
};

// Starts `body` on a new thread with the given name and stack size; the error is the system's.
template <class F>
[[nodiscard]] auto start_named_thread(const std::string& name, std::size_t stack_size, F body)
    -> Result<NamedThread<decltype(body())>> {
  using T = decltype(body());
  auto slot = std::make_shared<typename NamedThread<T>::Slot>();
  auto started = detail::start_pthread(name, stack_size, [slot, body = std::move(body)]() mutable {
    try {
      slot->value.emplace(body());
    } catch (const std::exception& e) {
      slot->failure = e.what();
    } catch (...) {
      slot->failure = "unknown failure";
    }
  });
  if (!started) return std::unexpected(started.error());
  return NamedThread<T>{*started, std::move(slot)};
}

// Waits for the thread; an error when its body ended abnormally.
template <class T>
[[nodiscard]] Result<T> join_thread(NamedThread<T> thread) {
  if (auto joined = detail::join_pthread(thread.thread); !joined) return std::unexpected(joined.error());
  if (!thread.slot->value) return fail(thread.slot->failure.empty() ? "thread ended abnormally" : thread.slot->failure);
  return std::move(*thread.slot->value);
}

}  // namespace platform
