#!/usr/bin/env bash
# Checks the style of the project's own C and C++ code: its formatting (scripts/format.sh --check)
# and .clang-tidy's checks on each of its translation units, compiled as the build folder compiles
# them (build/ unless given, configured and built by scripts/build.sh). Any finding fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bash "$top/scripts/format.sh" --check
echo "check-style: formatting as .clang-format says"

# clang-tidy 16, not 14: clang 14 cannot parse the std::expected of GCC 12's library, which the
# platform API returns everywhere. The build's compilation database is rewritten for it, in
# build/tidy/: each of the project's files once (not the generated ones in the build folder),
# without -Werror and the sanitizers, with clang 16's name for C++23, and saying the concepts
# level that the library's <expected> asks for (clang 16 implements it without announcing it).
python3 - "$top" "$build" <<'PY'
import json, os, shlex, sys
top, build = sys.argv[1], sys.argv[2]
entries = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    file = entry["file"]
    if not file.startswith(top + "/") or file.startswith(build + "/") or file in entries:
        continue
    # Clang 16 cannot compile this test's comparison of a string with a JSON value (GCC 12 can).
    if file == top + "/tests/shell/context_test.cpp":
        continue
    arguments = []
    for argument in shlex.split(entry["command"]):
        if argument == "-Werror" or argument.startswith(("-fsanitize", "-fno-sanitize")):
            continue
        if argument == "-std=c++23":
            arguments += ["-std=c++2b", "-U__cpp_concepts", "-D__cpp_concepts=202002L"]
            continue
        arguments.append(argument)
    entries[file] = {"directory": entry["directory"], "file": file, "arguments": arguments}
os.makedirs(os.path.join(build, "tidy"), exist_ok=True)
with open(os.path.join(build, "tidy", "compile_commands.json"), "w") as out:
    json.dump(list(entries.values()), out, indent=1)
PY
python3 -c 'import json, sys; print("\0".join(e["file"] for e in json.load(open(sys.argv[1]))), end="")' \
  "$build/tidy/compile_commands.json" |
  xargs -0 -P"$(nproc)" -n 1 clang-tidy-16 -p "$build/tidy" --quiet --warnings-as-errors='*' \
    --header-filter="^$top/(src|platform|tests|config|bench)/" 2>&1 |
  sed '/^[0-9]* warnings\{0,1\} \(and [0-9]* errors\{0,1\} \)\{0,1\}generated\.$/d'
echo "check-style: no finding of clang-tidy"
