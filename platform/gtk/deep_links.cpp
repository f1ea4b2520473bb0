// Deep links on Linux come as launch arguments (the desktop entry opens "tevrin:" URLs with the
// program): those of this launch and those of every second launch handed over, one batch each,
// delivered on the main thread.
#include <mutex>

#include "launch_urls.hpp"
#include "parts.hpp"

namespace platform::gtk {

namespace {

using Handler = std::function<void(const DeepLinkEvent&)>;

class LaunchDeepLinks final : public DeepLinks {
 public:
  LaunchDeepLinks(GtkRuntime& runtime, std::vector<std::string> schemes)
      : runtime_(runtime), schemes_(std::move(schemes)) {}

  // Batches that came before anyone subscribed, among them this launch's own, go to the first
  // subscriber after its set-up has returned.
  void subscribe_deep_links(Handler handler) override {
    std::vector<DeepLinkEvent> waiting;
    {
      std::lock_guard lock(mutex_);
      handlers_.push_back(std::make_shared<Handler>(std::move(handler)));
      waiting.swap(waiting_);
    }
    for (auto& event : waiting) deliver(std::move(event));
  }

  void take_launch(const std::vector<std::string>& args) {
    auto payload = deep_link_payload(args, schemes_);
    if (!payload) return;
    {
      std::lock_guard lock(mutex_);
      if (handlers_.empty()) {
        waiting_.push_back({std::move(*payload)});
        return;
      }
    }
    deliver({std::move(*payload)});
  }

 private:
  void deliver(DeepLinkEvent event) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = handlers_;
    }
    runtime_.post_to_main_thread([handlers = std::move(handlers), event = std::move(event)] {
      for (const auto& handler : handlers) (*handler)(event);
    });
  }

  GtkRuntime& runtime_;
  const std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::vector<DeepLinkEvent> waiting_;
};

}  // namespace

void start_deep_links(GtkRuntime& runtime, const DeepLinkService&) {
  auto links = std::make_shared<LaunchDeepLinks>(runtime, deep_link_schemes(runtime.context().config.plugins));
  links->take_launch(process_arguments());
  runtime.states().put<DeepLinks>(links);
  runtime.take_second_launch = [links](const std::vector<std::string>& args) { links->take_launch(args); };
}

}  // namespace platform::gtk
