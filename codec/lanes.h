// SPDX-License-Identifier: MIT
// Coders stepped side by side, one per element of a vector (eight, or four
// in the narrower type). A coder's sample step waits for the one before it,
// so a single coder leaves most of the processor idle; independent coders
// (the blocks of a run, the passes of a search) fill it. The GNU vector
// extensions compile these to SSE or AVX2 on x86, NEON on ARM and the vector
// facility on s390x, or to element loops where there is none, and every
// operation is the scalar step's, element by element: the lane results
// equal the scalar coder's bit for bit.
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

// Four lanes, for loops that have only a few independent coders to step:
// half the width costs less where eight lanes would run half empty. The
// helpers below and the steps of lane_coder_inline.h take either type.
using LaneInt4 = int32_t __attribute__((vector_size(16)));
using LaneUint4 = uint32_t __attribute__((vector_size(16)));

template <typename Vector>
struct LaneUnsigned;
template <>
struct LaneUnsigned<LaneInt> {
  using Type = LaneUint;
};
template <>
struct LaneUnsigned<LaneInt4> {
  using Type = LaneUint4;
};
template <typename Vector>
using LaneUintOf = typename LaneUnsigned<Vector>::Type;

template <typename Vector>
constexpr int kLaneCount = static_cast<int>(sizeof(Vector) / sizeof(int32_t));

#define KZT_LANE_INLINE [[gnu::always_inline]] inline

#if defined(__x86_64__) || defined(__i386__)
#define KZT_HAVE_LANES_AVX2 1
#define KZT_LANES_AVX2 [[gnu::target("avx2")]]
inline bool CpuHasAvx2() noexcept { return __builtin_cpu_supports("avx2") != 0; }
#else
#define KZT_HAVE_LANES_AVX2 0
inline bool CpuHasAvx2() noexcept { return false; }
#endif

template <typename Vector = LaneInt>
KZT_LANE_INLINE Vector LaneSplat(int32_t value) noexcept {
  return Vector{} + value;
}

template <typename Vector = LaneInt>
KZT_LANE_INLINE Vector LaneLoad(const int32_t* from) noexcept {
  Vector value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

template <typename Vector>
KZT_LANE_INLINE void LaneStore(int32_t* to, Vector value) noexcept {
  std::memcpy(to, &value, sizeof value);
}

// The 32-bit wrap-around of WrapAdd32 and friends, element by element:
// computed on unsigned elements, where it is defined.
template <typename Vector>
KZT_LANE_INLINE Vector LaneWrapAdd(Vector a, Vector b) noexcept {
  using Uint = LaneUintOf<Vector>;
  return __builtin_convertvector(__builtin_convertvector(a, Uint) + __builtin_convertvector(b, Uint),
                                 Vector);
}

template <typename Vector>
KZT_LANE_INLINE Vector LaneWrapSub(Vector a, Vector b) noexcept {
  using Uint = LaneUintOf<Vector>;
  return __builtin_convertvector(__builtin_convertvector(a, Uint) - __builtin_convertvector(b, Uint),
                                 Vector);
}

template <typename Vector>
KZT_LANE_INLINE Vector LaneWrapMul(Vector a, Vector b) noexcept {
  using Uint = LaneUintOf<Vector>;
  return __builtin_convertvector(__builtin_convertvector(a, Uint) * __builtin_convertvector(b, Uint),
                                 Vector);
}

// Comparisons give -1 (true) or 0 per element.
template <typename Vector>
KZT_LANE_INLINE Vector LaneMin(Vector a, Vector b) noexcept {
  return a < b ? a : b;
}
template <typename Vector>
KZT_LANE_INLINE Vector LaneMax(Vector a, Vector b) noexcept {
  return a > b ? a : b;
}

template <typename Vector>
KZT_LANE_INLINE Vector LaneClamp(Vector value, int32_t low, int32_t high) noexcept {
  return LaneMin(LaneMax(value, LaneSplat<Vector>(low)), LaneSplat<Vector>(high));
}

}  // namespace kzt
