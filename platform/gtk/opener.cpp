#include "parts.hpp"

namespace platform::gtk {

namespace {
class UnavailableOpener final : public SystemOpener {
 public:
  Status open_with_system(const std::string&) override { return std::unexpected(not_available("the system opener")); }
};
}  // namespace

void start_system_opener(GtkRuntime& runtime, const SystemOpenerService&) {
  runtime.states().put<SystemOpener>(std::make_shared<UnavailableOpener>());
}

}  // namespace platform::gtk
