#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz configuration (clang, libFuzzer, address and
# undefined-behaviour sanitizers) and runs fuzz targets for a while.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the time per target (default 60). TARGET names a target of
# fuzz/CMakeLists.txt (a kzt_add_fuzzer line), e.g. codec_decode_fuzzer;
# without one, every target runs in turn. New inputs collect in
# <build>/fuzz-corpus/<target>/, so the checked-in seeds stay small; crash
# inputs land in <build>/fuzz-artifacts/<target>/. The build directory is
# build/fuzz unless KZT_FUZZ_BUILD_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac
build=${KZT_FUZZ_BUILD_DIR:-build/fuzz}

# name -> seed corpus, from the kzt_add_fuzzer(NAME SOURCE CORPUS LIBS...) lines.
declare -A seeds
while read -r name corpus; do
  seeds[$name]=$corpus
done < <(sed -n 's/^kzt_add_fuzzer(\([A-Za-z0-9_]*\) [^ ]* \([^ )]*\).*/\1 \2/p' fuzz/CMakeLists.txt)
if [ ${#seeds[@]} -eq 0 ]; then
  echo "no fuzz targets in fuzz/CMakeLists.txt" >&2
  exit 2
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(printf '%s\n' "${!seeds[@]}" | sort)
fi
for target in "${targets[@]}"; do
  if [ -z "${seeds[$target]+set}" ]; then
    echo "unknown fuzz target '$target'; known: ${!seeds[*]}" >&2
    exit 2
  fi
done

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZT_SANITIZE=ON -DKZT_FUZZ=ON -DKZT_BUILD_BENCH=OFF \
  -DKZT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "${KZT_FUZZ_JOBS:-4}"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
failed=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "=== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "fuzz/${seeds[$target]}"; then
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== findings in: ${failed[*]} (inputs under $build/fuzz-artifacts/)" >&2
  exit 1
fi
echo "=== no findings"
