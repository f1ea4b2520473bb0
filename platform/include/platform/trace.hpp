#pragma once
// The start-up trace: with the environment variable TEVRIN_STARTUP_TRACE set to "1", each step
// of start-up writes one line on the standard error stream,
//   "<program>: trace: <monotonic seconds> +<milliseconds since the first step> <step>"
// so that a slow start can be read step by step, and lined up with the clock of the process that
// started the program (CLOCK_MONOTONIC, which Python's time.monotonic reads). Without the variable
// a step costs the test of a flag.
#include <string_view>

namespace platform {

bool tracing();
void trace_step(std::string_view step);

}  // namespace platform
