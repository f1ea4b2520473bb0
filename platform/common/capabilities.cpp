#include "platform/capabilities.hpp"

#include <fnmatch.h>

#include <string>

namespace platform {

bool GlobPattern::matches(std::string_view label) const {
  return fnmatch(text.c_str(), std::string(label).c_str(), 0) == 0;
}

bool Authority::admits(std::string_view command, std::string_view window_label, bool local_page) const {
  for (const auto& rule : allowed) {
    if (rule.command != command) continue;
    for (const auto& entry : rule.entries)
      if ((local_page || !entry.local_only) && entry.window.matches(window_label)) return true;
  }
  return false;
}

}  // namespace platform
