# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (Debian armhf) with Debian's cross compiler; the
# programs run under qemu-user, so ctest runs the tests as on the host.
#   cmake -S . -B build/armhf --toolchain cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KZT_CROSS_TRIPLET arm-linux-gnueabihf)
set(KZT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
