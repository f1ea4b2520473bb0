#include <csignal>
#include <cstdio>
#include <string_view>

#include "app_context.hpp"
#include "shell.hpp"

int main(int argc, char** argv) {
  // Which build this is, for people and for the release command: answered without a display and
  // without reaching a running instance.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::puts(tevrin::version_line(tevrin::make_app_context({})).c_str());
    return 0;
  }
  // A launcher may hand an ignored SIGCHLD down through exec: children would then be reaped unseen,
  // and no wait could tell how they ended (the privileged step of an installation among them).
  std::signal(SIGCHLD, SIG_DFL);
  tevrin::run();
}
