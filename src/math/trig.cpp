// Correctly rounded single-precision sine and cosine.
//
// Method
//   1. |x| < 2^-12: sin x = x(1 - d) with 0 < d < x^2/6 < 2^-26, less than half
//      the relative gap below any float, so sin x rounds to x; likewise
//      cos x = 1 - d with d < x^2/2 < 2^-25 rounds to 1.
//   2. Reduce |x| = k*pi/2 + r, |r| <= pi/4 (plus a hair), in double: a
//      three-constant Cody-Waite step below 2^17, and an exact
//      integer Payne-Hanek product with the bits of 2/pi above. Either way r
//      carries a relative error below 3*2^-53.
//   3. Evaluate the sine or cosine series of r in double. Truncation and
//      rounding add less than 2^-51 relative, so the double result y has a
//      relative error below 2^-50.
//   4. Round y - e and y + e to float, e = |y|*2^-46 (a bound with a wide margin).
//      Rounding is monotone, so when both give the same float the exact value
//      rounds to it too. Otherwise (about one argument in 2^20) the value lies
//      close to the midpoint between two floats and step 5 decides.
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

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 as a double-double.
constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;
// pi/2 = kC1 + kC2 + kC3 (error 2^-130); kC1 and kC2 have at most 36
// significant bits, so k*kC1 and k*kC2 are exact for k < 2^17.
constexpr double kC1 = 0x1.921fb5444p+0;
constexpr double kC2 = 0x1.68c234c4cp-39;
constexpr double kC3 = 0x1.98a2e03707345p-77;

// Bits of 2/pi after the binary point, most significant first, behind one word
// of zeros so that a 192-bit window may start up to 64 bits before the point.
constexpr uint64_t kTwoOverPiBits[7] = {
    0x0000000000000000ULL, 0xa2f9836e4e441529ULL, 0xfc2757d1f534ddc0ULL,
    0xdb6295993c439041ULL, 0xfe5163abdebbc561ULL, 0xb7246e3a424dd2e0ULL,
    0x06492eea09d1921cULL,
};

// a * m as a 96-bit number: *hi gets bits 64.., the return value bits 0..63.
inline uint64_t mul64x32(uint64_t a, uint32_t m, uint64_t* hi) {
  uint64_t lo = (a & 0xffffffffu) * m;  // < 2^56
  uint64_t mid = (a >> 32) * m;         // < 2^56
  uint64_t sum = lo + (mid << 32);
  *hi = (mid >> 32) + (sum < lo ? 1u : 0u);
  return sum;
}

// |x| * 2/pi = 4n + q + f exactly up to 2^-125, |f| <= 1/2, for a finite float
// with |x| >= 2^-39. The fraction comes back as a + b (a holds the leading 53
// bits, b the next 53, both non-negative) with its sign in negative.
struct Fraction {
  double a, b;
  int q;
  bool negative;
};

Fraction payneHanek(uint32_t absBits) {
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
  uint64_t lo = p1lo + p2hi;
  uint64_t hi = p0lo + p1hi + (lo < p1lo ? 1u : 0u);

  // Round to the nearest quadrant: q = top two bits of (value + 1/2), the rest
  // minus 1/2 is the signed fraction.
  hi += 1ULL << 61;
  Fraction out;
  out.q = static_cast<int>(hi >> 62);
  hi = (hi & ((1ULL << 62) - 1)) - (1ULL << 61);  // two's complement with lo
  out.negative = (hi >> 63) != 0;
  if (out.negative) {
    lo = ~lo + 1;
    hi = ~hi + (lo == 0 ? 1u : 0u);
  }
  int lz;
  if (hi != 0) {
    lz = __builtin_clzll(hi);
  } else if (lo != 0) {
    lz = 64 + __builtin_clzll(lo);
  } else {
    out.a = 0.0;
    out.b = 0.0;
    return out;
  }
  if (lz >= 64) {
    hi = lo << (lz - 64);
    lo = 0;
  } else if (lz > 0) {
    hi = (hi << lz) | (lo >> (64 - lz));
    lo <<= lz;
  }
  const uint64_t lead = hi >> 11;
  const uint64_t next = ((hi & 0x7ffu) << 42) | (lo >> 22);
  out.a = static_cast<double>(static_cast<int64_t>(lead)) * pow2(-51 - lz);
  out.b = static_cast<double>(static_cast<int64_t>(next)) * pow2(-104 - lz);
  return out;
}

