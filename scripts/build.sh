#!/usr/bin/env bash
# Configures and builds the project in build/ (extra CMake arguments are passed on).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja "$@"
cmake --build "$top/build" --parallel "$(nproc)"
