#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quality, size and speed of KZT at every encoder effort level beside its
# peers, on the real recordings that bench/clips.sh prepares (8 kHz speech
# and music on hold, 44.1 kHz stereo music, 48 kHz voices), all in one run:
#
#   KZT       bench/kzt_quality: blocks of 256 bytes, left/right, 2/3/4 bits
#   G.726     ffmpeg g726 at 16/24/32 kbit/s (2/3/4 bits; 8 kHz clips only)
#   IMA ADPCM ffmpeg adpcm_ima_wav (blocks of 256 bytes) and sox ima-adpcm, 4 bits
#   FLAC      flac -8, lossless, for the size
#
#   bench/quality.sh [OUTPUT.md]
#
# Prints Markdown tables (and writes them to OUTPUT.md when given): bits per
# sample with every header counted, SNR and segmental SNR in dB (segments of
# 20 ms, each limited to -10..35 dB, digital silence left out), and encoder
# speed in M samples per second (all channels counted) on one thread and on
# THREADS threads, measured on the first SPEED_SECONDS seconds of each clip.
# Speeds depend on the machine and its load: compare the levels with each
# other and with effort 0 (the standard encoder) of the same run.
#
# Environment: CLIPS (clip directory, default build/bench-quality/clips),
# THREADS (default: the number of cores), EFFORTS (default "0 1 2 3 4 5"),
# SPEED_SECONDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-}
scripts/install-deps.sh
missing=()
for tool in ffmpeg sox flac; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=build/bench-quality
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF \
  -DKZT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target kzt_quality -j 6 >/dev/null
quality=$build/bench/kzt_quality
clips=${CLIPS:-$build/clips}
bench/clips.sh "$clips" >/dev/null
threads=${THREADS:-$(nproc)}
efforts=${EFFORTS:-0 1 2 3 4 5}
speed_seconds=${SPEED_SECONDS:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report.md
say() { printf '%s\n' "$*" | tee -a "$report"; }

samples_of() { echo $(( $(soxi -s "$1") * $(soxi -c "$1") )); }
# peer_cell ORIGINAL ENCODED DECODED: "bits/sample SNR segSNR"
peer_cell() {
  local bytes values
  bytes=$(stat -c %s "$2")
  values=$("$quality" compare "$1" "$3")
  awk -v b="$bytes" -v n="$(samples_of "$1")" -v v="$values" \
    'BEGIN { split(v, q, " "); printf "%.2f | %.2f | %.2f", b * 8 / n, q[1], q[2] }'
}
kzt_cell() {  # kzt_cell "bps snr seg speed"
  awk -v v="$1" 'BEGIN { split(v, q, " "); printf "%.2f | %.2f | %.2f", q[1], q[2], q[3] }'
}
ffmpeg_pcm() { ffmpeg -hide_banner -loglevel error -y -i "$1" -c:a pcm_s16le "$2"; }

say "KZT beside its peers: $(date -u +%Y-%m-%d), $(nproc) cores, $threads threads for the wide runs."
say ""
for name in speech8k music8k music44k voice48k; do
  clip=$clips/$name.wav
  [ -f "$clip" ] || continue
  rate=$(soxi -r "$clip")
  say "### $name: $(soxi -c "$clip") channel(s), $rate Hz, $(soxi -D "$clip") s"
  say ""
  say "| coder | 2 bits: bits/sample | SNR | segSNR | 3 bits: bits/sample | SNR | segSNR | 4 bits: bits/sample | SNR | segSNR |"
  say "|---|---|---|---|---|---|---|---|---|---|"
  for effort in $efforts; do
    row="| KZT effort $effort |"
    for bits in 2 3 4; do
      row="$row $(kzt_cell "$("$quality" encode "$clip" "$bits" "$effort" "$threads" 256 lr)") |"
    done
    say "$row"
  done
  if [ "$rate" = 8000 ] && [ "$(soxi -c "$clip")" = 1 ]; then
    row="| G.726 (ffmpeg), 16/24/32 kbit/s |"
    for bits in 2 3 4; do
      ffmpeg -hide_banner -loglevel error -y -i "$clip" -c:a g726 -code_size "$bits" "$work/g726.wav"
      ffmpeg_pcm "$work/g726.wav" "$work/g726d.wav"
      row="$row $(peer_cell "$clip" "$work/g726.wav" "$work/g726d.wav") |"
    done
    say "$row"
  fi
  ffmpeg -hide_banner -loglevel error -y -i "$clip" -c:a adpcm_ima_wav -block_size 256 "$work/ima.wav"
  ffmpeg_pcm "$work/ima.wav" "$work/imad.wav"
  say "| IMA ADPCM (ffmpeg adpcm_ima_wav) | | | | | | | $(peer_cell "$clip" "$work/ima.wav" "$work/imad.wav") |"
  sox -V1 -D "$clip" -e ima-adpcm "$work/sima.wav"
  sox -V1 -D "$work/sima.wav" -e signed-integer -b 16 "$work/simad.wav"
  say "| IMA ADPCM (sox ima-adpcm) | | | | | | | $(peer_cell "$clip" "$work/sima.wav" "$work/simad.wav") |"
  flac -8 -s -f -o "$work/clip.flac" "$clip"
  say "| FLAC -8 (lossless) | | | | | | | $(awk -v b="$(stat -c %s "$work/clip.flac")" \
      -v n="$(samples_of "$clip")" 'BEGIN { printf "%.2f", b * 8 / n }') | lossless | |"
  say ""
done

say "### Encoder speed, M samples/s (first $speed_seconds s of each clip; 1 thread / $threads threads)"
say ""
header="| effort |"
rule="|---|"
for name in speech8k music8k music44k; do
  [ -f "$clips/$name.wav" ] || continue
  header="$header $name 2 bits | 3 bits | 4 bits |"
  rule="$rule---|---|---|"
  sox -V1 -D "$clips/$name.wav" "$work/$name-head.wav" trim 0 "$speed_seconds"
done
say "$header"
say "$rule"
for effort in $efforts; do
  row="| $effort |"
  for name in speech8k music8k music44k; do
    [ -f "$work/$name-head.wav" ] || continue
    for bits in 2 3 4; do
      one=$("$quality" encode "$work/$name-head.wav" "$bits" "$effort" 1 256 lr | awk '{ print $4 }')
      all=$("$quality" encode "$work/$name-head.wav" "$bits" "$effort" "$threads" 256 lr |
        awk '{ print $4 }')
      row="$row $(awk -v a="$one" -v b="$all" 'BEGIN { printf "%.3g / %.3g", a, b }') |"
    done
  done
  say "$row"
done
if [ -n "$output" ]; then cp "$report" "$output"; fi
