#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process time of short `kzt` runs, where start-up weighs as much as
# the coding: `kzt --version`, `kzt decode -j 1` of the speech and the music
# clip, `kzt encode --effort 0 -j 1` of the speech, each beside the tool
# before streaming (commit fa61bde) and flac on the same audio.
#
#   bench/startup_bench.sh [DIR [OTHER_KZT]]   (DIR default /tmp/kzt-stream-bench)
#
# DIR holds the clips and the tool before streaming as bench/stream_bench.sh
# prepares them (run it once first). OTHER_KZT, another build of the tool
# (e.g. of an older commit), adds a row for it. Outputs go to $KZT_BENCH_OUT
# (default /dev/shm), so that the disk's fsync is not what is timed.
#
# The commands of a row run round by round in turn ($KZT_BENCH_ROUNDS,
# default 5), so that the machine's load falls on all alike; in each round
# `perf stat -r 30` and hyperfine (30 runs) each give a mean elapsed time.
# A cell is the median of the rounds' means, in ms; the ratios are the
# before tool's and flac's medians over this tool's. Decoded outputs are
# compared with the before tool's byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-/tmp/kzt-stream-bench}
other=${2:-}
rounds=${KZT_BENCH_ROUNDS:-5}
export LC_ALL=C

for tool in perf hyperfine jq flac; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool" >&2; exit 1; }
done
old=$dir/baseline/build/tools/kzt/kzt
clips=$dir/clips
for file in "$old" "$clips/speech8k.wav" "$clips/music44k.wav"; do
  [ -e "$file" ] || { echo "$0: no $file; run bench/stream_bench.sh $dir first" >&2; exit 1; }
done
[ -z "$other" ] || [ -x "$other" ] || { echo "$0: $other is not a program" >&2; exit 1; }

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF \
  -DKZT_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target kzt >/dev/null
kzt=$(pwd)/build/release/tools/kzt/kzt

w=$(mktemp -d)
o=${KZT_BENCH_OUT:-/dev/shm}/kzt-startup-bench-out
mkdir -p "$o"
trap 'rm -rf "$w" "$o"' EXIT
for clip in speech8k music44k; do
  "$kzt" encode --effort 0 -q -f -j 1 "$clips/$clip.wav" -o "$w/$clip.kzt"
  flac -s -f "$clips/$clip.wav" -o "$w/$clip.flac"
done

# Both outputs of the decoders, and the standard encoder's stream, the same.
for clip in speech8k music44k; do
  "$old" decode -q -f "$w/$clip.kzt" -o "$o/before.wav"
  "$kzt" decode -q -f -j 1 "$w/$clip.kzt" -o "$o/now.wav"
  cmp "$o/before.wav" "$o/now.wav"
  "$old" encode -q -f "$clips/$clip.wav" -o "$o/before.kzt"
  cmp "$o/before.kzt" "$w/$clip.kzt"
done

# measure FILE COMMAND...: appends "perf_ms hyperfine_ms" of one round.
measure() {
  local file=$1; shift
  local perf_ms hyperfine_ms
  perf_ms=$(perf stat -r 30 "$@" 2>&1 >/dev/null |
    awk '/seconds time elapsed/ { printf "%.3f", $1 * 1000 }')
  hyperfine -N --style none --warmup 2 --runs 30 --export-json "$w/h.json" "$*" >/dev/null 2>&1
  hyperfine_ms=$(jq '.results[0].mean * 1000' "$w/h.json")
  echo "$perf_ms $hyperfine_ms" >>"$file"
}
median() {  # median FILE COLUMN
  sort -g -k "$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# row TITLE KZT_COMMAND BEFORE_COMMAND FLAC_COMMAND [OTHER_COMMAND]
row() {
  local title=$1 names=(kzt before flac other) commands=("$2" "$3" "$4" "${5:-}") i round
  for i in 0 1 2 3; do : >"$w/${names[i]}"; done
  for round in $(seq "$rounds"); do
    for i in 0 1 2 3; do
      [ -n "${commands[i]}" ] || continue
      # shellcheck disable=SC2086  # the commands are word lists
      measure "$w/${names[i]}" ${commands[i]}
    done
  done
  echo "### $title"
  echo
  echo "| command | perf stat ms | vs before | vs flac | hyperfine ms | vs before | vs flac |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  local base_p peer_p base_h peer_h
  base_p=$(median "$w/before" 1) peer_p=$(median "$w/flac" 1)
  base_h=$(median "$w/before" 2) peer_h=$(median "$w/flac" 2)
  local labels=("kzt" "kzt before streaming (fa61bde)" "flac" "$other")
  for i in 0 1 2 3; do
    [ -n "${commands[i]}" ] || continue
    awk -v l="${labels[i]}" -v p="$(median "$w/${names[i]}" 1)" -v h="$(median "$w/${names[i]}" 2)" \
      -v bp="$base_p" -v fp="$peer_p" -v bh="$base_h" -v fh="$peer_h" \
      'BEGIN { printf "| %s | %.2f | %.2fx | %.2fx | %.2f | %.2fx | %.2fx |\n",
               l, p, bp / p, fp / p, h, bh / h, fh / h }'
  done
  echo
}

echo "kzt $(git describe --always --dirty) vs fa61bde and flac; $(nproc) cores; $rounds rounds"
echo
with_other() { [ -n "$other" ] && echo "$other $*"; true; }
row "--version" "$kzt --version" "$old --version" "flac --version" "$(with_other --version)"
for clip in speech8k music44k; do
  row "decoding $clip" "$kzt decode -q -f -j 1 $w/$clip.kzt -o $o/out.wav" \
    "$old decode -q -f $w/$clip.kzt -o $o/out.wav" "flac -d -s -f $w/$clip.flac -o $o/out.wav" \
    "$(with_other decode -q -f -j 1 "$w/$clip.kzt" -o "$o/out.wav")"
done
row "encoding speech8k (effort 0; flac level 5)" \
  "$kzt encode --effort 0 -q -f -j 1 $clips/speech8k.wav -o $o/out.kzt" \
  "$old encode -q -f $clips/speech8k.wav -o $o/out.kzt" \
  "flac -s -f $clips/speech8k.wav -o $o/out.flac" \
  "$(with_other encode --effort 0 -q -f -j 1 "$clips/speech8k.wav" -o "$o/out.kzt")"
