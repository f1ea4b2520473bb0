#pragma once
// Bringing a window back in front of the user: the tray, the chord, a second launch, the update
// notifier and the sign-in's deep link all do it to the main window.
#include <optional>

#include "platform/url.hpp"
#include "platform/window.hpp"

namespace tevrin {

// Loads `url` when one is given, then unminimises, shows and focuses the window, in that order;
// each step is asked for whatever became of the one before. Nothing is reported: the window may
// have closed meanwhile, and there is nobody to tell.
void bring_forward(const platform::Window& window, const std::optional<platform::Url>& url = std::nullopt);

}  // namespace tevrin
