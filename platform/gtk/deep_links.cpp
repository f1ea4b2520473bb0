/*
 * Gathers deep-link payloads from launch arguments and hands them to subscribed handlers on the
 * main thread. start reads this launch's own arguments, then exposes the object as the runtime's
 * DeepLinks. A payload that arrives before any handler subscribes waits; the first subscriber
 * takes the waiting list and delivers it. Each delivery copies the handler list under the mutex
 * and posts one main-thread task.
 */
#include "deep_links.hpp"

#include "launch_urls.hpp"
#include "parts.hpp"

namespace platform::gtk {

LaunchDeepLinks::LaunchDeepLinks(GtkRuntime& runtime)
    : runtime_(runtime), schemes_(deep_link_schemes(runtime.context().config.plugins)) {}

void LaunchDeepLinks::start() {
  main_thread_.check();
  started_ = true;
  take_launch(process_arguments());
  runtime_.expose<DeepLinks>(*this);
}

bool LaunchDeepLinks::started() const {
  main_thread_.check();
  return started_;
}

void LaunchDeepLinks::subscribe_deep_links(Handler handler) {
  std::vector<DeepLinkEvent> waiting;
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::make_shared<Handler>(std::move(handler)));
    // Swapping empties the waiting list, and once a handler is in no payload waits again, so only
    // the first subscriber receives these batches.
    waiting.swap(waiting_);
  }
  for (auto& event : waiting) deliver(std::move(event));
}

void LaunchDeepLinks::take_launch(const std::vector<std::string>& args) {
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

void LaunchDeepLinks::deliver(DeepLinkEvent event) {
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  runtime_.post_to_main_thread([handlers = std::move(handlers), event = std::move(event)] {
    for (const auto& handler : handlers) (*handler)(event);
  });
}

}  // namespace platform::gtk
