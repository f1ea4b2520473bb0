/*
 * Writes each message to stderr as one line, "<program>: <level>: <text>". Debug lines appear only
 * when G_MESSAGES_DEBUG names "all" or this program's short name.
 */
#include "platform/log.hpp"

#include <errno.h>  // program_invocation_short_name

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

std::string_view program_name() {
  const char* name = program_invocation_short_name;
  // An unset or empty short name falls back to the fixed name.
  return name && *name ? name : "tevrin_desktop";
}

bool debug_wanted() {
  // The variable is read once per process. Entries split at spaces, commas and colons, so
  // "gtk,all" turns debug on, and the empty entries between doubled separators match nothing.
  static const bool wanted = [] {
    const char* names = std::getenv("G_MESSAGES_DEBUG");
    if (!names) return false;
    const std::string_view list(names);
    for (std::size_t start = 0; start <= list.size();) {
      const auto end = std::min(list.find_first_of(" ,:", start), list.size());
      const auto name = list.substr(start, end - start);
      if (name == "all" || name == program_name()) return true;
      start = end + 1;
    }
    return false;
  }();
  return wanted;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::trace: return "trace";
  }
  // Reached only for a value outside the enumerators.
  return "error";
}

}  // namespace

void log(LogLevel level, std::string_view text) {
  if (level == LogLevel::debug && !debug_wanted()) return;
  std::string line(program_name());
  line.append(": ").append(level_name(level)).append(": ").append(text).push_back('\n');
  // One write: lines of several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace platform
