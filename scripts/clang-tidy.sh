#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on every source file of the
# project the build compiles: not tests/, bench/ or generated files. Fails on
# any finding. Usage: clang-tidy.sh SOURCE_DIR BUILD_DIR [JOBS]
#
# The build says -std=c++23, which clang 16 calls c++2b; libstdc++ 12 offers
# std::expected only to compilers that announce C++20 concepts in full, which
# clang 16 has but announces less.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
jobs=${3:-2}
tidy=$(command -v clang-tidy-16) || {
  echo "clang-tidy-16 is missing: run scripts/install-deps.sh" >&2
  exit 1
}
# One entry a file, although some are compiled into two targets.
python3 - "$source_dir" "$build_dir/compile_commands.json" <<'PY' |
import json, os, re, sys
source_dir, database = sys.argv[1], sys.argv[2]
own = re.compile(re.escape(source_dir) + r"/(app|base|bridge|config|launch|platform|runtime|update|tools)/")
files = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if own.match(path):
        files.add(path)
for path in sorted(files):
    sys.stdout.write(path + "\0")
PY
  xargs -0 -r -n 4 -P "$jobs" "$tidy" -p "$build_dir" --quiet \
    --extra-arg=-std=c++2b \
    --extra-arg=-Wno-builtin-macro-redefined \
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
