/*
 * Runs the steps in order and ignores each result, so a window closed meanwhile stops nothing.
 */
#include "bring_forward.hpp"

namespace tevrin {

void bring_forward(const platform::Window& window, const std::optional<platform::Url>& url) {
  if (url) (void)window.navigate_to(*url);
  (void)window.unminimize_window();
  (void)window.show_window();
  (void)window.focus_window();
}

}  // namespace tevrin
