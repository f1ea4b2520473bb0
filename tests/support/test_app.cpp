/*
 * Starts the shell on the in-memory backend and provides two polling loops. start_app builds the
 * context from the embedded pages or from none, starts the test's own builder or the assembled
 * shell, and runs set_up when asked. set_up fires the ready event, drains posted work, looks up
 * the main window and clears its actions, so tests see only what they themselves cause. pump_until
 * runs posted work before every check; wait_until only polls.
 */
#include "test_app.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app_context.hpp"
#include "shell.hpp"

namespace test_app {

App start_app(Options options) {
  auto context = tevrin::make_app_context(options.pages ? tevrin::embedded_pages() : platform::EmbeddedPages{});
  App app{platform::inmem::start(options.builder ? std::move(*options.builder) : tevrin::assemble_app(),
                                 std::move(context)),
          nullptr};
  if (options.set_up) {
    auto ready = set_up(app);
    EXPECT_TRUE(ready) << ready.error().message;
  }
  return app;
}

platform::Status set_up(App& app) {
  auto ready = app.runtime->ready();
  app.runtime->run_pending();
  app.main = app.runtime->window("main");
  if (app.main) app.main->actions.clear();
  return ready;
}

bool pump_until(platform::inmem::TestRuntime& runtime, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        runtime.run_pending();
        return done();
      },
      limit);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // done is checked before the deadline is, so even a zero limit gets one check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace test_app
