#include "parts.hpp"

namespace platform::gtk {

namespace {
class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const Shortcut&) override { return std::unexpected(not_available("the global shortcut")); }
};
}  // namespace

void start_global_shortcut(GtkRuntime& runtime, const GlobalShortcutService&) {
  runtime.states().put<GlobalShortcuts>(std::make_shared<UnavailableShortcuts>());
}

}  // namespace platform::gtk
