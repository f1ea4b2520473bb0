#pragma once
// Access control for page calls of platform commands: which window, from which kind of page, may
// call which command.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A window-label glob pattern, as fnmatch(3) reads it.
struct GlobPattern {
  std::string text;
  bool matches(std::string_view label) const;
};

struct CommandEntry {
  GlobPattern window;
  bool local_only = true;
};

struct CapabilityRule {
  std::string command;  // "plugin:<component>|<command>"
  std::vector<CommandEntry> entries;
};

struct Authority {
  std::vector<CapabilityRule> allowed;
  // Whether a page call of a platform command is admitted for this window and kind of page.
  bool admits(std::string_view command, std::string_view window_label, bool local_page) const;
};

}  // namespace platform
