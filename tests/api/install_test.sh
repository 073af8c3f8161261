#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a stranger would:
# find_package(TamselWAVKZT) from CMake, pkg-config from a C compiler, and
# the installed kzt tool. Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name libtamselwavkzt.so -printf '%h\n')
export LD_LIBRARY_PATH=$libdir

cmake -S "$source/tests/api/install_consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_DIR="$source/examples" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/codec_user"

PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
cc -o "$scratch/host_pc" "$source/examples/host_convert.c" $(pkg-config --cflags --libs tamselwavkzt)

"$prefix/bin/kzt" --version
test -f "$prefix/share/man/man1/kzt.1"
printf 'RIFF\x2e\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0\x34\x12' \
  >"$scratch/one.wav"
"$scratch/consumer/host_convert" encode "$scratch/one.wav" "$scratch/one.kzt"
"$scratch/host_pc" decode "$scratch/one.kzt" "$scratch/one-back.wav"
"$prefix/bin/kzt" info "$scratch/one-back.wav" | grep -q "samples per channel: 1"
echo "install test passed"
