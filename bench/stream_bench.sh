#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process speed and peak memory of `kzt decode` and `kzt encode`
# beside Debian's flac and sox on the same clips in one run, and beside the
# tool as it was before streaming (commit fa61bde, built into DIR/baseline).
#
#   bench/stream_bench.sh [DIR]        (default /tmp/kzt-stream-bench)
#
# Outputs go to $KZT_BENCH_OUT (default /dev/shm): the tool puts a finished
# file in place only after fsync, which on a slow disk would time the disk,
# not the conversion (flac and sox do not sync).
#
# Clips come from bench/clips.sh: speech8k.wav (66 s, 8 kHz mono) and
# music44k.wav (70 s, 44.1 kHz stereo); 1 and 60 minutes of 44.1 kHz stereo
# are the music repeated. Times are hyperfine means of whole processes (input
# in the page cache), with their processor time (user + system); ratios are
# of the mean times, against the baseline and against `flac -d` / `flac` on
# the same audio. Peak RSS comes from /usr/bin/time. The machine may be
# shared: compare the ratios of one run, not absolute times across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
dir=${1:-/tmp/kzt-stream-bench}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
runs=${KZT_BENCH_RUNS:-10}
jobs=${KZT_BENCH_JOBS:-6}
export LC_ALL=C

for tool in hyperfine flac sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool (Debian package of that name)" >&2; exit 1; }
done

# The tool today, and as it was.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF \
  -DKZT_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target kzt -j "$jobs" >/dev/null
kzt=$repo/build/release/tools/kzt/kzt
if [ ! -x "$dir/baseline/build/tools/kzt/kzt" ]; then
  rm -rf "$dir/baseline" && mkdir -p "$dir/baseline/src"
  git archive fa61bde | tar -x -C "$dir/baseline/src"
  cmake -S "$dir/baseline/src" -B "$dir/baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKZT_BUILD_TESTS=OFF -DKZT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir/baseline/build" --target kzt -j "$jobs" >/dev/null
fi
old=$dir/baseline/build/tools/kzt/kzt

bench/clips.sh "$dir/clips" >/dev/null
clips=$dir/clips
w=$dir/work
mkdir -p "$w"
o=${KZT_BENCH_OUT:-/dev/shm}/kzt-stream-bench-out
mkdir -p "$o"
trap 'rm -rf "$o"' EXIT
[ -s "$w/min1.wav" ] || sox -V1 "$clips/music44k.wav" "$w/min1.wav" trim 0 60
[ -s "$w/min60.wav" ] || sox -V1 "$clips/music44k.wav" "$w/min60.wav" repeat 52 trim 0 3600

# mean_ms NAME COMMAND: hyperfine's mean time of a whole process, in ms;
# the mean processor time (user + system) is left in $w/cpu.
mean_ms() {
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$w/h.json" "$2" >/dev/null 2>&1
  jq '(.results[0].user + .results[0].system) * 1000' "$w/h.json" >"$w/cpu"
  jq '.results[0].mean * 1000' "$w/h.json"
}
# peak_mb COMMAND...: the process's peak resident set, in MB.
peak_mb() {
  /usr/bin/time -f %M -o "$w/rss" "$@" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$w/rss"
}

row() {  # row LABEL MS BASELINE_MS PEER_MS (right after the command's mean_ms)
  awk -v l="$1" -v t="$2" -v b="$3" -v p="$4" -v c="$(cat "$w/cpu")" \
    'BEGIN { printf "| %-34s | %8.1f | %8.1f | %6.2fx | %6.2fx |\n", l, t, c, b / t, p / t }'
}

echo "kzt $(git describe --always --dirty) vs baseline fa61bde; $(nproc) cores; $runs runs each"
echo
for clip in music44k speech8k; do
  wav=$clips/$clip.wav
  "$kzt" encode --effort 0 -q -f "$wav" -o "$w/$clip.kzt"
  flac -s -f "$wav" -o "$w/$clip.flac"
  seconds=$(soxi -D "$wav")
  echo "### $clip ($(soxi -r "$wav") Hz, $(soxi -c "$wav") ch, ${seconds%.*} s)"
  echo
  echo "| command | ms | CPU ms | vs baseline | vs flac |"
  echo "|---|---:|---:|---:|---:|"
  peer=$(mean_ms flac "flac -d -s -f $w/$clip.flac -o $o/out.wav")
  cp "$w/cpu" "$w/peer_cpu"
  base=$(mean_ms old "$old decode -q -f $w/$clip.kzt -o $o/out.wav")
  row "baseline kzt decode" "$base" "$base" "$peer"
  row "kzt decode -j 1" "$(mean_ms new "$kzt decode -q -f -j 1 $w/$clip.kzt -o $o/out.wav")" "$base" "$peer"
  row "kzt decode (-j $(nproc))" "$(mean_ms new "$kzt decode -q -f $w/$clip.kzt -o $o/out.wav")" "$base" "$peer"
  cp "$w/peer_cpu" "$w/cpu"
  row "flac -d" "$peer" "$base" "$peer"
  row "sox x.flac x.wav" "$(mean_ms sox "sox $w/$clip.flac $o/out.wav")" "$base" "$peer"
  peer=$(mean_ms flac "flac -s -f $wav -o $o/out.flac")
  cp "$w/cpu" "$w/peer_cpu"
  base=$(mean_ms old "$old encode -q -f $wav -o $o/out.kzt")
  row "baseline kzt encode" "$base" "$base" "$peer"
  row "kzt encode -j 1" "$(mean_ms new "$kzt encode --effort 0 -q -f -j 1 $wav -o $o/out.kzt")" "$base" "$peer"
  if [ "$(soxi -c "$wav")" -eq 2 ]; then
    row "kzt encode -j 2" "$(mean_ms new "$kzt encode --effort 0 -q -f -j 2 $wav -o $o/out.kzt")" "$base" "$peer"
  fi
  cp "$w/peer_cpu" "$w/cpu"
  row "flac (level 5)" "$peer" "$base" "$peer"
  row "sox x.wav x.flac" "$(mean_ms sox "sox $wav $o/out.flac")" "$base" "$peer"
  echo
