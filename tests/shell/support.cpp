/*
 * Builds the shell from the start-up assembly and context on the in-memory backend. Optionally it
 * fires the ready event and runs the work set-up posted, so tests begin with a main window. The
 * navigation helpers give the action strings tests compare against.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "lib.hpp"
#include "url_rules.hpp"

namespace shell_test {

Shell start_shell(bool set_up) {
  Shell shell{platform::inmem::start(tevrin::assemble_app(), tevrin::make_app_context(tevrin::embedded_pages())), nullptr};
  if (!set_up) return shell;
  auto ready = shell.runtime->ready();
  EXPECT_TRUE(ready) << ready.error().message;
  shell.runtime->run_pending();
  shell.main = shell.runtime->window("main");
  if (shell.main) shell.main->actions.clear();
  return shell;
}

std::string navigate(std::string_view path) { return "navigate " + tevrin::app_url(path).href(); }

std::vector<std::string> navigate_and_bring_forward(std::string_view path) {
  std::vector<std::string> actions{navigate(path)};
  actions.insert(actions.end(), BRING_FORWARD.begin(), BRING_FORWARD.end());
  return actions;
}

}  // namespace shell_test
