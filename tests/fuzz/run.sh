#!/usr/bin/env bash
# Builds every tests/fuzz/*_fuzz.cpp with clang, libFuzzer and the address and
# undefined-behaviour sanitizers into build-fuzz/, then runs each harness for
# a number of seconds. Stops at the first harness that finds a crash, a leak,
# a hang or undefined behaviour (libFuzzer leaves the input in build-fuzz/).
#
#   tests/fuzz/run.sh [seconds-per-harness (default 120)] [harness names...]
#
# Every harness is linked with the sources of base/. A harness that needs more
# names it in comment lines:
#   // fuzz-sources: config/assets.cpp bridge/protocol.cpp
#   // fuzz-packages: libcurl
# and libFuzzer options of its own (such as a larger -max_len) in
#   // fuzz-options: -max_len=1048576
# A dictionary tests/fuzz/<name>.dict is used when present. The corpus of each
# harness grows in build-fuzz/corpus/<name> across runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-120}
shift || true
out=${LV_FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${LV_FUZZ_CXX:-clang++-16}
base_packages=(icu-uc libsodium)

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer
  -fsanitize=address,undefined -fno-sanitize-recover=undefined
  # libstdc++ 12 offers std::expected only to compilers that announce C++20
  # concepts in full; clang 16 has everything it needs but announces less.
  -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
  -I"$root" -I"$out/generated")

if ! command -v "$cxx" >/dev/null; then
  echo "$cxx not found; run scripts/install-deps.sh" >&2
  exit 1
fi
mkdir -p "$out/obj"

# Compiles a source once into build-fuzz/obj (again when it changed) and
# prints the object's path.
object_for() {
  local source=$1 object
  object="$out/obj/$(echo "$source" | tr '/' '_').o"
  if [ ! -f "$object" ] || [ "$root/$source" -nt "$object" ] || \
     [ -n "$(find "$root" -path "$root/build*" -prune -o -name '*.h' -newer "$object" -print -quit)" ]; then
    # shellcheck disable=SC2046
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link $(pkg-config --cflags "${base_packages[@]}" "${@:2}") \
      -c "$root/$source" -o "$object"
  fi
  echo "$object"
}

harnesses=()
if [ $# -gt 0 ]; then
  for name in "$@"; do harnesses+=("$root/tests/fuzz/$name.cpp"); done
else
  harnesses=("$root"/tests/fuzz/*_fuzz.cpp)
fi

for harness in "${harnesses[@]}"; do
  name=$(basename "$harness" .cpp)
  extra_sources=$(sed -n 's|^// fuzz-sources:||p' "$harness")
  extra_packages=$(sed -n 's|^// fuzz-packages:||p' "$harness")
  extra_options=$(sed -n 's|^// fuzz-options:||p' "$harness")
  objects=()
  for source in $(cd "$root" && ls base/*.cpp) $extra_sources; do
    # shellcheck disable=SC2086
    objects+=("$(object_for "$source" $extra_packages)")
  done
  echo "== building $name"
  # shellcheck disable=SC2046,SC2086
  "$cxx" "${flags[@]}" -fsanitize=fuzzer $(pkg-config --cflags "${base_packages[@]}" $extra_packages) \
    "$harness" "${objects[@]}" $(pkg-config --libs "${base_packages[@]}" $extra_packages) -lpthread \
    -o "$out/$name"
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  dict=()
  if [ -f "$root/tests/fuzz/$name.dict" ]; then dict=(-dict="$root/tests/fuzz/$name.dict"); fi
  echo "== running $name for ${seconds}s"
  # shellcheck disable=SC2086
  (cd "$out" && "./$name" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 $extra_options "$corpus")
done
