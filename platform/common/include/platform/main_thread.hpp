#pragma once
// Asking the main thread for an answer from any thread, the same in every backend.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace platform {

// How long another thread waits for the main thread's answer.
inline constexpr std::chrono::seconds ASK_LIMIT{5};

// Runs `work` on the main thread and gives its answer; from another thread it waits at most
// ASK_LIMIT. Once the caller has stopped waiting the work does not start; if it was running then,
// `undo` (when given) is handed what it made, on the main thread.
template <class T>
Result<T> ask_main_thread(Runtime& runtime, std::function<Result<T>()> work, std::function<void(T&)> undo = {}) {
  if (runtime.on_main_thread()) return work();
  struct Exchange {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Result<T>> answer;
    bool abandoned = false;
  };
  auto exchange = std::make_shared<Exchange>();
  runtime.post_to_main_thread([exchange, work = std::move(work), undo = std::move(undo)] {
    {
      std::lock_guard lock(exchange->mutex);
      if (exchange->abandoned) return;
    }
    Result<T> answer = work();
    std::unique_lock lock(exchange->mutex);
    if (exchange->abandoned) {
      lock.unlock();
      if (answer && undo) undo(*answer);
      return;
    }
    exchange->answer.emplace(std::move(answer));
    exchange->answered.notify_one();
  });
  std::unique_lock lock(exchange->mutex);
  if (!exchange->answered.wait_for(lock, ASK_LIMIT, [&] { return exchange->answer.has_value(); })) {
    exchange->abandoned = true;
    return fail("the event loop did not answer");
  }
  return std::move(*exchange->answer);
}

}  // namespace platform
