#pragma once
// One instance per user: a second launch hands its working directory and arguments to the
// running instance over a local socket and ends; the first listens for such hand-offs.
#include <memory>
#include <string>

#include "main_thread_only.hpp"
#include "platform/app.hpp"

namespace platform::gtk {

class GtkRuntime;
struct Listener;

// Main thread only; the listening itself is a task of its own.
class SingleInstance {
 public:
  explicit SingleInstance(GtkRuntime& runtime) : runtime_(runtime) {}
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Before the display is opened, when the application has a single-instance guard: a second
  // launch hands over to the running instance and ends the process; the first claims the socket.
  void claim();
  // Listens on the claimed socket from the loop's first turn: each second launch goes to the
  // deep links (when started) and to the settings' handler.
  void start(const SingleInstanceService& settings);
  // Removes the socket file and stops listening; once.
  void clean_up();

 private:
  MainThreadOnly main_thread_;
  GtkRuntime& runtime_;
  std::string path_;
  std::shared_ptr<Listener> claimed_;  // shared with the listening task
};

}  // namespace platform::gtk
