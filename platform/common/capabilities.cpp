#include "platform/capabilities.hpp"

namespace platform {

bool GlobPattern::matches(std::string_view label) const {
  // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, s = 0, star = std::string::npos, mark = 0;
  while (s < label.size()) {
    if (p < text.size() && (text[p] == '?' || text[p] == label[s])) {
      ++p;
      ++s;
    } else if (p < text.size() && text[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < text.size() && text[p] == '*') ++p;
  return p == text.size();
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
