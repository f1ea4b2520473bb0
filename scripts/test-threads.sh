#!/usr/bin/env bash
# The threading rule, checked by ThreadSanitizer: the tests of the in-memory backend and of the GTK
# backend, with the program's code that they drive, built with -fsanitize=thread in build-tsan/
# (those test programs only) and run; a report ends its test with a failure. Extra arguments go to
# CMake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
targets=(shell_tests tray_tests url_rules_tests signin_tests access_tests notifier_tests
  gtk_pages_tests gtk_window_tests)
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DTEVRIN_SANITIZE=thread "$@"
cmake --build "$top/build-tsan" --parallel "$(nproc)" --target "${targets[@]}"
cd "$top/build-tsan"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/support/tsan.supp"
# The script engine stops a thread for its garbage collector with a signal and waits for it. The
# sanitizer holds such a signal back while the thread waits inside a library whose calls it ignores
# (the suppressions' called_from_lib), and both wait for ever; a signal of the kind it always
# delivers at once (SIGSYS, which nothing else here uses) keeps the engine going.
export JSC_SIGNAL_FOR_GC=31
# The screen capture of an endless CSS animation checks painting, not threads: with the test process
# slowed by the sanitizer the captures come too far apart to see the block move. It runs in the
# plain build.
export GTEST_FILTER='-WithoutCompositing.TransitionsAnimationsFramesCanvasAndWebGLWork'
ctest --output-on-failure --parallel "$(nproc)" --timeout 1200 -L '^(inmem|gtk)$'
