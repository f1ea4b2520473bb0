#pragma once
// What the tray's tests expect of the main window when something brings it forward.
#include <string>
#include <vector>

#include "test_app.hpp"

namespace tray_test {

std::string navigate(std::string_view path);  // the action recorded for a navigation to app_url(path)
inline const std::vector<std::string> BRING_FORWARD = {"unminimize", "show", "focus"};
std::vector<std::string> navigate_and_bring_forward(std::string_view path);

}  // namespace tray_test
