// SPDX-License-Identifier: MIT
// Eight coders stepped side by side, one per element of a vector. A coder's
// sample step waits for the one before it, so a single coder leaves most of
// the processor idle; independent coders (the blocks of a run, the passes of
// a search) fill it. The GNU vector extensions compile these to SSE or AVX2
// on x86, NEON on ARM and the vector facility on s390x, or to element loops
// where there is none, and every operation is the scalar step's, element by
// element: the lane results equal the scalar coder's bit for bit.
//
// Loops over lanes are templates instantiated twice on x86-64: once for the
// baseline instruction set and once under KZT_LANES_AVX2, chosen at run time
// with CpuHasAvx2(). The lane types never cross a call that is not inlined,
// so the ABI note that GCC and clang give for 32-byte vectors does not apply
// (the codec builds with -Wno-psabi).
#pragma once

#include <cstdint>
#include <cstring>

namespace kzt {

constexpr int kLanes = 8;

using LaneInt = int32_t __attribute__((vector_size(4 * kLanes)));
using LaneUint = uint32_t __attribute__((vector_size(4 * kLanes)));

#define KZT_LANE_INLINE [[gnu::always_inline]] inline

#if defined(__x86_64__) || defined(__i386__)
#define KZT_HAVE_LANES_AVX2 1
#define KZT_LANES_AVX2 [[gnu::target("avx2")]]
inline bool CpuHasAvx2() noexcept { return __builtin_cpu_supports("avx2") != 0; }
#else
#define KZT_HAVE_LANES_AVX2 0
inline bool CpuHasAvx2() noexcept { return false; }
#endif

KZT_LANE_INLINE LaneInt LaneSplat(int32_t value) noexcept {
  return LaneInt{} + value;
}

KZT_LANE_INLINE LaneInt LaneLoad(const int32_t* from) noexcept {
  LaneInt value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

KZT_LANE_INLINE void LaneStore(int32_t* to, LaneInt value) noexcept {
  std::memcpy(to, &value, sizeof value);
}

// The 32-bit wrap-around of WrapAdd32 and friends, element by element:
// computed on unsigned elements, where it is defined.
KZT_LANE_INLINE LaneInt LaneWrapAdd(LaneInt a, LaneInt b) noexcept {
  return __builtin_convertvector(__builtin_convertvector(a, LaneUint) +
                                     __builtin_convertvector(b, LaneUint),
                                 LaneInt);
}

KZT_LANE_INLINE LaneInt LaneWrapSub(LaneInt a, LaneInt b) noexcept {
  return __builtin_convertvector(__builtin_convertvector(a, LaneUint) -
                                     __builtin_convertvector(b, LaneUint),
                                 LaneInt);
}

KZT_LANE_INLINE LaneInt LaneWrapMul(LaneInt a, LaneInt b) noexcept {
  return __builtin_convertvector(__builtin_convertvector(a, LaneUint) *
                                     __builtin_convertvector(b, LaneUint),
                                 LaneInt);
}

// Comparisons give -1 (true) or 0 per element.
KZT_LANE_INLINE LaneInt LaneMin(LaneInt a, LaneInt b) noexcept { return a < b ? a : b; }
KZT_LANE_INLINE LaneInt LaneMax(LaneInt a, LaneInt b) noexcept { return a > b ? a : b; }

KZT_LANE_INLINE LaneInt LaneClamp(LaneInt value, int32_t low, int32_t high) noexcept {
  return LaneMin(LaneMax(value, LaneSplat(low)), LaneSplat(high));
}

}  // namespace kzt
