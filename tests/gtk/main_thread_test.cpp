// Work posted to the main thread while its loop is held busy past the bound that callers wait:
// the caller is told so, and the work then neither runs late nor touches what its caller let go;
// and the bound on the task runtime's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>

#include "backend_support.hpp"
#include "runtime.hpp"

namespace backend_test {
namespace {

using platform::ASK_LIMIT;
using Clock = std::chrono::steady_clock;

platform::WindowBuilder plain_window(const std::string& label) {
  return platform::new_window_builder(backend().app(), label, platform::EmbeddedPage{"blank.html"});
}

// Lets the loop run everything that was posted so far.
void run_posted() {
  bool reached = false;
  backend().runtime->post_to_main_thread([&] { reached = true; });
  ASSERT_TRUE(spin_until([&] { return reached; }));
}

// Holds the main thread (its loop does not turn) until `caller` has its answer.
template <class T>
T hold_loop_until(std::future<T>& caller) {
  EXPECT_EQ(caller.wait_for(ASK_LIMIT + MACHINE_WAIT), std::future_status::ready);
  return caller.get();
}

// The rule itself, on work whose start the test sees: with the loop turning it runs and answers;
// asked while the loop is held past the bound, it never starts once its caller was told so, and
// there is nothing to undo.
TEST(MainThread, WorkAskedForWhileTheLoopIsBusyNeverStartsOnceItsCallerGaveUp) {
  auto& runtime = *backend().runtime;
  std::atomic<int> started = 0, undone = 0;
  auto ask = [&] {
    return std::async(std::launch::async, [&] {
      return platform::ask_main_thread<int>(
          runtime, [&]() -> platform::Result<int> { return ++started; }, [&](int&) { ++undone; });
    });
  };
  auto answered = ask();
  ASSERT_TRUE(spin_until([&] { return answered.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(answered.get().value_or(0), 1);

  auto given_up = ask();
  auto answer = hold_loop_until(given_up);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "the event loop did not answer");
  run_posted();
  EXPECT_EQ(started, 1) << "the work started after its caller gave up";
  EXPECT_EQ(undone, 0);
}

TEST(MainThread, AWindowAskedForWhileTheLoopIsBusyIsNotBuiltOnceItsCallerGaveUp) {
  backend().pages->bodies["/blank.html"] = "<html><body>blank</body></html>";
  const auto asked_at = Clock::now();
  auto caller = std::async(std::launch::async, [] { return plain_window("late").build_window(); });
  auto built = hold_loop_until(caller);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "the event loop did not answer");
  EXPECT_GE(Clock::now() - asked_at, ASK_LIMIT);

  run_posted();
  EXPECT_FALSE(backend().app().find_window("late"));
}

TEST(MainThread, AWindowBuiltWhileItsCallerGivesUpIsClosed) {
  backend().pages->bodies["/blank.html"] = "<html><body>blank</body></html>";
  auto& windows = backend().runtime->windows();
  std::promise<void> gave_up;
  std::shared_future<void> given_up = gave_up.get_future().share();
  std::vector<platform::WindowEvent::Kind> events;
  // The build holds the loop, from inside, until its caller has stopped waiting.
  const auto hook = windows.when_built([&](const platform::Window& built) {
    if (built.label() != "given-up") return;
    built.subscribe_window_events([&](const platform::WindowEvent& event) { events.push_back(event.kind); });
    given_up.wait_for(ASK_LIMIT + MACHINE_WAIT);
  });
  auto caller = std::async(std::launch::async, [&] {
    auto built = plain_window("given-up").build_window();
    gave_up.set_value();
    return built;
  });
  ASSERT_TRUE(spin_until([&] { return caller.wait_for(0s) == std::future_status::ready; }, ASK_LIMIT + MACHINE_WAIT));
  windows.forget(hook);
  auto built = caller.get();
  ASSERT_FALSE(built);

  run_posted();
  EXPECT_FALSE(backend().app().find_window("given-up"));
  EXPECT_EQ(std::ranges::count(events, platform::WindowEvent::Kind::destroyed), 1);
}

// Under AddressSanitizer a relabelling that kept only a plain pointer to its item would read the
// item after its last owner, the caller's thread, let it go.
TEST(MainThread, ARelabellingWhoseCallerGaveUpHoldsItsItemTillItGoes) {
  auto app = backend().app();
  auto kept = platform::new_menu_item(app, "kept", "Avant", true, std::nullopt);
  auto made = platform::new_menu_item(app, "dropped", "Avant", true, std::nullopt);
  ASSERT_TRUE(kept && made);
  std::optional<platform::MenuItem> dropped(std::move(*made));
  std::weak_ptr<platform::MenuItemBackend> dropped_entry = dropped->backend();

  auto kept_caller = std::async(std::launch::async, [kept = *kept] { return bool(kept.set_item_text("Après")); });
  auto dropping_caller = std::async(std::launch::async, [dropped = std::move(dropped)]() mutable {
    const bool relabelled = bool(dropped->set_item_text("Après"));
    dropped.reset();
    return relabelled;
  });
  EXPECT_FALSE(hold_loop_until(kept_caller));
  EXPECT_FALSE(hold_loop_until(dropping_caller));
  EXPECT_FALSE(dropped_entry.expired());  // the posted work owns it

  run_posted();
  EXPECT_EQ(kept->text(), "Avant");
  EXPECT_TRUE(dropped_entry.expired());
}

TEST(TaskRuntime, TasksBeyondTheirBudgetAreRefusedAsWhenNoThreadCanBeMade) {
  auto& runtime = *backend().runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished = 0;
  int launched = 0;
  std::optional<std::error_code> refusal;
  for (int i = 0; i <= platform::gtk::GtkRuntime::MAX_TASKS && !refusal; ++i) {
    try {
      runtime.launch_task([released, &finished] {
        released.wait();
        ++finished;
      });
      ++launched;
    } catch (const std::system_error& e) {
      refusal = e.code();
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, std::errc::resource_unavailable_try_again);
  EXPECT_EQ(runtime.tasks().running(), platform::gtk::GtkRuntime::MAX_TASKS);

  // Blocking work has a budget of its own.
  std::promise<void> blocking_ran;
  runtime.run_blocking([&] { blocking_ran.set_value(); });
  EXPECT_EQ(blocking_ran.get_future().wait_for(MACHINE_WAIT), std::future_status::ready);

  release.set_value();
  ASSERT_TRUE(spin_until([&] { return finished == launched && runtime.tasks().running() == 0; }));
  std::promise<void> task_ran;
  runtime.launch_task([&] { task_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(MACHINE_WAIT), std::future_status::ready);
}

}  // namespace
}  // namespace backend_test
