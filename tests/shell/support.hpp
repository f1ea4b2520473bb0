#pragma once
// The shell assembled as start-up assembles it, on the in-memory backend, after its ready event.
#include <memory>
#include <string>
#include <vector>

#include "platform/inmem.hpp"

namespace shell_test {

struct Shell {
  std::shared_ptr<platform::inmem::TestRuntime> runtime;
  std::shared_ptr<platform::inmem::TestWindow> main;  // its actions are cleared after set-up
  platform::AppHandle app() const { return runtime->handle(); }
};

// With `set_up` false the ready event has not come yet: no window, no tray.
Shell start_shell(bool set_up = true);

std::string navigate(std::string_view path);  // the action recorded for a navigation to app_url(path)
inline const std::vector<std::string> BRING_FORWARD = {"unminimize", "show", "focus"};
std::vector<std::string> navigate_and_bring_forward(std::string_view path);

}  // namespace shell_test
