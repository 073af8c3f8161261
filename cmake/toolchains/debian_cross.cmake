# SPDX-License-Identifier: MIT
# What every Debian cross toolchain here shares, given KZT_CROSS_TRIPLET (the
# GNU triplet of Debian's g++-TRIPLET package) and KZT_CROSS_QEMU (the
# qemu-user program for that machine).
set(CMAKE_C_COMPILER ${KZT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KZT_CROSS_TRIPLET}-g++)

# The target's C and C++ runtime live under /usr/TRIPLET; libraries and
# headers come from there only, programs (cmake, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KZT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the target's multiarch directory, so the host's
# libraries (ALSA, GStreamer, ...) are never taken for the target's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KZT_CROSS_TRIPLET}/pkgconfig)

# qemu-user finds the target's dynamic loader and libraries under -L.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KZT_CROSS_QEMU} -L /usr/${KZT_CROSS_TRIPLET})
