#include "parts.hpp"

namespace platform::gtk {

namespace {
// Until launches hand their URLs over, there is nothing to deliver.
class NoDeepLinks final : public DeepLinks {
 public:
  void subscribe_deep_links(std::function<void(const DeepLinkEvent&)>) override {}
};
}  // namespace

void start_deep_links(GtkRuntime& runtime, const DeepLinkService&) {
  runtime.states().put<DeepLinks>(std::make_shared<NoDeepLinks>());
}

}  // namespace platform::gtk
