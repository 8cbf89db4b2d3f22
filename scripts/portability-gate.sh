#!/usr/bin/env bash
# The portability gate: builds the portable core (base/, config/, bridge/,
# launch/, update/, runtime/) and its unit tests with clang 16 and libc++, the
# compiler and C++ library of macOS, and runs those tests. Whatever only
# libstdc++ accepts fails here first. Usage: portability-gate.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2
cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DCMAKE_CXX_FLAGS="-stdlib=libc++" \
  -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" -DCMAKE_SHARED_LINKER_FLAGS="-stdlib=libc++" \
  -DCMAKE_MODULE_LINKER_FLAGS="-stdlib=libc++" \
  -DLUMEVARDE_PORTABILITY_GATE=ON -DLUMEVARDE_BUILD_BENCH=OFF >/dev/null
# The launch tests start the test program.
targets=(unit_harness unit_base unit_config unit_bridge unit_update unit_launch unit_runtime
  lumevarde-testapp)
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" -L unit --timeout 300
