/*
 * Startup tracing. When TEVRIN_STARTUP_TRACE is exactly "1" (read once), each trace_step logs at
 * trace level the monotonic time and the milliseconds since the first traced step.
 */
#include "platform/trace.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.hpp"

namespace platform {

namespace {

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

bool tracing() {
  static const bool on = [] {
    const char* value = std::getenv("TEVRIN_STARTUP_TRACE");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

void trace_step(std::string_view step) {
  if (!tracing()) return;
  // Set by the first traced call, so that step reads +0.0 ms, and one 0.0125 s later reads +12.5
  // ms.
  static const double first = monotonic_seconds();
  const double now = monotonic_seconds();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.6f +%.1f ms ", now, (now - first) * 1000);
  log(LogLevel::trace, std::string(stamp).append(step));
}

}  // namespace platform
