// scenejobs math: four float lanes and their masks, one source for every target.
//
// The vector backend uses the compilers' vector extensions: the same code becomes NEON on
// aarch64 (both Arm artefacts) and SSE2 on x86_64, and VEX-encoded SSE where the x86_64 AVX2
// forms (math/processor.h) inline it. The minNum and maxNum forms, the square root and the
// all-lane and any-lane tests name a target instruction, and on Arm also the pair sums, the
// NaN test and the interleaving store; everything else is plain vector arithmetic. The scalar
// backend has the same API over plain arrays and plain float operations; SJ_SIMD_SCALAR=1
// selects it for the whole build. Every lane operation is the IEEE single-precision operation
// of the scalar code, rounded on its own, so the two backends give the same bits.
#pragma once
#include <stdint.h>

#include "math/build_config.h"
#include "math/vector.h"

#if !SJ_SIMD_SCALAR && defined(__aarch64__)
#include <arm_neon.h>  // the NEON operations named below
#endif

namespace sj {

// minNum(a, b) and maxNum(a, b) where the operands allow a shorter form (one instruction on
// Arm): neither may be a signalling NaN, and b may not be a NaN at all (a running bound that
// starts finite, a constant, or a value that a comparison has shown to be a number). Then the
// result equals sj::minNum / sj::maxNum bit for bit. a < b ? a : b already passes over a NaN
// a; equal operands differ only in the sign of a zero, and minNum takes -0 (the sign bits
// or-ed), maxNum +0 (and-ed).
inline float minNumWithNumber(float a, float b) {
  float m = a < b ? a : b;
  if (a == b) m = floatFromBits(bitsOf(a) | bitsOf(b));
  return m;
}

inline float maxNumWithNumber(float a, float b) {
  float m = a > b ? a : b;
  if (a == b) m = floatFromBits(bitsOf(a) & bitsOf(b));
  return m;
}

// The same where, in addition, neither operand is -0: then equal operands have equal bits, and
// the comparison alone gives the result.
inline float minNumNoMinusZero(float a, float b) { return a < b ? a : b; }
inline float maxNumNoMinusZero(float a, float b) { return a > b ? a : b; }

namespace simd {

#if !SJ_SIMD_SCALAR

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Mask4 __attribute__((vector_size(16)));  // all ones or all zeros per lane

inline Float4 lanes(float a, float b, float c, float d) { return Float4{a, b, c, d}; }
inline Float4 broadcast(float x) { return Float4{x, x, x, x}; }
inline Mask4 intLanes(int32_t a, int32_t b, int32_t c, int32_t d) { return Mask4{a, b, c, d}; }
inline Mask4 broadcastInt(int32_t x) { return Mask4{x, x, x, x}; }
inline Float4 asFloats(Mask4 bits) { return reinterpret_cast<Float4>(bits); }  // GCC/Clang vector cast: the same bits
inline Mask4 asBits(Float4 x) { return reinterpret_cast<Mask4>(x); }

inline Float4 select(Mask4 m, Float4 ifSet, Float4 ifClear) {
  return asFloats((m & asBits(ifSet)) | (~m & asBits(ifClear)));
}

// Lane j of the result is lane index j of the concatenation (a, b).
template <int i0, int i1, int i2, int i3>
inline Float4 shuffle(Float4 a, Float4 b) {
  return __builtin_shufflevector(a, b, i0, i1, i2, i3);
}

#if defined(__aarch64__)

inline Float4 minNumWithNumber(Float4 a, Float4 b) { return vminnmq_f32(a, b); }
inline Float4 maxNumWithNumber(Float4 a, Float4 b) { return vmaxnmq_f32(a, b); }
inline Float4 minNumNoMinusZero(Float4 a, Float4 b) { return vminnmq_f32(a, b); }
inline Float4 maxNumNoMinusZero(Float4 a, Float4 b) { return vmaxnmq_f32(a, b); }
inline Float4 squareRoot(Float4 x) { return vsqrtq_f32(x); }
inline bool anyLane(Mask4 m) { return vmaxvq_u32(reinterpret_cast<uint32x4_t>(m)) != 0; }
inline bool allLanes(Mask4 m) { return vminvq_u32(reinterpret_cast<uint32x4_t>(m)) != 0; }

#elif defined(__SSE2__)

// minps(a, b) is a < b ? a : b and maxps(a, b) is a > b ? a : b, so a NaN a yields b; equal
// operands then take the sign rule of the scalar form.
inline Float4 minNumWithNumber(Float4 a, Float4 b) {
  return asFloats(asBits(__builtin_ia32_minps(a, b)) | (asBits(a) & (a == b)));
}
inline Float4 maxNumWithNumber(Float4 a, Float4 b) {
  const Mask4 clearedSigns = (a == b) & ~asBits(a);
  return asFloats(asBits(__builtin_ia32_maxps(a, b)) & ~clearedSigns);
}
inline Float4 minNumNoMinusZero(Float4 a, Float4 b) { return __builtin_ia32_minps(a, b); }
inline Float4 maxNumNoMinusZero(Float4 a, Float4 b) { return __builtin_ia32_maxps(a, b); }
inline Float4 squareRoot(Float4 x) { return __builtin_ia32_sqrtps(x); }
inline bool anyLane(Mask4 m) { return __builtin_ia32_movmskps(asFloats(m)) != 0; }
inline bool allLanes(Mask4 m) { return __builtin_ia32_movmskps(asFloats(m)) == 0xF; }

#else

inline Float4 minNumWithNumber(Float4 a, Float4 b) {
  return asFloats(asBits(select(a < b, a, b)) | (asBits(a) & (a == b)));
}
inline Float4 maxNumWithNumber(Float4 a, Float4 b) {
  const Mask4 clearedSigns = (a == b) & ~asBits(a);
  return asFloats(asBits(select(a > b, a, b)) & ~clearedSigns);
}
inline Float4 minNumNoMinusZero(Float4 a, Float4 b) { return select(a < b, a, b); }
inline Float4 maxNumNoMinusZero(Float4 a, Float4 b) { return select(a > b, a, b); }
inline Float4 squareRoot(Float4 x) {
  return Float4{__builtin_sqrtf(x[0]), __builtin_sqrtf(x[1]), __builtin_sqrtf(x[2]), __builtin_sqrtf(x[3])};
}
inline bool anyLane(Mask4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
inline bool allLanes(Mask4 m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }

#endif

#else  // SJ_SIMD_SCALAR

struct Mask4 {
  int32_t v[4];
  int32_t operator[](int j) const { return v[j]; }
};

struct Float4 {
  float v[4];
  float operator[](int j) const { return v[j]; }
  float& operator[](int j) { return v[j]; }
};

inline Float4 lanes(float a, float b, float c, float d) { return Float4{{a, b, c, d}}; }
inline Float4 broadcast(float x) { return Float4{{x, x, x, x}}; }
inline Mask4 intLanes(int32_t a, int32_t b, int32_t c, int32_t d) { return Mask4{{a, b, c, d}}; }
inline Mask4 broadcastInt(int32_t x) { return Mask4{{x, x, x, x}}; }

template <typename Op>
inline Float4 eachLane(Float4 a, Float4 b, Op op) {
  return Float4{{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}

template <typename Op>
inline Mask4 compareLanes(Float4 a, Float4 b, Op op) {
  Mask4 m;
  for (int j = 0; j < 4; ++j) m.v[j] = op(a.v[j], b.v[j]) ? -1 : 0;
  return m;
}

inline Float4 operator+(Float4 a, Float4 b) { return eachLane(a, b, [](float x, float y) { return x + y; }); }
inline Float4 operator-(Float4 a, Float4 b) { return eachLane(a, b, [](float x, float y) { return x - y; }); }
inline Float4 operator*(Float4 a, Float4 b) { return eachLane(a, b, [](float x, float y) { return x * y; }); }
inline Float4 operator/(Float4 a, Float4 b) { return eachLane(a, b, [](float x, float y) { return x / y; }); }
inline Float4 operator-(Float4 a) { return Float4{{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
inline Mask4 operator<(Float4 a, Float4 b) { return compareLanes(a, b, [](float x, float y) { return x < y; }); }
inline Mask4 operator>(Float4 a, Float4 b) { return compareLanes(a, b, [](float x, float y) { return x > y; }); }
inline Mask4 operator==(Float4 a, Float4 b) { return compareLanes(a, b, [](float x, float y) { return x == y; }); }
inline Mask4 operator&(Mask4 a, Mask4 b) { return Mask4{{a.v[0] & b.v[0], a.v[1] & b.v[1], a.v[2] & b.v[2], a.v[3] & b.v[3]}}; }
inline Mask4 operator==(Mask4 a, Mask4 b) {
  return Mask4{{-(a.v[0] == b.v[0]), -(a.v[1] == b.v[1]), -(a.v[2] == b.v[2]), -(a.v[3] == b.v[3])}};
}

inline Float4 select(Mask4 m, Float4 ifSet, Float4 ifClear) {
  Float4 r;
  for (int j = 0; j < 4; ++j) r.v[j] = m.v[j] ? ifSet.v[j] : ifClear.v[j];
  return r;
}

inline bool anyLane(Mask4 m) { return (m.v[0] | m.v[1] | m.v[2] | m.v[3]) != 0; }
inline bool allLanes(Mask4 m) { return (m.v[0] & m.v[1] & m.v[2] & m.v[3]) != 0; }

template <int i0, int i1, int i2, int i3>
inline Float4 shuffle(Float4 a, Float4 b) {
  const float all[8] = {a.v[0], a.v[1], a.v[2], a.v[3], b.v[0], b.v[1], b.v[2], b.v[3]};
  return Float4{{all[i0], all[i1], all[i2], all[i3]}};
}

inline Float4 minNumWithNumber(Float4 a, Float4 b) { return eachLane(a, b, sj::minNumWithNumber); }
inline Float4 maxNumWithNumber(Float4 a, Float4 b) { return eachLane(a, b, sj::maxNumWithNumber); }
inline Float4 minNumNoMinusZero(Float4 a, Float4 b) { return eachLane(a, b, sj::minNumNoMinusZero); }
inline Float4 maxNumNoMinusZero(Float4 a, Float4 b) { return eachLane(a, b, sj::maxNumNoMinusZero); }
inline Float4 squareRoot(Float4 x) {
  return Float4{{__builtin_sqrtf(x.v[0]), __builtin_sqrtf(x.v[1]), __builtin_sqrtf(x.v[2]), __builtin_sqrtf(x.v[3])}};
}

#endif  // SJ_SIMD_SCALAR

// Lane 0: a0 + a1, lane 1: a2 + a3 (lanes 2 and 3 the same again), each sum rounded on its own.
inline Float4 pairSums(Float4 a) {
#if !SJ_SIMD_SCALAR && defined(__aarch64__)
  return vpaddq_f32(a, a);
#else
  return shuffle<0, 2, 0, 2>(a, a) + shuffle<1, 3, 1, 3>(a, a);
#endif
}

// Whether a lane holds a NaN. On Arm the largest lane is taken, a NaN when any lane is one.
inline bool anyNaN(Float4 a) {
#if !SJ_SIMD_SCALAR && defined(__aarch64__)
  const float largest = vmaxvq_f32(a);
  return largest != largest;
#else
  return !allLanes(a == a);
#endif
}

// Sixteen bytes at p, any alignment, into four lanes, and back.
inline Float4 load(const void* p) {
  Float4 x;
  __builtin_memcpy(&x, p, sizeof x);
  return x;
}

inline void store(void* p, Float4 x) { __builtin_memcpy(p, &x, sizeof x); }

// Rows a, b, c, d become columns: afterwards a holds the old lanes 0, b lanes 1, and so on.
inline void transpose(Float4& a, Float4& b, Float4& c, Float4& d) {
  const Float4 ab0 = shuffle<0, 4, 1, 5>(a, b);
  const Float4 ab1 = shuffle<2, 6, 3, 7>(a, b);
  const Float4 cd0 = shuffle<0, 4, 1, 5>(c, d);
  const Float4 cd1 = shuffle<2, 6, 3, 7>(c, d);
  a = shuffle<0, 1, 4, 5>(ab0, cd0);
  b = shuffle<2, 3, 6, 7>(ab0, cd0);
  c = shuffle<0, 1, 4, 5>(ab1, cd1);
  d = shuffle<2, 3, 6, 7>(ab1, cd1);
}

// The pairs (x[j], y[j]) for j = 0 to 3, eight floats at p.
inline void storePairs(void* p, Float4 x, Float4 y) {
#if !SJ_SIMD_SCALAR && defined(__aarch64__)
  // One interleaving store, which takes any address.
  const float32x4x2_t pairs = {{x, y}};
  vst2q_f32(static_cast<float*>(p), pairs);
#else
  char* bytes = static_cast<char*>(p);
  store(bytes, shuffle<0, 4, 1, 5>(x, y));
  store(bytes + 16, shuffle<2, 6, 3, 7>(x, y));
#endif
}

}  // namespace simd

// x in every lane of T, float or simd::Float4: for arithmetic written once over the lane type.
template <typename T>
T everyLane(float x);
template <>
inline float everyLane<float>(float x) {
  return x;
}
template <>
inline simd::Float4 everyLane<simd::Float4>(float x) {
  return simd::broadcast(x);
}

}  // namespace sj