// ---- fast path: double ----

struct Reduced {
  double r;
  int q;
};

Reduced reduceFast(uint32_t absBits, float ax) {
  Reduced out;
  if (absBits < kCodyWaiteBits) {
    const double x = ax;
    // Round x*2/pi to an integer by adding and removing 1.5*2^52. For k = 0
    // the steps below leave r = x exactly.
    const double k = (x * kTwoOverPi + 0x1.8p52) - 0x1.8p52;
    // x - k*kC1 is exact: both are multiples of 2^-36 and the difference is below 1.
    out.r = ((x - k * kC1) - k * kC2) - k * kC3;
    out.q = static_cast<int>(static_cast<int64_t>(k) & 3);
  } else {
    const Fraction f = payneHanek(absBits);
    const double r = f.a * kPiOver2Hi + (f.a * kPiOver2Lo + f.b * kPiOver2Hi);
    out.r = f.negative ? -r : r;
    out.q = f.q;
  }
  return out;
}

// Taylor coefficients of (sin r - r)/r^3 and (cos r - 1 + r^2/2)/r^4 in
// z = r^2, highest first. The dropped terms are below 2^-62 relative for
// |r| <= pi/4.
constexpr double kSeries[2][8] = {
    {1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
     1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0},
    {-1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0,
     -1.0 / 3628800.0, 1.0 / 40320.0, -1.0 / 720.0, 1.0 / 24.0},
};

// sin r for even phase, cos r for odd phase, negated when bit 1 of phase is
// set. Both series share one Horner loop and the choice is made by selects,
// not branches: the quadrant of a random argument is unpredictable.
inline double series(double r, int phase) {
  const int odd = phase & 1;
  const double z = r * r;
  const double* c = kSeries[odd];
  double p = c[0];
  p = p * z + c[1];
  p = p * z + c[2];
  p = p * z + c[3];
  p = p * z + c[4];
  p = p * z + c[5];
  p = p * z + c[6];
  p = p * z + c[7];
  const double head = odd ? 1.0 - 0.5 * z : r;
  const double scale = odd ? z * z : r * z;
  const double y = head + scale * p;
  return doubleFromBits(bitsOf(y) ^ (static_cast<uint64_t>(phase & 2) << 62));
}

// True when every value within the error bound of y rounds to the same float,
// which is then stored in *out.
inline bool roundsSafely(double y, float* out) {
  const double e = (y < 0 ? -y : y) * 0x1p-46;
  const float down = static_cast<float>(y - e);
  const float up = static_cast<float>(y + e);
  *out = down;
  return down == up;
}

// ---- slow path: double-double ----

struct DD {
  double hi, lo;
};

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
    const Fraction f = payneHanek(absBits);
    DD frac = fastTwoSum(f.a, f.b);
    if (f.negative) frac = {-frac.hi, -frac.lo};
    r = mul(frac, {kPiOver2Hi, kPiOver2Lo});
    q = f.q;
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
  float out;
  if (roundsSafely(series(red.r, red.q ^ static_cast<int>((bits >> 31) << 1)), &out)) return out;
  return slowEval(bits, false);
}

float cosine(float x) {
  const uint32_t bits = bitsOf(x);
  const uint32_t absBits = bits & 0x7fffffffu;
  if (absBits < kTinyBits) return 1.0f;
  if (absBits >= kInfBits) return x - x;
  const Reduced red = reduceFast(absBits, __builtin_bit_cast(float, absBits));
  float out;
  if (roundsSafely(series(red.r, red.q + 1), &out)) return out;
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
  if (!roundsSafely(series(red.r, red.q ^ static_cast<int>((bits >> 31) << 1)), s)) *s = slowEval(bits, false);
  if (!roundsSafely(series(red.r, red.q + 1), c)) *c = slowEval(bits, true);
}

}  // namespace sj
