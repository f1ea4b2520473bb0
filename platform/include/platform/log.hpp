#pragma once
// The platform's log: one line on the standard error stream, "<program>: <level>: <text>", where
// the program is the executable's name. Debug lines are written only when G_MESSAGES_DEBUG holds
// "all" or the program's name, the switch that shows GLib's own debug messages; trace lines only
// when the start-up trace is on (platform/trace.hpp).
// Texts that are the program's specified output (start-up failures, "Failed to setup app: ...")
// are not log lines and do not come through here.
#include <string_view>

namespace platform {

enum class LogLevel { debug, warning, error, trace };

void log(LogLevel level, std::string_view text);

inline void log_debug(std::string_view text) { log(LogLevel::debug, text); }
inline void log_warning(std::string_view text) { log(LogLevel::warning, text); }
inline void log_error(std::string_view text) { log(LogLevel::error, text); }

}  // namespace platform
