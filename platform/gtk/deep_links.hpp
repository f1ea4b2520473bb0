#pragma once
// Deep links on Linux come as launch arguments (the desktop entry opens "tevrin:" URLs with the
// program): those of this launch and those of every second launch handed over, one batch each,
// delivered on the main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main_thread_only.hpp"
#include "platform/services.hpp"

namespace platform::gtk {

class GtkRuntime;

class LaunchDeepLinks final : public DeepLinks {
 public:
  explicit LaunchDeepLinks(GtkRuntime& runtime);
  LaunchDeepLinks(const LaunchDeepLinks&) = delete;
  LaunchDeepLinks& operator=(const LaunchDeepLinks&) = delete;

  // Main thread: takes this launch's links and becomes the program's deep links.
  void start();
  bool started() const;

  // Any thread. Batches that came before anyone subscribed, among them this launch's own, go to
  // the first subscriber after its set-up has returned.
  void subscribe_deep_links(std::function<void(const DeepLinkEvent&)> handler) override;
  // The links among a launch's arguments (program path first), from the single-instance listener.
  void take_launch(const std::vector<std::string>& args);

 private:
  using Handler = std::function<void(const DeepLinkEvent&)>;
  void deliver(DeepLinkEvent event);

  MainThreadOnly main_thread_;
  GtkRuntime& runtime_;
  const std::vector<std::string> schemes_;
  bool started_ = false;  // main thread
  std::mutex mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::vector<DeepLinkEvent> waiting_;
};

}  // namespace platform::gtk
