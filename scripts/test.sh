#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite, installing missing Debian packages:
#   1. g++, warnings as errors: every test, and the benchmarks built;
#   2. clang with address and undefined-behaviour sanitizers: every test,
#      and the fuzz targets replaying their seed corpora;
#   3. clang with the thread sanitizer: the recorder's tests and the codec's
#      (the encoder codes blocks on helper threads);
#   4. Debian's cross g++ for 32-bit ARM (armhf) and for big-endian s390x,
#      warnings as errors: the libraries' tests, run under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1
jobs=${KZT_JOBS:-$(nproc)}  # KZT_JOBS=N for a shared machine

timings=()
run() {  # run NAME CTEST_ARGS -- CMAKE_ARGS
  local name=$1; shift
  local ctest_args=()
  while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  echo "=== $name"
  local start=$SECONDS
  cmake -S . -B "build/$name" -G Ninja -DKZT_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" "${ctest_args[@]}"
  timings+=("$name $((SECONDS - start)) s")
  echo "=== $name passed in $((SECONDS - start)) s"
}

run gcc -- -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo
run asan -- -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug \
  -DKZT_SANITIZE=ON -DKZT_FUZZ=ON -DKZT_BUILD_BENCH=OFF
run tsan -L 'recorder|codec' -- -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug \
  -DKZT_TSAN=ON -DKZT_BUILD_BENCH=OFF -DKZT_BUILD_TOOLS=OFF
run armhf -- --toolchain cmake/toolchains/armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
run s390x -- --toolchain cmake/toolchains/s390x.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== all test builds passed (${timings[*]})"
