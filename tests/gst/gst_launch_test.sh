#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The plugin through gst-inspect-1.0 and gst-launch-1.0 as a user runs them:
# every kztenc property listed with its range, a recording pipeline, the
# decodebin pipeline against `kzt decode`, and playbin to the end.
#   gst_launch_test.sh KZT_TOOL WORK_DIR
set -euo pipefail
kzt=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# GStreamer's programs are not instrumented: in a sanitizer build they get
# the runtime preloaded (KZT_GST_PRELOAD); the kzt tool carries its own.
gst() { LD_PRELOAD="${KZT_GST_PRELOAD:-}" "$@"; }

inspect=$(gst gst-inspect-1.0 kztenc)
for line in "bits *:" "Range: 2 - 4 Default: 2" "max-block-size *:" "Range: 18 - 65535 Default: 256" \
            "trials *:" "Range: 0 - 255 Default: 1" "mid-side *:" "effort *:" "Range: 0 - 5 Default: 2"; do
  grep -q -- "$line" <<<"$inspect" || fail "gst-inspect-1.0 kztenc lists no '$line'"
done
grep -q "audio/x-kzt" <<<"$(gst gst-inspect-1.0 kztdec)" || fail "kztdec takes no audio/x-kzt"

gst gst-launch-1.0 -q audiotestsrc num-buffers=30 wave=ticks ! \
  audio/x-raw,format=S16LE,rate=11025,channels=2 ! kztenc bits=3 mid-side=true ! \
  filesink location=rec.kzt
"$kzt" decode -q rec.kzt -o reference.wav
# kzt decode writes a plain 44-byte WAV header; the raw pipeline writes none.
gst gst-launch-1.0 -q filesrc location=rec.kzt ! decodebin ! audioconvert ! \
  audio/x-raw,format=S16LE ! filesink location=gst.raw
tail -c +45 reference.wav | cmp - gst.raw || fail "decodebin and kzt decode differ"
[ "$(stat -c %s gst.raw)" -eq $((30 * 1024 * 4)) ] || fail "decodebin gave $(stat -c %s gst.raw) bytes"

gst gst-launch-1.0 -q playbin "uri=file://$work/rec.kzt" "audio-sink=fakesink sync=false" \
  || fail "playbin did not play rec.kzt"
