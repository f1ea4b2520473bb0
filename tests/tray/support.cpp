/*
 * Builds the action lists the tray tests expect: a navigation recorded as text from app_url's
 * href, optionally followed by the bring-forward steps.
 */
#include "support.hpp"

#include "url_rules.hpp"

namespace tray_test {

std::string navigate(std::string_view path) { return "navigate " + tevrin::app_url(path).href(); }

std::vector<std::string> navigate_and_bring_forward(std::string_view path) {
  std::vector<std::string> actions{navigate(path)};
  actions.insert(actions.end(), BRING_FORWARD.begin(), BRING_FORWARD.end());
  return actions;
}

}  // namespace tray_test
