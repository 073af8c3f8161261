#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions executed by whole `kzt encode --effort 0` (the standard
# encoder) / `kzt decode` processes (all threads), counted with callgrind: unlike times, the counts repeat exactly
# on a loaded machine. Beside them the tool as it was before streaming
# (commit fa61bde) and Debian's flac on the same clips.
#
#   bench/stream_instructions.sh [DIR]   (default /tmp/kzt-stream-bench)
#
# Uses the builds and clips that bench/stream_bench.sh leaves in DIR (run it
# once first). Prints one line per command: its instructions, and the ratio
# of the tool before streaming (or of flac) to it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-/tmp/kzt-stream-bench}
kzt=$(pwd)/build/release/tools/kzt/kzt
old=$dir/baseline/build/tools/kzt/kzt
clips=$dir/clips
for tool in valgrind flac "$kzt" "$old"; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool (run bench/stream_bench.sh first)" >&2; exit 1; }
done
o=$(mktemp -d "${KZT_BENCH_OUT:-/dev/shm}/kzt-instructions.XXXXXX")
trap 'rm -rf "$o"' EXIT
export LC_ALL=C

count() {  # count COMMAND...: instructions of the whole process
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/I *refs/ { gsub(",", "", $NF); print $NF }'
}

for clip in music44k speech8k; do
  wav=$clips/$clip.wav
  "$old" encode "$wav" -o "$o/$clip.kzt" -q
  flac -s -o "$o/$clip.flac" "$wav"
  encode_before=$(count "$old" encode "$wav" -o "$o/x.kzt" -f -q)
  decode_before=$(count "$old" decode "$o/$clip.kzt" -o "$o/x.wav" -f -q)
  encode_flac=$(count flac -s -f -o "$o/x.flac" "$wav")
  decode_flac=$(count flac -s -d -f -o "$o/x.wav" "$o/$clip.flac")
  echo "$clip: instructions, before/now, flac/now"
  for row in "encode -j 1|$encode_before|$encode_flac|encode --effort 0 -j 1 $wav -o $o/x.kzt" \
             "encode -j 2|$encode_before|$encode_flac|encode --effort 0 -j 2 $wav -o $o/x.kzt" \
             "decode -j 1|$decode_before|$decode_flac|decode -j 1 $o/$clip.kzt -o $o/x.wav" \
             "decode|$decode_before|$decode_flac|decode $o/$clip.kzt -o $o/x.wav"; do
    IFS='|' read -r name before flac_count args <<<"$row"
    # shellcheck disable=SC2086
    now=$(count "$kzt" $args -f -q)
    awk -v n="$name" -v now="$now" -v b="$before" -v f="$flac_count" \
      'BEGIN { printf "  kzt %-12s %14.0f  %5.2fx  %5.2fx\n", n, now, b / now, f / now }'
  done
  printf "  %-16s %14s (before: encode), %s (decode)\n" "before" "$encode_before" "$decode_before"
  printf "  %-16s %14s (flac), %s (flac -d)\n" "flac" "$encode_flac" "$decode_flac"
done
