#pragma once
// The application on the in-memory backend as every unit test of the shell starts it: the
// compiled-in context, with the shell as start-up assembles it (or a builder of the test's own),
// after its ready event or before.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/inmem.hpp"

namespace test_app {

using namespace std::chrono_literals;

struct Options {
  std::optional<platform::AppBuilder> builder;  // absent: the shell's, as start-up assembles it
  bool pages = true;                            // the embedded pages; false: none
  bool set_up = true;                           // run the ready event (set_up below)
};

struct App {
  std::shared_ptr<platform::inmem::TestRuntime> runtime;
  std::shared_ptr<platform::inmem::TestWindow> main;  // after set-up, its actions cleared; else null
  platform::AppHandle handle() const { return runtime->handle(); }
};

App start_app(Options options = {});

// Runs the ready event and the work it posted to the main thread; `main` is then the main window,
// its actions cleared. Gives what the setup routine returned.
[[nodiscard]] platform::Status set_up(App& app);

// Runs posted main-thread work until `done` holds; false when it does not within `limit`.
bool pump_until(platform::inmem::TestRuntime& runtime, const std::function<bool()>& done,
                std::chrono::milliseconds limit = 30s);
// Waits until `done` holds, running no posted work meanwhile; false when it does not within
// `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

}  // namespace test_app
