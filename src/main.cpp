#include <csignal>

#include "lib.hpp"

int main() {
  // A launcher may hand an ignored SIGCHLD down through exec: children would then be reaped unseen,
  // and no wait could tell how they ended (the privileged step of an installation among them).
  std::signal(SIGCHLD, SIG_DFL);
  tevrin::run();
}
