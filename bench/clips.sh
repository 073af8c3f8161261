#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prepares the benchmark clips, real recordings that Debian packages ship, as
# 16-bit PCM WAV files in DIR:
#
#   speech8k.wav    66 s of 8 kHz telephone prompts (asterisk-core-sounds-en-wav),
#                   the prompts sorted by name, beeps and tones left out
#   music8k.wav     the first 30 s of manolo_camp-morning_coffee, 8 kHz music on
#                   hold (asterisk-moh-opsound-wav)
#   music44k.wav    70 s of 44.1 kHz stereo music (h2.ogg from solarwolf)
#   voice48k.wav    the alsa-utils channel test voices, 48 kHz, one after another
#                   (only when alsa-utils is installed)
#
#   bench/clips.sh DIR
#
# A package that is not installed is fetched with `apt-get download` into
# DIR/debs and unpacked there, so nothing is installed system-wide and no root
# is needed. sox is installed when missing. Clips already in DIR are kept.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export LC_ALL=C

if ! command -v sox >/dev/null || ! sox -h 2>/dev/null | grep -q vorbis; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends sox libsox-fmt-all >/dev/null
fi

# package_root PACKAGE: prints the directory under which the package's files
# lie: / when it is installed, else DIR/debs/PACKAGE after unpacking it there.
package_root() {
  if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; then
    echo /
    return
  fi
  local root=$dir/debs/$1
  if [ ! -d "$root" ]; then
    mkdir -p "$dir/debs"
    (cd "$dir/debs" && apt-get download -qq "$1" >/dev/null 2>&1) ||
      { echo "$0: cannot fetch package $1 (apt-get download)" >&2; exit 1; }
    dpkg-deb -x "$dir"/debs/"$1"_*.deb "$root"
  fi
  echo "$root"
}

# package_files PACKAGE REGEX: the package's files whose paths match REGEX,
# sorted by name, as paths under package_root.
package_files() {
  local root
  root=$(package_root "$1")
  if [ "$root" = / ]; then
    dpkg -L "$1" | grep -E "$2" | sort
  else
    (cd "$root" && find . -type f | sed 's|^\.||' | grep -E "$2" | sort | sed "s|^|$root|")
  fi
}

pcm16() { sox -V1 -D "$@"; }  # sox without dither: the same clip on every run

if [ ! -s "$dir/speech8k.wav" ]; then
  mapfile -t prompts < <(package_files asterisk-core-sounds-en-wav '/sounds/[^/]+/[^/]+\.wav$' |
    grep -vE '/(beep[^/]*|[^/]*-2tone)\.wav$')
  [ ${#prompts[@]} -gt 0 ] || { echo "$0: no prompts in asterisk-core-sounds-en-wav" >&2; exit 1; }
  pcm16 "${prompts[@]}" -r 8000 -c 1 -b 16 -e signed-integer "$dir/speech8k.wav" trim 0 66
fi

if [ ! -s "$dir/music8k.wav" ]; then
  moh=$(package_files asterisk-moh-opsound-wav '/manolo_camp-morning_coffee\.wav$' | head -n 1)
  [ -n "$moh" ] || { echo "$0: no manolo_camp-morning_coffee.wav" >&2; exit 1; }
  pcm16 "$moh" -r 8000 -c 1 -b 16 -e signed-integer "$dir/music8k.wav" trim 0 30
fi

if [ ! -s "$dir/music44k.wav" ]; then
  song=$(package_files solarwolf '/music/h2\.ogg$' | head -n 1)
  [ -n "$song" ] || { echo "$0: no h2.ogg in solarwolf" >&2; exit 1; }
  pcm16 "$song" -r 44100 -c 2 -b 16 -e signed-integer "$dir/music44k.wav" trim 0 70
fi

if [ ! -s "$dir/voice48k.wav" ] &&
   dpkg-query -W -f='${Status}' alsa-utils 2>/dev/null | grep -q "install ok installed"; then
  mapfile -t voices < <(package_files alsa-utils '/sounds/alsa/[^/]+\.wav$' | grep -v '/Noise\.wav$')
  if [ ${#voices[@]} -gt 0 ]; then
    pcm16 "${voices[@]}" -r 48000 -c 1 -b 16 -e signed-integer "$dir/voice48k.wav"
  fi
fi

for clip in "$dir"/*.wav; do
  printf '%-14s %s Hz, %s ch, %s s\n' "$(basename "$clip")" "$(soxi -r "$clip")" \
    "$(soxi -c "$clip")" "$(soxi -D "$clip")"
done
