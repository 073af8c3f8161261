# SPDX-License-Identifier: MIT
# Cross build for big-endian 64-bit IBM Z (Debian s390x) with Debian's cross
# compiler; the programs run under qemu-user, so ctest runs the tests as on
# the host.
#   cmake -S . -B build/s390x --toolchain cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KZT_CROSS_TRIPLET s390x-linux-gnu)
set(KZT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
