#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and uses it as the README's
# install notes tell a stranger to: `cmake --install --prefix`, the two
# variables, the pkg-config lines for the host library and for the codec, and
# find_package(TamselWAVKZT) from CMake; then the installed kzt tool.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DIR=$scratch/prefix

# The README's commands, with DIR as the prefix.
cmake --install "$build" --prefix "$DIR" >/dev/null
export PKG_CONFIG_PATH="$DIR/lib/pkgconfig" LD_LIBRARY_PATH="$DIR/lib"
# shellcheck disable=SC2046
cc -std=c11 -o "$scratch/host_pc" "$source/examples/host_convert.c" \
  $(pkg-config --cflags --libs tamselwavkzt)
# shellcheck disable=SC2046
cc -std=c11 -o "$scratch/codec_pc" "$source/tests/codec/c_api_check.c" \
  $(pkg-config --cflags --libs tamselwavkzt-codec)
cmake -S "$source/tests/api/install_consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$DIR" -DEXAMPLE_DIR="$source/examples" >/dev/null
cmake --build "$scratch/consumer" >/dev/null

# What they built works against the installed files.
"$scratch/codec_pc"
"$scratch/consumer/codec_user"
version=$(sed -n 's/^#define KZT_VERSION_STRING "\(.*\)"$/\1/p' "$DIR/include/tamselwavkzt/kzt_version.h")
[ "$(pkg-config --modversion tamselwavkzt)" = "$version" ]
[ "$(pkg-config --modversion tamselwavkzt-codec)" = "$version" ]
"$DIR/bin/kzt" --version
test -f "$DIR/share/man/man1/kzt.1"
printf 'RIFF\x2e\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0\x34\x12' \
  >"$scratch/one.wav"
"$scratch/consumer/host_convert" encode "$scratch/one.wav" "$scratch/one.kzt"
"$scratch/host_pc" decode "$scratch/one.kzt" "$scratch/one-back.wav"
"$DIR/bin/kzt" info "$scratch/one-back.wav" | grep -q "samples per channel: 1"
# The scripted wave input of the recorder's tests does not ship.
if nm -C "$DIR/lib/libtamselwavkzt.so" | grep -q KZTWaveInUseScript; then
  echo "libtamselwavkzt.so carries the tests' scripted wave input" >&2
  exit 1
fi
echo "install test passed"