done

# The same commands alternated round by round, so that a change in the
# machine's load falls on all of them alike; each command a short hyperfine
# series per round (whole milliseconds of /usr/bin/time are too coarse for
# these): the median over the rounds of its mean wall and processor times,
# and the ratios of those medians to the first command's (the baseline) and
# to the last one's (flac).
alternate() {  # alternate PEER_NAME LABEL=COMMAND...
  local peer_name=$1 round entry
  shift
  local entries=("$@")
  for entry in "${entries[@]}"; do : >"$w/alt.${entry%%=*}"; done
  for round in $(seq "$runs"); do
    for entry in "${entries[@]}"; do
      hyperfine -N --style none --warmup 1 --runs 3 --export-json "$w/h.json" "${entry#*=}" \
        >/dev/null 2>&1
      jq -r '.results[0] | "\(.mean * 1000) \((.user + .system) * 1000)"' "$w/h.json" \
        >>"$w/alt.${entry%%=*}"
    done
  done
  median() {  # median FILE COLUMN
    sort -g -k "$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
      END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  }
  local base peer first=${entries[0]} last=${entries[${#entries[@]} - 1]}
  base=$(median "$w/alt.${first%%=*}" 1)
  peer=$(median "$w/alt.${last%%=*}" 1)
  echo "| command | wall ms | CPU ms | vs baseline | vs $peer_name |"
  echo "|---|---:|---:|---:|---:|"
  for entry in "${entries[@]}"; do
    awk -v l="${entry%%=*}" -v t="$(median "$w/alt.${entry%%=*}" 1)" \
      -v c="$(median "$w/alt.${entry%%=*}" 2)" -v b="$base" -v p="$peer" \
      'BEGIN { printf "| %-24s | %8.1f | %8.1f | %6.2fx | %6.2fx |\n", l, t, c, b / t, p / t }'
  done
  for entry in "${entries[@]}"; do rm -f "$w/alt.${entry%%=*}"; done
  echo
}
for clip in music44k speech8k; do
  echo "### $clip decoding, alternated"
  echo
  alternate "flac -d" "baseline=$old decode -q -f $w/$clip.kzt -o $o/out.wav" \
    "decode_j1=$kzt decode -q -f -j 1 $w/$clip.kzt -o $o/out.wav" \
    "decode=$kzt decode -q -f $w/$clip.kzt -o $o/out.wav" \
    "flac_d=flac -d -s -f $w/$clip.flac -o $o/out.wav"
done
for clip in music44k speech8k; do
  echo "### $clip encoding (effort 0), alternated"
  echo
  wav=$clips/$clip.wav
  two_threads=()
  if [ "$(soxi -c "$wav")" -eq 2 ]; then
    two_threads=("encode_j2=$kzt encode --effort 0 -q -f -j 2 $wav -o $o/out.kzt")
  fi
  alternate flac "baseline=$old encode -q -f $wav -o $o/out.kzt" \
    "encode_j1=$kzt encode --effort 0 -q -f -j 1 $wav -o $o/out.kzt" \
    "${two_threads[@]}" \
    "flac=flac -s -f $wav -o $o/out.flac"
done

echo "### Peak RSS, 44.1 kHz stereo (MB)"
echo
echo "| command | 1 min | 60 min |"
echo "|---|---:|---:|"
for length in min1 min60; do
  "$kzt" encode --effort 0 -q -f "$w/$length.wav" -o "$w/$length.kzt"
  flac -s -f "$w/$length.wav" -o "$w/$length.flac"
done
rss_row() {  # rss_row LABEL COMMAND-WITH-@ (@ becomes min1 / min60)
  local one sixty
  one=$(peak_mb ${2//@/min1})
  sixty=$(peak_mb ${2//@/min60})
  printf '| %-26s | %6s | %6s |\n' "$1" "$one" "$sixty"
}
rss_row "kzt encode" "$kzt encode --effort 0 -q -f $w/@.wav -o $o/out.kzt"
rss_row "kzt decode" "$kzt decode -q -f $w/@.kzt -o $o/out.wav"
rss_row "baseline kzt encode" "$old encode -q -f $w/@.wav -o $o/out.kzt"
rss_row "baseline kzt decode" "$old decode -q -f $w/@.kzt -o $o/out.wav"
rss_row "flac" "flac -s -f $w/@.wav -o $o/out.flac"
rss_row "flac -d" "flac -d -s -f $w/@.flac -o $o/out.wav"
rm -f "$w/h.json" "$w/rss" "$w/cpu" "$w/peer_cpu"
