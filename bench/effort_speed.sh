#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of the searching encoder (kzt encode --effort 1..5, one thread)
# before and after a change, on the same clips in one run, the two tools
# alternated round by round; and whole-process `kzt encode` at the default
# effort beside Debian's flac -8 and ffmpeg's IMA ADPCM (adpcm_ima_wav).
#
#   bench/effort_speed.sh [BEFORE_REF] [DIR]   (defaults 546ed68, /tmp/kzt-stream-bench)
#
# BEFORE_REF is built from `git archive` into DIR/effort-before-REF; the
# tool of this tree into build/release. Clips come from bench/clips.sh:
# speech8k.wav (8 kHz mono) and music44k.wav (44.1 kHz stereo). Each level
# encodes the first SECONDS (environment, default 20; a quarter of it at
# level 4 and a twentieth at level 5), 2 bits, blocks of 256 bytes. Speeds
# are M samples per second of all channels over the median of ROUNDS
# (default 5) whole processes; the two tools' streams must be identical
# (cmp). The machine may be shared: compare the ratios of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
ref=${1:-546ed68}
dir=${2:-/tmp/kzt-stream-bench}
seconds=${SECONDS_PER_LEVEL:-20}
rounds=${ROUNDS:-5}
jobs=${KZT_BENCH_JOBS:-6}
export LC_ALL=C

for tool in flac ffmpeg sox; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool (Debian package of that name)" >&2; exit 1; }
done

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF \
  -DKZT_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target kzt -j "$jobs" >/dev/null
new=$repo/build/release/tools/kzt/kzt
before=$dir/effort-before-$ref
if [ ! -x "$before/build/tools/kzt/kzt" ]; then
  rm -rf "$before" && mkdir -p "$before/src"
  git archive "$ref" | tar -x -C "$before/src"
  cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKZT_BUILD_TESTS=OFF -DKZT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$before/build" --target kzt -j "$jobs" >/dev/null
fi
old=$before/build/tools/kzt/kzt

bench/clips.sh "$dir/clips" >/dev/null
out=${KZT_BENCH_OUT:-/dev/shm}/kzt-effort-speed
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT

# seconds_of COMMAND...: wall time of one run, in seconds.
seconds_of() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  echo "$EPOCHREALTIME - $start" | bc -l
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
rate() { echo "scale=4; $1 / $2 / 1000000" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "| clip | effort | before, M samples/s | after, M samples/s | after / before |"
echo "|---|---|---|---|---|"
for clip in speech8k music44k; do
  for effort in 1 2 3 4 5; do
    length=$seconds
    [ "$effort" -eq 4 ] && length=$(echo "$seconds / 4" | bc -l)
    [ "$effort" -eq 5 ] && length=$(echo "$seconds / 20" | bc -l)
    piece=$out/$clip-$effort.wav
    sox -V1 "$dir/clips/$clip.wav" "$piece" trim 0 "$length"
    samples=$(( $(soxi -s "$piece") * $(soxi -c "$piece") ))
    : >"$out/old.times"
    : >"$out/new.times"
    for _ in $(seq "$rounds"); do
      seconds_of "$old" encode -q -f -j 1 --effort "$effort" -o "$out/old.kzt" "$piece" >>"$out/old.times"
      seconds_of "$new" encode -q -f -j 1 --effort "$effort" -o "$out/new.kzt" "$piece" >>"$out/new.times"
    done
    cmp -s "$out/old.kzt" "$out/new.kzt" || { echo "$0: $clip effort $effort: streams differ" >&2; exit 1; }
    t_old=$(median <"$out/old.times")
    t_new=$(median <"$out/new.times")
    echo "| $clip | $effort | $(rate "$samples" "$t_old") | $(rate "$samples" "$t_new") | $(ratio "$t_old" "$t_new") |"
  done
done

echo
echo "Whole clips, default effort (median of $rounds, seconds; ratios: time of flac -8 / time)"
echo
echo "| clip | kzt before -j 1 | kzt after -j 1 | kzt before | kzt after | flac -8 | ffmpeg adpcm_ima_wav |"
echo "|---|---|---|---|---|---|---|"
for clip in speech8k music44k; do
  in=$dir/clips/$clip.wav
  for name in old1 new1 old new flac ima; do : >"$out/$name.times"; done
  for _ in $(seq "$rounds"); do
    seconds_of "$old" encode -q -f -j 1 -o "$out/old.kzt" "$in" >>"$out/old1.times"
    seconds_of "$new" encode -q -f -j 1 -o "$out/new.kzt" "$in" >>"$out/new1.times"
    seconds_of "$old" encode -q -f -o "$out/old.kzt" "$in" >>"$out/old.times"
    seconds_of "$new" encode -q -f -o "$out/new.kzt" "$in" >>"$out/new.times"
    seconds_of flac -8 -s -f -o "$out/x.flac" "$in" >>"$out/flac.times"
    seconds_of ffmpeg -v error -y -i "$in" -c:a adpcm_ima_wav "$out/x.wav" >>"$out/ima.times"
  done
  cmp -s "$out/old.kzt" "$out/new.kzt" || { echo "$0: $clip: streams differ" >&2; exit 1; }
  t_flac=$(median <"$out/flac.times")
  row="| $clip"
  for name in old1 new1 old new flac ima; do
    t=$(median <"$out/$name.times")
    row="$row | $(printf '%.3f' "$t") ($(ratio "$t_flac" "$t"))"
  done
  echo "$row |"
done
