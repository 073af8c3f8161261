#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `kzt` and libtamselwavkzt.so load libsndfile and libasound when first
# needed, never at start: neither is in their dynamic section, and with both
# made unloadable (bound over with an empty file in a mount namespace of our
# own) the commands that need neither still work, while the ones that need
# one fail with one line naming it and exit status 1. The second part is
# skipped (77) where user namespaces are not available.
# Usage: missing_libraries_test.sh KZT LIBTAMSELWAVKZT
set -euo pipefail
kzt=$1
library=$2
for file in "$kzt" "$library"; do
  if readelf -d "$file" | grep -E 'NEEDED.*(libsndfile|libasound)'; then
    echo "$file needs the library above to start" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'RIFF\x2e\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0\x34\x12' \
  >"$scratch/one.wav"
"$kzt" encode -q --effort 0 "$scratch/one.wav" -o "$scratch/one.kzt"
"$kzt" decode -q "$scratch/one.kzt" -o "$scratch/expected.wav"

hidden=()
for name in libsndfile.so.1 libasound.so.2; do
  path=$(PATH=$PATH:/sbin:/usr/sbin ldconfig -p |
    awk -v name="$name" '$1 == name && !found { print $NF; found = 1 }')
  [ -n "$path" ] || { echo "$name is not installed" >&2; exit 1; }
  hidden+=("$(readlink -f "$path")")
done
if ! unshare --user --map-root-user --mount mount --bind /dev/null "${hidden[0]}" 2>/dev/null; then
  echo "no mount namespace of our own here: the run without the libraries is skipped"
  exit 77
fi

export KZT="$kzt" SCRATCH="$scratch"
unshare --user --map-root-user --mount bash -euo pipefail -c '
  for path in "$@"; do mount --bind /dev/null "$path"; done
  cd "$SCRATCH"
  # fails COMMAND... : exit status 1 and a single line naming the library.
  fails() {
    local library=$1; shift
    local status=0
    "$KZT" "$@" 2>err || status=$?
    if [ "$status" -ne 1 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q "^kzt: .*$library" err; then
      echo "kzt $* gave status $status and:" >&2; cat err >&2; exit 1
    fi
  }
  "$KZT" --version >/dev/null
  "$KZT" info one.kzt >/dev/null
  "$KZT" decode -q one.kzt -o decoded.wav
  cmp decoded.wav expected.wav
  fails libsndfile.so.1 info one.wav
  fails libsndfile.so.1 encode -q one.wav -o encoded.kzt
  fails libsndfile.so.1 decode -q one.kzt -o decoded.flac
  fails libasound.so.2 record -q recorded.wav --seconds 1
  for file in encoded.kzt decoded.flac recorded.wav; do
    if [ -e "$file" ]; then echo "a failed command left $file" >&2; exit 1; fi
  done
' missing_libraries "${hidden[@]}"
echo "missing libraries test passed"
