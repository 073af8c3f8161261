#!/usr/bin/env bash
# Quality and bit rate of KZT beside IMA ADPCM (through sox) on the demo's
# speech-like sample: 8000 Hz 16-bit mono, SECONDS long (default 10).
#
#   bench/compare_peers.sh [SECONDS]
#
# Installs sox from Debian when it is missing. Prints one line per coder:
# bits per sample, bit rate, and the signal-to-noise ratio of the round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
scripts/install-deps.sh
if ! command -v sox >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends sox >/dev/null
fi

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF \
  -DKZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kzt kzt_demo_signal -j "$(nproc)" >/dev/null
kzt=$build/tools/kzt/kzt
signal=$build/examples/kzt_demo_signal

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$signal" generate "$work/speech.wav" "$seconds"

line() {  # line NAME ENCODED_FILE DECODED_WAV
  local bytes
  bytes=$(stat -c %s "$2")
  awk -v name="$1" -v bytes="$bytes" -v s="$seconds" -v snr="$("$signal" compare "$work/speech.wav" "$3")" \
    'BEGIN { printf "%-26s %6.1f kbit/s   SNR %5.1f dB\n", name, bytes * 8 / s / 1000, snr }'
}
for bits in 2 3 4; do
  "$kzt" encode -q --bits "$bits" "$work/speech.wav" -o "$work/kzt$bits.kzt"
  "$kzt" decode -q "$work/kzt$bits.kzt" -o "$work/kzt$bits.wav"
  line "KZT $bits bits (blocks 256)" "$work/kzt$bits.kzt" "$work/kzt$bits.wav"
done
sox "$work/speech.wav" -e ima-adpcm "$work/ima.wav"
sox "$work/ima.wav" -e signed-integer -b 16 "$work/ima16.wav"
line "IMA ADPCM 4 bits (sox)" "$work/ima.wav" "$work/ima16.wav"
