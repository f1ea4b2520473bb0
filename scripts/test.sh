#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; ends by saying which tests were skipped and
# why. Extra arguments go to CMake (CI: -DCMAKE_COMPILE_WARNING_AS_ERROR=ON).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" "$@"
cd "$top/build"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --output-junit Testing/report.xml || status=$?
python3 "$top/tests/support/skipped.py" Testing/report.xml || status=1
exit "$status"
