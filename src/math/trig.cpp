// Correctly rounded single-precision sine and cosine.
//
// Method
//   1. |x| < 2^-12: sin x = x(1 - d) with 0 < d < x^2/6 < 2^-26, less than half
//      the relative gap below any float, so sin x rounds to x; likewise
//      cos x = 1 - d with d < x^2/2 < 2^-25 rounds to 1.
//   2. Reduce |x| = j*pi/32 + r, |r| <= pi/64 (plus a hair), in double: a
//      three-constant Cody-Waite step below 2^17, and an exact integer
//      Payne-Hanek product with the bits of 2/pi above. Either way r carries
//      a relative error below 4*2^-53.
//   3. sin(a + r) = sin a + (cos a * sin r + sin a * (cos r - 1)) with
//      a = j*pi/32 from a table of 64 correctly rounded doubles and short
//      series for sin r and cos r - 1. The sum cancels by at most a factor 3
//      (at j = 1, r = -pi/64); the double result y has a relative error below
//      2^-49. cos x is sin(x + pi/2), i.e. the same with j + 16.
//   4. If y is more than 2^8 units in its last place (at least 2^-45 |y|, a
//      bound with a wide margin) away from the midpoint between two floats,
//      the exact value rounds like y. Otherwise (about one argument in 2^20)
//      step 5 decides.
//   5. Redo the reduction and the series in double-double arithmetic (relative
//      error near 2^-100) and round that sum exactly to float. The exact values
//      of float arguments never come that close to a midpoint; the exhaustive
//      check over all 2^32 inputs confirms the result for each of them.
//
// Only integer operations and separately rounded double operations are used
// (the file is compiled without contraction into fused multiply-add), so the
// bits are the same on every target. No library calls, no mutable state.
#include "trig.h"

#include <stdint.h>

