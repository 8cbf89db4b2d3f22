#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on every source file of the
# project the build compiles: not tests/, bench/ or generated files, several
# files to a run (scripts/clang-tidy-groups.py says why). Fails on any
# finding. Usage: clang-tidy.sh SOURCE_DIR BUILD_DIR [JOBS]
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
exec python3 "$source_dir/scripts/clang-tidy-groups.py" "$source_dir" "$build_dir" "$jobs" "$tidy" \
  -std=c++2b -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
