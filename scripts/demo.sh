#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on a built-in sample: builds the library, the kzt tool and the
# examples, generates a few seconds of a speech-like signal as a WAV file,
# encodes it through WAV2KZT of libtamselwavkzt.so (the host's settings:
# 2 bits per sample) and with the kzt tool at 4 bits, decodes both back, and
# prints sizes, compression ratios and the signal-to-noise ratio of each
# round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF \
  -DKZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kzt host_convert kzt_demo_signal -j "$(nproc)" >/dev/null
kzt=$build/tools/kzt/kzt
host=$build/examples/host_convert
signal=$build/examples/kzt_demo_signal

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$signal" generate "$work/speech.wav" 3
"$host" encode "$work/speech.wav" "$work/speech.kzt" >/dev/null
"$host" decode "$work/speech.kzt" "$work/speech-2bit.wav" >/dev/null
"$kzt" encode -q --bits 4 "$work/speech.wav" -o "$work/speech-4bit.kzt"
"$kzt" decode -q "$work/speech-4bit.kzt" -o "$work/speech-4bit.wav"

size() { stat -c %s "$1"; }
wav_size=$(size "$work/speech.wav")
echo "kzt: $(pwd)/$kzt, a Release build of this tree: $("$kzt" --version)"
echo "sample: 3 s speech-like signal, 8000 Hz 16-bit mono WAV, $wav_size bytes"
echo "        (synthetic, from $signal; the README's figures are measured on other clips)"
report() {  # report LABEL KZT DECODED
  local kzt_size
  kzt_size=$(size "$2")
  awk -v label="$1" -v wav="$wav_size" -v kzt="$kzt_size" \
      -v back="$(size "$3")" -v snr="$("$signal" compare "$work/speech.wav" "$3")" 'BEGIN {
    printf "%-28s %6d bytes, ratio %.2f:1, %.1f kbit/s; decoded %d bytes, SNR %s dB\n",
           label, kzt, wav / kzt, kzt * 8 / 3 / 1000, back, snr }'
}
report "WAV2KZT (2 bits per sample):" "$work/speech.kzt" "$work/speech-2bit.wav"
report "kzt encode --bits 4:" "$work/speech-4bit.kzt" "$work/speech-4bit.wav"
