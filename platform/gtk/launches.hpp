#pragma once
// The deep-link service takes the URLs among a second launch's arguments: the single-instance
// guard hands every accepted launch to whatever is registered here as state.
#include <functional>
#include <string>
#include <vector>

namespace platform::gtk {

struct SecondLaunchSink {
  std::function<void(const std::vector<std::string>& args)> take;  // any thread
};

}  // namespace platform::gtk