namespace sj {
namespace {

inline uint32_t bitsOf(float f) { return __builtin_bit_cast(uint32_t, f); }
inline uint64_t bitsOf(double d) { return __builtin_bit_cast(uint64_t, d); }
inline double doubleFromBits(uint64_t u) { return __builtin_bit_cast(double, u); }

// 2^k for -1022 <= k <= 1023.
inline double pow2(int k) { return doubleFromBits(static_cast<uint64_t>(k + 1023) << 52); }

constexpr uint32_t kTinyBits = 0x39800000u;      // 2^-12
constexpr uint32_t kPiOver4Bits = 0x3f490fdbu;   // float just above pi/4
constexpr uint32_t kCodyWaiteBits = 0x48000000u; // 2^17
constexpr uint32_t kInfBits = 0x7f800000u;

// pi/2 as a double-double.
constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;
constexpr double k32OverPi = 0x1.45f306dc9c883p+3;
// pi/32 = kP1 + kP2 + kP3 (error 2^-127); kP1 and kP2 have at most 32
// significant bits, so k*kP1 and k*kP2 are exact for k < 2^21.
constexpr double kP1 = 0x1.921fb544p-4;
constexpr double kP2 = 0x1.0b4611a6p-38;
constexpr double kP3 = 0x1.3198a2e037073p-73;

// sin(j*pi/32), j = 0..63, correctly rounded.
constexpr double kSinTable[64] = {
    0x0p+0, 0x1.917a6bc29b42cp-4, 0x1.8f8b83c69a60bp-3, 0x1.294062ed59f06p-2,
    0x1.87de2a6aea963p-2, 0x1.e2b5d3806f63bp-2, 0x1.1c73b39ae68c8p-1, 0x1.44cf325091dd6p-1,
    0x1.6a09e667f3bcdp-1, 0x1.8bc806b151741p-1, 0x1.a9b66290ea1a3p-1, 0x1.c38b2f180bdb1p-1,
    0x1.d906bcf328d46p-1, 0x1.e9f4156c62ddap-1, 0x1.f6297cff75cbp-1, 0x1.fd88da3d12526p-1,
    0x1p+0, 0x1.fd88da3d12526p-1, 0x1.f6297cff75cbp-1, 0x1.e9f4156c62ddap-1,
    0x1.d906bcf328d46p-1, 0x1.c38b2f180bdb1p-1, 0x1.a9b66290ea1a3p-1, 0x1.8bc806b151741p-1,
    0x1.6a09e667f3bcdp-1, 0x1.44cf325091dd6p-1, 0x1.1c73b39ae68c8p-1, 0x1.e2b5d3806f63bp-2,
    0x1.87de2a6aea963p-2, 0x1.294062ed59f06p-2, 0x1.8f8b83c69a60bp-3, 0x1.917a6bc29b42cp-4,
    0x0p+0, -0x1.917a6bc29b42cp-4, -0x1.8f8b83c69a60bp-3, -0x1.294062ed59f06p-2,
    -0x1.87de2a6aea963p-2, -0x1.e2b5d3806f63bp-2, -0x1.1c73b39ae68c8p-1, -0x1.44cf325091dd6p-1,
    -0x1.6a09e667f3bcdp-1, -0x1.8bc806b151741p-1, -0x1.a9b66290ea1a3p-1, -0x1.c38b2f180bdb1p-1,
    -0x1.d906bcf328d46p-1, -0x1.e9f4156c62ddap-1, -0x1.f6297cff75cbp-1, -0x1.fd88da3d12526p-1,
    -0x1p+0, -0x1.fd88da3d12526p-1, -0x1.f6297cff75cbp-1, -0x1.e9f4156c62ddap-1,
    -0x1.d906bcf328d46p-1, -0x1.c38b2f180bdb1p-1, -0x1.a9b66290ea1a3p-1, -0x1.8bc806b151741p-1,
    -0x1.6a09e667f3bcdp-1, -0x1.44cf325091dd6p-1, -0x1.1c73b39ae68c8p-1, -0x1.e2b5d3806f63bp-2,
    -0x1.87de2a6aea963p-2, -0x1.294062ed59f06p-2, -0x1.8f8b83c69a60bp-3, -0x1.917a6bc29b42cp-4,
};

// Bits 1..320 of 2/pi after the binary point, most significant first, behind
// one word of zeros so that a 192-bit window may start up to 64 bits before
// the point. The largest float (exponent e = 104 below) reads up to bit 294.
constexpr uint64_t kTwoOverPiBits[6] = {
    0x0000000000000000ULL, 0xa2f9836e4e441529ULL, 0xfc2757d1f534ddc0ULL,
    0xdb6295993c439041ULL, 0xfe5163abdebbc561ULL, 0xb7246e3a424dd2e0ULL,
};

// a * m as a 96-bit number: *hi gets bits 64.., the return value bits 0..63.
inline uint64_t mul64x32(uint64_t a, uint32_t m, uint64_t* hi) {
  uint64_t lo = (a & 0xffffffffu) * m;  // < 2^56
  uint64_t mid = (a >> 32) * m;         // < 2^56
  uint64_t sum = lo + (mid << 32);
  *hi = (mid >> 32) + (sum < lo ? 1u : 0u);
  return sum;
}

// |x| * 2/pi = 4n + j/2^S + f exactly up to 2^-125, 0 <= j < 2^(S+2),
// |f| <= 2^-(S+1), for a finite float with |x| >= 2^-39. f = (hi*2^64 + lo) *
// 2^-126 with hi signed.
struct Fixed {
  int j;
  int64_t hi;
  uint64_t lo;
};

template <int S>
Fixed payneHanek(uint32_t absBits) {
  const uint32_t m = (absBits & 0x7fffffu) | 0x800000u;
  const int e = static_cast<int>(absBits >> 23) - 150;  // |x| = m * 2^e
  // Bit i of 2/pi (weight 2^-i) sits at position 63 + i of the table. Bits with
  // i <= e - 2 only add multiples of 4 and are skipped, so the window starts
  // at i = e - 1. Then m * window = |x| * 2/pi * 2^190 and the bits from 2^1
  // down to 2^-126 of |x| * 2/pi are bits 64..191 of that product.
  const int start = 62 + e;
  const int w = start >> 6;
  const int sh = start & 63;
  const uint64_t* t = kTwoOverPiBits + w;
  const uint64_t w0 = (t[0] << sh) | ((t[1] >> 1) >> (63 - sh));
  const uint64_t w1 = (t[1] << sh) | ((t[2] >> 1) >> (63 - sh));
  const uint64_t w2 = (t[2] << sh) | ((t[3] >> 1) >> (63 - sh));

  uint64_t p2hi, p1hi, p0hi;
  mul64x32(w2, m, &p2hi);
  const uint64_t p1lo = mul64x32(w1, m, &p1hi);
  const uint64_t p0lo = mul64x32(w0, m, &p0hi);
  // Fixed point with 2 integer bits and 126 fraction bits, modulo 4.
  const uint64_t lo = p1lo + p2hi;
  uint64_t hi = p0lo + p1hi + (lo < p1lo ? 1u : 0u);

  // Round to the nearest step: j = top S + 2 bits of (value + 2^-(S+1)), the
  // rest minus 2^-(S+1) is the signed fraction.
  hi += 1ULL << (61 - S);
  Fixed out;
  out.j = static_cast<int>(hi >> (62 - S));
  out.hi = static_cast<int64_t>((hi & ((1ULL << (62 - S)) - 1)) - (1ULL << (61 - S)));
  out.lo = lo;
  return out;
}

// The fraction in double, relative error below 2^-52: hi converts exactly
// below 2^53 and within 2^-53 above, (lo >> 11) exactly, the sum rounds once
// (when hi = -1 the two nearly cancel, exactly), and the dropped low bits of
// lo weigh 2^-115, negligible next to |f| > 2^-40.
inline double fractionDouble(const Fixed& f) {
  return static_cast<double>(f.hi) * 0x1p-62 + static_cast<double>(static_cast<int64_t>(f.lo >> 11)) * 0x1p-115;
}

// The fraction as a double-double, to about 2^-105 relative.
struct DD {
  double hi, lo;
};

DD fractionDD(const Fixed& f) {
  uint64_t hi = static_cast<uint64_t>(f.hi);
  uint64_t lo = f.lo;
  // Magnitude of the signed 128-bit value.
  const bool negative = f.hi < 0;
  if (negative) {
    lo = ~lo + 1;
    hi = ~hi + (lo == 0 ? 1u : 0u);
  }
  int lz;
  if (hi != 0) {
    lz = __builtin_clzll(hi);
  } else if (lo != 0) {
    lz = 64 + __builtin_clzll(lo);
  } else {
    return {0.0, 0.0};
  }
  if (lz >= 64) {
    hi = lo << (lz - 64);
    lo = 0;
  } else if (lz > 0) {
    hi = (hi << lz) | (lo >> (64 - lz));
    lo <<= lz;
  }
  // Leading 53 bits and the next 53; the sum is normalised by the caller.
  const double a = static_cast<double>(static_cast<int64_t>(hi >> 11)) * pow2(-51 - lz);
  const double b = static_cast<double>(static_cast<int64_t>(((hi & 0x7ffu) << 42) | (lo >> 22))) * pow2(-104 - lz);
  return negative ? DD{-a, -b} : DD{a, b};
}

// ---- fast path: double ----

// |x| = (j + 64n)*pi/32 + r.
struct Reduced {
  double r;
  int j;
};

inline Reduced reduceFast(uint32_t absBits, float ax) {
  Reduced out;
  if (absBits < kCodyWaiteBits) {
    const double x = static_cast<double>(ax);
    // Round x*32/pi to an integer by adding and removing 1.5*2^52; k < 2^21.
    // For k = 0 the steps below leave r = x exactly.
    const double k = (x * k32OverPi + 0x1.8p52) - 0x1.8p52;
    // x - k*kP1 is exact: both are multiples of 2^-36 (x >= pi/64 when k > 0)
    // and the difference is below 2^-4.
    out.r = ((x - k * kP1) - k * kP2) - k * kP3;
    out.j = static_cast<int>(static_cast<int64_t>(k) & 63);
  } else {
    const Fixed f = payneHanek<4>(absBits);
    const double frac = fractionDouble(f);
    out.r = frac * kPiOver2Hi + frac * kPiOver2Lo;
    out.j = f.j;
  }
  return out;
}

// Taylor coefficients. For |r| <= pi/64 the dropped terms are below 2^-68
// relative.
constexpr double kS3 = -1.0 / 6.0;
constexpr double kS5 = 1.0 / 120.0;
constexpr double kS7 = -1.0 / 5040.0;
constexpr double kS9 = 1.0 / 362880.0;
constexpr double kC4 = 1.0 / 24.0;
constexpr double kC6 = -1.0 / 720.0;
constexpr double kC8 = 1.0 / 40320.0;

// sin(j*pi/32 + r).
inline double evalFast(double r, int j) {
  const double z = r * r;
  const double z2 = z * z;
  const double sp = (kS3 + z * kS5) + z2 * (kS7 + z * kS9);
  const double cp = kC4 + z * (kC6 + z * kC8);
  const double sinr = r + (r * z) * sp;
  const double cosm1 = z2 * cp - 0.5 * z;
  const double sa = kSinTable[j & 63];
  const double ca = kSinTable[(j + 16) & 63];
  return sa + (ca * sinr + sa * cosm1);
}

// True when every value within the error bound of y rounds to the same float,
// which is then stored in *out. |y| lies in [2^-31, 1 + 2^-50], inside the normal
// float range, so float rounding looks at the low 29 of the 52 fraction bits of
// y; a midpoint between floats has the pattern 0x10000000 there. A relative
// error of 2^-46 is at most 2^7 units of the last place of y; a window of
// +-2^8 units around the midpoint (a relative margin above 2^-45) sends the
// argument to the slow path. Crossing a power of two cannot hide a midpoint:
// the nearest one lies 2^-25 away in relative terms.
inline bool roundsSafely(double y, float* out) {
  constexpr uint64_t kWindow = 1u << 8;
  const uint64_t low = (bitsOf(y) - 0x10000000u + kWindow) & 0x1fffffffu;
  *out = static_cast<float>(y);
  return low > 2 * kWindow;
}

// ---- slow path: double-double ----

inline DD fastTwoSum(double a, double b) {  // needs |a| >= |b| or a == 0
  const double s = a + b;
  return {s, b - (s - a)};
}

inline DD twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

inline void split(double a, double* h, double* l) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  *h = c - (c - a);
  *l = a - *h;
}

inline DD twoProd(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  split(a, &ah, &al);
  split(b, &bh, &bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD mul(DD x, DD y) {
  DD p = twoProd(x.hi, y.hi);
  p.lo += x.hi * y.lo + x.lo * y.hi;
  return fastTwoSum(p.hi, p.lo);
}

inline DD add(DD x, DD y) {
  DD s = twoSum(x.hi, y.hi);
  const DD t = twoSum(x.lo, y.lo);
  s.lo += t.hi;
  s = fastTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return fastTwoSum(s.hi, s.lo);
}

inline DD div(DD x, double d) {
  const double q1 = x.hi / d;
  const DD p = twoProd(q1, d);
  const double rem = ((x.hi - p.hi) - p.lo) + x.lo;
  return fastTwoSum(q1, rem / d);
}

// 1 - z*t/d
inline DD oneMinus(DD z, DD t, double d) {
  const DD u = div(mul(z, t), d);
  return add({1.0, 0.0}, {-u.hi, -u.lo});
}

// sin r = r(1 - z/(2*3)(1 - z/(4*5)(1 - ...))), z = r^2, through the r^27 term.
DD sinDD(DD r) {
  const DD z = mul(r, r);
  DD t = {1.0, 0.0};
  for (int k = 13; k >= 1; --k) t = oneMinus(z, t, static_cast<double>((2 * k) * (2 * k + 1)));
  return mul(r, t);
}

// cos r = 1 - z/(1*2)(1 - z/(3*4)(1 - ...)), through the r^28 term.
DD cosDD(DD r) {
  const DD z = mul(r, r);
  DD t = {1.0, 0.0};
  for (int k = 14; k >= 1; --k) t = oneMinus(z, t, static_cast<double>((2 * k - 1) * (2 * k)));
  return t;
}

// Rounds hi + lo (|lo| <= half an ulp of hi, |hi| a normal float magnitude)
// to the nearest float. Converting hi alone is right unless hi is exactly
// halfway between two floats; then lo says which way the sum lies.
inline float roundToFloat(DD v) {
  uint64_t b = bitsOf(v.hi);
  if ((b & 0x1fffffffu) == 0x10000000u && v.lo != 0.0) {
    if ((v.lo > 0.0) == (v.hi > 0.0)) {
      b += 1;
    } else {
      b -= 1;
    }
  }
  return static_cast<float>(doubleFromBits(b));
}

// sin(x) or cos(x) from the double-double path, for 2^-12 <= |x| < infinity.
float slowEval(uint32_t bits, bool wantCos) {
  const uint32_t absBits = bits & 0x7fffffffu;
  DD r;
  int q;
  if (absBits < kPiOver4Bits) {
    r = {static_cast<double>(__builtin_bit_cast(float, absBits)), 0.0};
    q = 0;
  } else {
    const Fixed f = payneHanek<0>(absBits);
    const DD frac = fractionDD(f);
    r = mul(fastTwoSum(frac.hi, frac.lo), {kPiOver2Hi, kPiOver2Lo});
    q = f.j;
  }
  // sin: q = 0 sin r, 1 cos r, 2 -sin r, 3 -cos r.
  // cos: q = 0 cos r, 1 -sin r, 2 -cos r, 3 sin r.
  const int phase = wantCos ? q + 1 : q;
  DD v = (phase & 1) ? cosDD(r) : sinDD(r);
  bool negate = (phase & 2) != 0;
  if (!wantCos && (bits >> 31) != 0) negate = !negate;
  if (negate) v = {-v.hi, -v.lo};
  return roundToFloat(v);
}

}  // namespace

float sine(float x) {
  const uint32_t bits = bitsOf(x);
  const uint32_t absBits = bits & 0x7fffffffu;
  if (absBits < kTinyBits) return x;       // also +-0 and subnormals
  if (absBits >= kInfBits) return x - x;   // NaN for NaN and +-infinity
  const Reduced red = reduceFast(absBits, __builtin_bit_cast(float, absBits));
  const double y = evalFast(red.r, red.j);
  float out;
  if (roundsSafely(doubleFromBits(bitsOf(y) ^ (static_cast<uint64_t>(bits >> 31) << 63)), &out)) return out;
  return slowEval(bits, false);
}

float cosine(float x) {
  const uint32_t bits = bitsOf(x);
  const uint32_t absBits = bits & 0x7fffffffu;
  if (absBits < kTinyBits) return 1.0f;
  if (absBits >= kInfBits) return x - x;
  const Reduced red = reduceFast(absBits, __builtin_bit_cast(float, absBits));
  float out;
  if (roundsSafely(evalFast(red.r, red.j + 16), &out)) return out;
  return slowEval(bits, true);
}

void sineCosine(float x, float* s, float* c) {
  const uint32_t bits = bitsOf(x);
  const uint32_t absBits = bits & 0x7fffffffu;
  if (absBits < kTinyBits) {
    *s = x;
    *c = 1.0f;
    return;
  }
  if (absBits >= kInfBits) {
    *s = x - x;
    *c = *s;
    return;
  }
  const Reduced red = reduceFast(absBits, __builtin_bit_cast(float, absBits));
  const double ys = evalFast(red.r, red.j);
  if (!roundsSafely(doubleFromBits(bitsOf(ys) ^ (static_cast<uint64_t>(bits >> 31) << 63)), s)) {
    *s = slowEval(bits, false);
  }
  if (!roundsSafely(evalFast(red.r, red.j + 16), c)) *c = slowEval(bits, true);
}

}  // namespace sj
