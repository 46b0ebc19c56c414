// scenejobs math: packed single-precision vector, quaternion and matrix types.
#pragma once
#include <stdint.h>

namespace sj {

struct Vec2 { float x, y; };
struct Vec3 { float x, y, z; };
struct Vec4 { float x, y, z, w; };
// Rotation part x, y, z; scalar part w.
struct Quat { float x, y, z, w; };
// Column-major: a point p maps to c0*p.x + c1*p.y + c2*p.z + c3.
struct Mat4 { Vec4 c0, c1, c2, c3; };

static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16, "packed vectors");
static_assert(sizeof(Quat) == 16 && sizeof(Mat4) == 64, "packed quaternion and matrix");

// Centre x, y, z and radius of a bounding sphere.
struct SphereRecord { float x, y, z, radius; };
static_assert(sizeof(SphereRecord) == 16, "sphere record size");

constexpr uint32_t bitsOf(float f) { return __builtin_bit_cast(uint32_t, f); }
constexpr uint64_t bitsOf(double d) { return __builtin_bit_cast(uint64_t, d); }
constexpr float floatFromBits(uint32_t u) { return __builtin_bit_cast(float, u); }

inline bool isNaN(float f) { return (bitsOf(f) & 0x7FFFFFFFu) > 0x7F800000u; }

// minNum: a single NaN operand, quiet or signalling, yields the other operand (no NaN is made
// from a signalling one), two NaNs yield b, and -0 < +0. The first line is already right for distinct numbers and for a NaN b (the
// comparison is false, so a is kept); equal operands and a NaN a, both rare, are mended after
// it, so that distinct numbers, the common case, cost one comparison.
inline float minNum(float a, float b) {
  float m = b < a ? b : a;
  if (a == b) m = floatFromBits(bitsOf(a) | bitsOf(b));  // equal: only zeros' signs can differ
  if (isNaN(a)) m = b;
  return m;
}

// maxNum: a single NaN operand, quiet or signalling, yields the other operand, two NaNs yield
// b, and +0 > -0; the same order of tests as minNum.
inline float maxNum(float a, float b) {
  float m = b > a ? b : a;
  if (a == b) m = floatFromBits(bitsOf(a) & bitsOf(b));
  if (isNaN(a)) m = b;
  return m;
}

// v, as a value the compiler cannot know: an operation on it then runs as the instruction does.
// Where GCC can prove a factor is 1 it folds x * 1 to x, which drops the quieting of a
// signalling NaN that the multiply performs.
inline float opaque(float v) {
#if defined(__x86_64__)
  __asm__("" : "+x"(v));
#elif defined(__aarch64__)
  __asm__("" : "+w"(v));
#endif
  return v;
}

// Correctly rounded square root; a single instruction with math errno off.
inline float squareRoot(float x) { return __builtin_sqrtf(x); }

constexpr float largestFloat = 3.4028235e38f;  // bits 0x7F7FFFFF

}  // namespace sj
