#!/usr/bin/env bash
# Formats the project's own C and C++ sources as .clang-format says (clang-format 14, Debian 12's).
# With --check, changes nothing and fails if a file is not formatted so. Build folders, generated
# files and templates (*.in) are not among them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=(-i)
[ "${1:-}" = --check ] && mode=(--dry-run -Werror)
find src platform tests config bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print0 |
  sort -z | xargs -0 -P"$(nproc)" -n 16 clang-format-14 --style=file "${mode[@]}"
