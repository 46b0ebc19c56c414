// Correctly rounded single-precision sine and cosine.
//
// Method
//   1. |x| < 2^-12: sin x = x(1 - d) with 0 < d < x^2/6 < 2^-26, less than half
//      the relative gap below any float, so sin x rounds to x; likewise
//      cos x = 1 - d with d < x^2/2 < 2^-25 rounds to 1.
//   2. Reduce x = k*pi/32 + r, |r| <= pi/64 (plus 2^-28 relative), in double:
//      a Cody-Waite step below 2^17 (two fused steps where the target has
//      fused multiply-add; otherwise three constants, or two below 2^10 in the
//      scalar functions), and an exact integer product with the bits of 2/pi
//      above. The computed r has a relative error below 2^-51.
//   3. sin(a + r) = sin a cos r + cos a sin r with a = j*pi/32, j = k mod 64,
//      sin a and cos a from a table of correctly rounded doubles, and minimax
//      polynomials for sin r (relative error 2^-59.9) and cos r - 1 (absolute
//      error 2^-55.8); cos(a + r) is the same with cos a and -sin a. A bound
//      of every rounding over 256 intervals of r for each j (tools/trig/
//      trig_error_bound.py) gives a relative error of the double result y
//      below 2^-49.6, with or without fused multiply-add: at most 11 units in
//      the last place of y.
//   4. If y is more than kWindow = 16 units away from the midpoint between two
//      floats, the exact value rounds like y. Otherwise the exact value lies
//      within 27 units, below 2^-24 of the gap between the floats, of a
//      midpoint. The tables kSineHard and kCosineHard (trig_hard_cases.h) hold
//      every float argument with that property, about one in 2^23, with its
//      correctly rounded result.
//
// The same evaluation, in vectors of doubles, serves sineCosine4, sine4 and
// sineCosineAndSine: pairs of lanes in the baseline forms, four lanes in the
// AVX2 form. The vectors take exactly the scalar steps of their target (on
// Arm both fuse), so step 3's bound covers them; a lane outside the range of
// step 2 or undecided by step 4 is finished by the scalar path. Only integer
// and double operations are used, fused only through __builtin_fma and NEON's
// fused multiply-add where the target has the instruction; the file is
// compiled without contraction. The result is unique, so the bits agree on
// every target. No library calls, no mutable state.
#include "math/trig/trig.h"
#include "math/vector.h"

#include "math/trig/trig_hard_cases.h"

#include <stdint.h>
#if defined(__aarch64__)
#include <arm_neon.h>  // vfmaq_f64, an inline instruction
#endif

// The vector helpers pass 32-byte vectors by value; they are internal and
// inlined, so the note that such calls have a different ABI without AVX does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sj {
namespace {

// Without fused multiply-add the two reductions make sine large enough that inlining it into
// the four-lane forms' scalar lanes (finishLanes) would grow their register saves; it is
// called there, as where the target fuses.
#if defined(__aarch64__) || defined(__FMA__)
constexpr bool kFused = true;
inline double mulAdd(double a, double b, double c) { return __builtin_fma(a, b, c); }
#define SJ_SINE_ENTRY
#else
constexpr bool kFused = false;
inline double mulAdd(double a, double b, double c) { return a * b + c; }
#define SJ_SINE_ENTRY __attribute__((noinline))
#endif
// Vectors multiply and add separately, except pairs of doubles on Arm, which fuse as its
// scalar path does (NEON's fused multiply-add); so there the four-lane forms take exactly
// the scalar steps.
template <typename V>
[[gnu::always_inline]] inline V mulAdd(const V& a, const V& b, const V& c) {
#if defined(__aarch64__)
  if constexpr (sizeof(V) == sizeof(float64x2_t)) {
    return __builtin_bit_cast(V, vfmaq_f64(__builtin_bit_cast(float64x2_t, c), __builtin_bit_cast(float64x2_t, a),
                                           __builtin_bit_cast(float64x2_t, b)));
  }
#endif
  return a * b + c;
}
// Whether mulAdd fuses for V (a double or a vector of doubles).
#if defined(__aarch64__)
template <typename V>
constexpr bool kFusedFor = kFused && (sizeof(V) == sizeof(double) || sizeof(V) == sizeof(float64x2_t));
#else
template <typename V>
constexpr bool kFusedFor = kFused && sizeof(V) == sizeof(double);
#endif

constexpr uint32_t kTinyBits = 0x39800000u;      // 2^-12
constexpr uint32_t kCodyWaiteBits = 0x48000000u; // 2^17
constexpr uint32_t kTwoStepBits = 0x44800000u;   // 2^10
constexpr uint32_t kInfBits = 0x7f800000u;

constexpr double k32OverPi = 0x1.45f306dc9c883p+3;
// Adding and removing 1.5*2^52 rounds a double below 2^51 to an integer, which
// then sits in the low bits of the sum (two's complement for negative values).
constexpr double kRoundShift = 0x1.8p52;
// pi/32 = kC1 + kC2 + 2^-113 (relative error 2^-110): with fused multiply-add,
// x - k*kC1 is exact (a multiple of 2^-56 below 2^-4).
constexpr double kC1 = 0x1.921fb54442d18p-4;
constexpr double kC2 = 0x1.1a62633145c07p-58;
// pi/32 = kP1 + kP2 + kP3 (error 2^-127); kP1 and kP2 have at most 32
// significant bits, so k*kP1 and k*kP2 are exact for k < 2^21.
constexpr double kP1 = 0x1.921fb544p-4;
constexpr double kP2 = 0x1.0b4611a6p-38;
constexpr double kP3 = 0x1.3198a2e037073p-73;
// pi/32 = kP1 + kQ2 + 2^-91.87, for the two-step reduction below 2^10.
constexpr double kQ2 = 0x1.0b4611a626331p-38;
// Minimax coefficients on |r| <= pi/64 * (1 + 2^-28): sin r = r + r z (s3 +
// z (s5 + z s7)) within 2^-59.9 relative, cos r - 1 = z (-1/2 + z (c4 + z c6))
// within 2^-55.8, z = r^2.
constexpr double kS3 = -0x1.5555555555456p-3;
constexpr double kS5 = 0x1.1111110745b90p-7;
constexpr double kS7 = -0x1.a01328a0e50a4p-13;
constexpr double kC4 = 0x1.55555549e783bp-5;
constexpr double kC6 = -0x1.6c10814db1335p-10;

// The constants of reduceSmall and sinOfSum as values of V. The scalar path folds them
// into its instructions; the four-lane forms read them through hiddenAddress, one load
// each, where a literal vector would cost up to five instructions to build at every call.
template <typename V>
struct Constants {
  V k32OverPi, kRoundShift, kC1, kC2, kP1, kP2, kP3, kS3, kS5, kS7, kC4, kC6, kMinusHalf;
};
template <typename V>
constexpr Constants<V> kConstants = {V{} + k32OverPi, V{} + kRoundShift, V{} + kC1, V{} + kC2, V{} + kP1,
                                     V{} + kP2,       V{} + kP3,         V{} + kS3, V{} + kS5, V{} + kS7,
                                     V{} + kC4,       V{} + kC6,         V{} - 0.5};

// +-2pi * 2^-128: turns in units of 2^-128 to radians, for x >= 0 and x < 0.
constexpr double kTurnToRadians[2] = {0x1.921fb54442d18p-126, -0x1.921fb54442d18p-126};

// sin(j*pi/32) and cos(j*pi/32), j = 0..63, correctly rounded; one load of 16
// bytes fetches both. Entry j + 16 holds cos(j*pi/32) and -sin(j*pi/32), the same bits as
// the negation (the values are correctly rounded), so that cosine needs no negation.
struct SinCos {
  double sin, cos;
};
constexpr SinCos kSinCosTurn[64] = {
    {0x0p+0, 0x1p+0},
    {0x1.917a6bc29b42cp-4, 0x1.fd88da3d12526p-1},
    {0x1.8f8b83c69a60bp-3, 0x1.f6297cff75cbp-1},
    {0x1.294062ed59f06p-2, 0x1.e9f4156c62ddap-1},
    {0x1.87de2a6aea963p-2, 0x1.d906bcf328d46p-1},
    {0x1.e2b5d3806f63bp-2, 0x1.c38b2f180bdb1p-1},
    {0x1.1c73b39ae68c8p-1, 0x1.a9b66290ea1a3p-1},
    {0x1.44cf325091dd6p-1, 0x1.8bc806b151741p-1},
    {0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bcdp-1},
    {0x1.8bc806b151741p-1, 0x1.44cf325091dd6p-1},
    {0x1.a9b66290ea1a3p-1, 0x1.1c73b39ae68c8p-1},
    {0x1.c38b2f180bdb1p-1, 0x1.e2b5d3806f63bp-2},
    {0x1.d906bcf328d46p-1, 0x1.87de2a6aea963p-2},
    {0x1.e9f4156c62ddap-1, 0x1.294062ed59f06p-2},
    {0x1.f6297cff75cbp-1, 0x1.8f8b83c69a60bp-3},
    {0x1.fd88da3d12526p-1, 0x1.917a6bc29b42cp-4},
    {0x1p+0, 0x0p+0},
    {0x1.fd88da3d12526p-1, -0x1.917a6bc29b42cp-4},
    {0x1.f6297cff75cbp-1, -0x1.8f8b83c69a60bp-3},
    {0x1.e9f4156c62ddap-1, -0x1.294062ed59f06p-2},
    {0x1.d906bcf328d46p-1, -0x1.87de2a6aea963p-2},
    {0x1.c38b2f180bdb1p-1, -0x1.e2b5d3806f63bp-2},
    {0x1.a9b66290ea1a3p-1, -0x1.1c73b39ae68c8p-1},
    {0x1.8bc806b151741p-1, -0x1.44cf325091dd6p-1},
    {0x1.6a09e667f3bcdp-1, -0x1.6a09e667f3bcdp-1},
    {0x1.44cf325091dd6p-1, -0x1.8bc806b151741p-1},
    {0x1.1c73b39ae68c8p-1, -0x1.a9b66290ea1a3p-1},
    {0x1.e2b5d3806f63bp-2, -0x1.c38b2f180bdb1p-1},
    {0x1.87de2a6aea963p-2, -0x1.d906bcf328d46p-1},
    {0x1.294062ed59f06p-2, -0x1.e9f4156c62ddap-1},
    {0x1.8f8b83c69a60bp-3, -0x1.f6297cff75cbp-1},
    {0x1.917a6bc29b42cp-4, -0x1.fd88da3d12526p-1},
    {0x0p+0, -0x1p+0},
    {-0x1.917a6bc29b42cp-4, -0x1.fd88da3d12526p-1},
    {-0x1.8f8b83c69a60bp-3, -0x1.f6297cff75cbp-1},
    {-0x1.294062ed59f06p-2, -0x1.e9f4156c62ddap-1},
    {-0x1.87de2a6aea963p-2, -0x1.d906bcf328d46p-1},
    {-0x1.e2b5d3806f63bp-2, -0x1.c38b2f180bdb1p-1},
    {-0x1.1c73b39ae68c8p-1, -0x1.a9b66290ea1a3p-1},
    {-0x1.44cf325091dd6p-1, -0x1.8bc806b151741p-1},
    {-0x1.6a09e667f3bcdp-1, -0x1.6a09e667f3bcdp-1},
    {-0x1.8bc806b151741p-1, -0x1.44cf325091dd6p-1},
    {-0x1.a9b66290ea1a3p-1, -0x1.1c73b39ae68c8p-1},
    {-0x1.c38b2f180bdb1p-1, -0x1.e2b5d3806f63bp-2},
    {-0x1.d906bcf328d46p-1, -0x1.87de2a6aea963p-2},
    {-0x1.e9f4156c62ddap-1, -0x1.294062ed59f06p-2},
    {-0x1.f6297cff75cbp-1, -0x1.8f8b83c69a60bp-3},
    {-0x1.fd88da3d12526p-1, -0x1.917a6bc29b42cp-4},
    {-0x1p+0, 0x0p+0},
    {-0x1.fd88da3d12526p-1, 0x1.917a6bc29b42cp-4},
    {-0x1.f6297cff75cbp-1, 0x1.8f8b83c69a60bp-3},
    {-0x1.e9f4156c62ddap-1, 0x1.294062ed59f06p-2},
    {-0x1.d906bcf328d46p-1, 0x1.87de2a6aea963p-2},
    {-0x1.c38b2f180bdb1p-1, 0x1.e2b5d3806f63bp-2},
    {-0x1.a9b66290ea1a3p-1, 0x1.1c73b39ae68c8p-1},
    {-0x1.8bc806b151741p-1, 0x1.44cf325091dd6p-1},
    {-0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bcdp-1},
    {-0x1.44cf325091dd6p-1, 0x1.8bc806b151741p-1},
    {-0x1.1c73b39ae68c8p-1, 0x1.a9b66290ea1a3p-1},
    {-0x1.e2b5d3806f63bp-2, 0x1.c38b2f180bdb1p-1},
    {-0x1.87de2a6aea963p-2, 0x1.d906bcf328d46p-1},
    {-0x1.294062ed59f06p-2, 0x1.e9f4156c62ddap-1},
    {-0x1.8f8b83c69a60bp-3, 0x1.f6297cff75cbp-1},
    {-0x1.917a6bc29b42cp-4, 0x1.fd88da3d12526p-1},
};

// kSinCosTurn with its first 16 entries repeated after the last, so that j + 16 needs no wrap.
struct SinCosTable {
  SinCos at[80];
};
constexpr SinCosTable withFirstEntriesRepeated() {
  SinCosTable table{};
  for (int i = 0; i < 80; ++i) table.at[i] = kSinCosTurn[i % 64];
  return table;
}
constexpr SinCosTable kSinCosTable = withFirstEntriesRepeated();

// For each exponent of |x| = m * 2^e from 2^17 up (e = -6 .. 104), the bits of
// 2/pi with weights 2^-(e-1) .. 2^-(e+126) as a 128-bit integer (high word
// first). The bits of higher weight only add multiples of 4 to |x|*2/pi.
struct Window {
  uint64_t hi, lo;
};
constexpr Window kTwoOverPiWindows[111] = {
    {0x00a2f9836e4e4415ULL, 0x29fc2757d1f534ddULL},  // 2^17
    {0x0145f306dc9c882aULL, 0x53f84eafa3ea69bbULL},  // 2^18
    {0x028be60db9391054ULL, 0xa7f09d5f47d4d377ULL},  // 2^19
    {0x0517cc1b727220a9ULL, 0x4fe13abe8fa9a6eeULL},  // 2^20
    {0x0a2f9836e4e44152ULL, 0x9fc2757d1f534ddcULL},  // 2^21
    {0x145f306dc9c882a5ULL, 0x3f84eafa3ea69bb8ULL},  // 2^22
    {0x28be60db9391054aULL, 0x7f09d5f47d4d3770ULL},  // 2^23
    {0x517cc1b727220a94ULL, 0xfe13abe8fa9a6ee0ULL},  // 2^24
    {0xa2f9836e4e441529ULL, 0xfc2757d1f534ddc0ULL},  // 2^25
    {0x45f306dc9c882a53ULL, 0xf84eafa3ea69bb81ULL},  // 2^26
    {0x8be60db9391054a7ULL, 0xf09d5f47d4d37703ULL},  // 2^27
    {0x17cc1b727220a94fULL, 0xe13abe8fa9a6ee06ULL},  // 2^28
    {0x2f9836e4e441529fULL, 0xc2757d1f534ddc0dULL},  // 2^29
    {0x5f306dc9c882a53fULL, 0x84eafa3ea69bb81bULL},  // 2^30
    {0xbe60db9391054a7fULL, 0x09d5f47d4d377036ULL},  // 2^31
    {0x7cc1b727220a94feULL, 0x13abe8fa9a6ee06dULL},  // 2^32
    {0xf9836e4e441529fcULL, 0x2757d1f534ddc0dbULL},  // 2^33
    {0xf306dc9c882a53f8ULL, 0x4eafa3ea69bb81b6ULL},  // 2^34
    {0xe60db9391054a7f0ULL, 0x9d5f47d4d377036dULL},  // 2^35
    {0xcc1b727220a94fe1ULL, 0x3abe8fa9a6ee06dbULL},  // 2^36
    {0x9836e4e441529fc2ULL, 0x757d1f534ddc0db6ULL},  // 2^37
    {0x306dc9c882a53f84ULL, 0xeafa3ea69bb81b6cULL},  // 2^38
    {0x60db9391054a7f09ULL, 0xd5f47d4d377036d8ULL},  // 2^39
    {0xc1b727220a94fe13ULL, 0xabe8fa9a6ee06db1ULL},  // 2^40
    {0x836e4e441529fc27ULL, 0x57d1f534ddc0db62ULL},  // 2^41
    {0x06dc9c882a53f84eULL, 0xafa3ea69bb81b6c5ULL},  // 2^42
    {0x0db9391054a7f09dULL, 0x5f47d4d377036d8aULL},  // 2^43
    {0x1b727220a94fe13aULL, 0xbe8fa9a6ee06db14ULL},  // 2^44
    {0x36e4e441529fc275ULL, 0x7d1f534ddc0db629ULL},  // 2^45
    {0x6dc9c882a53f84eaULL, 0xfa3ea69bb81b6c52ULL},  // 2^46
    {0xdb9391054a7f09d5ULL, 0xf47d4d377036d8a5ULL},  // 2^47
    {0xb727220a94fe13abULL, 0xe8fa9a6ee06db14aULL},  // 2^48
    {0x6e4e441529fc2757ULL, 0xd1f534ddc0db6295ULL},  // 2^49
    {0xdc9c882a53f84eafULL, 0xa3ea69bb81b6c52bULL},  // 2^50
    {0xb9391054a7f09d5fULL, 0x47d4d377036d8a56ULL},  // 2^51
    {0x727220a94fe13abeULL, 0x8fa9a6ee06db14acULL},  // 2^52
    {0xe4e441529fc2757dULL, 0x1f534ddc0db62959ULL},  // 2^53
    {0xc9c882a53f84eafaULL, 0x3ea69bb81b6c52b3ULL},  // 2^54
    {0x9391054a7f09d5f4ULL, 0x7d4d377036d8a566ULL},  // 2^55
    {0x27220a94fe13abe8ULL, 0xfa9a6ee06db14accULL},  // 2^56
    {0x4e441529fc2757d1ULL, 0xf534ddc0db629599ULL},  // 2^57
    {0x9c882a53f84eafa3ULL, 0xea69bb81b6c52b32ULL},  // 2^58
    {0x391054a7f09d5f47ULL, 0xd4d377036d8a5664ULL},  // 2^59
    {0x7220a94fe13abe8fULL, 0xa9a6ee06db14acc9ULL},  // 2^60
    {0xe441529fc2757d1fULL, 0x534ddc0db6295993ULL},  // 2^61
    {0xc882a53f84eafa3eULL, 0xa69bb81b6c52b327ULL},  // 2^62
    {0x91054a7f09d5f47dULL, 0x4d377036d8a5664fULL},  // 2^63
    {0x220a94fe13abe8faULL, 0x9a6ee06db14acc9eULL},  // 2^64
    {0x441529fc2757d1f5ULL, 0x34ddc0db6295993cULL},  // 2^65
    {0x882a53f84eafa3eaULL, 0x69bb81b6c52b3278ULL},  // 2^66
    {0x1054a7f09d5f47d4ULL, 0xd377036d8a5664f1ULL},  // 2^67
    {0x20a94fe13abe8fa9ULL, 0xa6ee06db14acc9e2ULL},  // 2^68
    {0x41529fc2757d1f53ULL, 0x4ddc0db6295993c4ULL},  // 2^69
    {0x82a53f84eafa3ea6ULL, 0x9bb81b6c52b32788ULL},  // 2^70
    {0x054a7f09d5f47d4dULL, 0x377036d8a5664f10ULL},  // 2^71
    {0x0a94fe13abe8fa9aULL, 0x6ee06db14acc9e21ULL},  // 2^72
    {0x1529fc2757d1f534ULL, 0xddc0db6295993c43ULL},  // 2^73
    {0x2a53f84eafa3ea69ULL, 0xbb81b6c52b327887ULL},  // 2^74
    {0x54a7f09d5f47d4d3ULL, 0x77036d8a5664f10eULL},  // 2^75
    {0xa94fe13abe8fa9a6ULL, 0xee06db14acc9e21cULL},  // 2^76
    {0x529fc2757d1f534dULL, 0xdc0db6295993c439ULL},  // 2^77
    {0xa53f84eafa3ea69bULL, 0xb81b6c52b3278872ULL},  // 2^78
    {0x4a7f09d5f47d4d37ULL, 0x7036d8a5664f10e4ULL},  // 2^79
    {0x94fe13abe8fa9a6eULL, 0xe06db14acc9e21c8ULL},  // 2^80
    {0x29fc2757d1f534ddULL, 0xc0db6295993c4390ULL},  // 2^81
    {0x53f84eafa3ea69bbULL, 0x81b6c52b32788720ULL},  // 2^82
    {0xa7f09d5f47d4d377ULL, 0x036d8a5664f10e41ULL},  // 2^83
    {0x4fe13abe8fa9a6eeULL, 0x06db14acc9e21c82ULL},  // 2^84
    {0x9fc2757d1f534ddcULL, 0x0db6295993c43904ULL},  // 2^85
    {0x3f84eafa3ea69bb8ULL, 0x1b6c52b327887208ULL},  // 2^86
    {0x7f09d5f47d4d3770ULL, 0x36d8a5664f10e410ULL},  // 2^87
    {0xfe13abe8fa9a6ee0ULL, 0x6db14acc9e21c820ULL},  // 2^88
    {0xfc2757d1f534ddc0ULL, 0xdb6295993c439041ULL},  // 2^89
    {0xf84eafa3ea69bb81ULL, 0xb6c52b3278872083ULL},  // 2^90
    {0xf09d5f47d4d37703ULL, 0x6d8a5664f10e4107ULL},  // 2^91
    {0xe13abe8fa9a6ee06ULL, 0xdb14acc9e21c820fULL},  // 2^92
    {0xc2757d1f534ddc0dULL, 0xb6295993c439041fULL},  // 2^93
    {0x84eafa3ea69bb81bULL, 0x6c52b3278872083fULL},  // 2^94
    {0x09d5f47d4d377036ULL, 0xd8a5664f10e4107fULL},  // 2^95
    {0x13abe8fa9a6ee06dULL, 0xb14acc9e21c820ffULL},  // 2^96
    {0x2757d1f534ddc0dbULL, 0x6295993c439041feULL},  // 2^97
    {0x4eafa3ea69bb81b6ULL, 0xc52b3278872083fcULL},  // 2^98
    {0x9d5f47d4d377036dULL, 0x8a5664f10e4107f9ULL},  // 2^99
    {0x3abe8fa9a6ee06dbULL, 0x14acc9e21c820ff2ULL},  // 2^100
    {0x757d1f534ddc0db6ULL, 0x295993c439041fe5ULL},  // 2^101
    {0xeafa3ea69bb81b6cULL, 0x52b3278872083fcaULL},  // 2^102
    {0xd5f47d4d377036d8ULL, 0xa5664f10e4107f94ULL},  // 2^103
    {0xabe8fa9a6ee06db1ULL, 0x4acc9e21c820ff28ULL},  // 2^104
    {0x57d1f534ddc0db62ULL, 0x95993c439041fe51ULL},  // 2^105
    {0xafa3ea69bb81b6c5ULL, 0x2b3278872083fca2ULL},  // 2^106
    {0x5f47d4d377036d8aULL, 0x5664f10e4107f945ULL},  // 2^107
    {0xbe8fa9a6ee06db14ULL, 0xacc9e21c820ff28bULL},  // 2^108
    {0x7d1f534ddc0db629ULL, 0x5993c439041fe516ULL},  // 2^109
    {0xfa3ea69bb81b6c52ULL, 0xb3278872083fca2cULL},  // 2^110
    {0xf47d4d377036d8a5ULL, 0x664f10e4107f9458ULL},  // 2^111
    {0xe8fa9a6ee06db14aULL, 0xcc9e21c820ff28b1ULL},  // 2^112
    {0xd1f534ddc0db6295ULL, 0x993c439041fe5163ULL},  // 2^113
    {0xa3ea69bb81b6c52bULL, 0x3278872083fca2c7ULL},  // 2^114
    {0x47d4d377036d8a56ULL, 0x64f10e4107f9458eULL},  // 2^115
    {0x8fa9a6ee06db14acULL, 0xc9e21c820ff28b1dULL},  // 2^116
    {0x1f534ddc0db62959ULL, 0x93c439041fe5163aULL},  // 2^117
    {0x3ea69bb81b6c52b3ULL, 0x278872083fca2c75ULL},  // 2^118
    {0x7d4d377036d8a566ULL, 0x4f10e4107f9458eaULL},  // 2^119
    {0xfa9a6ee06db14accULL, 0x9e21c820ff28b1d5ULL},  // 2^120
    {0xf534ddc0db629599ULL, 0x3c439041fe5163abULL},  // 2^121
    {0xea69bb81b6c52b32ULL, 0x78872083fca2c757ULL},  // 2^122
    {0xd4d377036d8a5664ULL, 0xf10e4107f9458eafULL},  // 2^123
    {0xa9a6ee06db14acc9ULL, 0xe21c820ff28b1d5eULL},  // 2^124
    {0x534ddc0db6295993ULL, 0xc439041fe5163abdULL},  // 2^125
    {0xa69bb81b6c52b327ULL, 0x8872083fca2c757bULL},  // 2^126
    {0x4d377036d8a5664fULL, 0x10e4107f9458eaf7ULL},  // 2^127
};

// x = (j + 64n)*pi/32 + r.
struct Reduced {
  double r;
  uint32_t j;
};

// |x| < 2^17, as a double (exact). k < 2^21; for k = 0 the steps leave r = x.
// Also serves vectors of doubles (where j is taken from t by the caller).
// kTwoSteps (scalar, |x| < 2^10 only) drops the third unfused step.
template <bool kTwoSteps = false, typename V>
[[gnu::always_inline]] inline V reduceSmall(const V& x, V* t, const Constants<V>& k = kConstants<V>) {
  *t = mulAdd(x, k.k32OverPi, k.kRoundShift);
  const V n = *t - k.kRoundShift;
  if constexpr (kFusedFor<V>) {
    return mulAdd(-n, k.kC2, mulAdd(-n, k.kC1, x));
  } else if constexpr (kTwoSteps) {
    // x - n*kP1 is exact as below. The rounding of n*kQ2 and the error of kQ2
    // grow with n (below 2^-76 for the n < 2^14 here), and a float near a
    // multiple of pi/32 leaves a small r. Over every float below 2^10 the
    // relative error of r, with the last rounding, stays below 2^-51.18, largest
    // at x = 0x1.f9cbe2p+3, n = 161, |r| = 2^-31.8 (found exactly by
    // tools/trig/trig_error_bound.py).
    return (x - n * k.kP1) - n * kQ2;
  } else {
    // x - n*kP1 is exact: both are multiples of 2^-36 (x >= pi/64 when n > 0)
    // and the difference is below 2^-4.
    return ((x - n * k.kP1) - n * k.kP2) - n * k.kP3;
  }
}

// Payne-Hanek for 2^17 <= |x| < infinity: frac(|x|/(2pi)) as a 128-bit
// fraction of a turn, exact to 2^-104 of a turn, then rounded to the nearest
// 1/64 turn j, with the signed rest converted to radians.
inline Reduced reduceLarge(uint32_t bits) {
  const uint32_t absBits = bits & 0x7fffffffu;
  const uint64_t m = (absBits & 0x7fffffu) | 0x800000u;
  // m * window mod 2^128 is |x|*2/pi mod 4 in units of 2^-126, that is
  // frac(|x|/(2pi)) in units of 2^-128; the bits beyond the window add less
  // than m * 2^-128 < 2^-104.
  const Window& win = kTwoOverPiWindows[(absBits >> 23) - (kCodyWaiteBits >> 23)];
  const uint64_t w0 = win.hi;
  const uint64_t w1 = win.lo;
  const unsigned __int128 p1 = static_cast<unsigned __int128>(w1) * m;
  const uint64_t lo = static_cast<uint64_t>(p1);
  // Round to the nearest 1/64 turn: j is the top six bits of (value + 2^-7).
  const uint64_t hi = static_cast<uint64_t>(p1 >> 64) + w0 * m + (1ULL << 57);
  const uint32_t j = static_cast<uint32_t>(hi >> 58);
  // The rest, in [-2^121, 2^121) units of 2^-128 turns. Its top word converts
  // exactly below 2^53 and within 2^-53 above, lo >> 11 converts exactly, the
  // sum rounds once (exactly when the top word is -1 and the two cancel), and
  // the dropped bits of lo weigh at most 2^-81 of |rest| (the deepest
  // reductions of floats leave |rest| > 2^-36 turns): with the product and the
  // constant's own error, below 4 * 2^-53 relative.
  const int64_t restHi = static_cast<int64_t>(hi & ((1ULL << 58) - 1)) - (1LL << 57);
  const double rest = static_cast<double>(restHi) * 0x1p64 + static_cast<double>(static_cast<int64_t>(lo >> 11)) * 0x1p11;
  // sin is odd: -x reduces to -j and -r (without a branch on the sign).
  const uint32_t negative = bits >> 31;
  Reduced out;
  out.r = rest * kTurnToRadians[negative];
  out.j = (j ^ (0u - negative)) + negative;
  return out;
}

// sin(a + r) = (sa + ca r) + (ca r z sp + sa z cp) from sa = sin a and
// ca = cos a, with sp and cp the two polynomials (Estrin's scheme for a short
// dependency chain). cos(a + r) is sinOfSum(r, ca, -sa).
template <typename V>
[[gnu::always_inline]] inline V sinOfSum(const V& r, const V& sa, const V& ca, const Constants<V>& k = kConstants<V>) {
  const V z = r * r;
  const V z2 = z * z;
  const V sp = mulAdd(z2, k.kS7, mulAdd(z, k.kS5, k.kS3));
  const V cp = mulAdd(z2, k.kC6, mulAdd(z, k.kC4, k.kMinusHalf));
  const V car = ca * r;
  return (sa + car) + mulAdd(car * z, sp, (sa * z) * cp);
}

// Float rounding of y (normal, |y| in [2^-31, 1]) looks at the low 29 of the 52
// fraction bits of y; a midpoint between floats has the pattern 0x10000000
// there. y is decided when it lies more than kWindow units of its last place
// from that pattern (crossing a power of two cannot hide a midpoint: the
// nearest one lies 2^28 units away).
// roundingOffset is the distance above the low end of that undecided window, in
// [0, 2^29); the window is [0, 2 kWindow].
constexpr uint64_t kWindow = 16;
template <typename U>
[[gnu::always_inline]] inline U roundingOffset(const U& yBits) {
  return (yBits - (0x10000000u - kWindow)) & 0x1fffffffu;
}
inline bool isDecided(double y) { return roundingOffset(bitsOf(y)) > 2 * kWindow; }

// The undecided argument's entry. Every undecided argument has one (step 4),
// so the rounded y is only a formality.
template <int N>
float hardCase(const trig::HardCase (&table)[N], uint32_t absBits, float roundedY) {
  int lo = 0;
  int n = N;
  while (n > 1) {  // table[lo] <= absBits < table[lo + n], as far as they exist
    const int half = n / 2;
    if (table[lo + half].input <= absBits) lo += half;
    n -= half;
  }
  return table[lo].input == absBits ? floatFromBits(table[lo].result) : roundedY;
}

// sin x from its double approximation y; bits are those of x.
__attribute__((noinline)) float sineHard(double y, uint32_t bits) {
  // The table holds sin |x|; sin x has the sign of x flipped in.
  const float found = hardCase(trig::kSineHard, bits & 0x7fffffffu, static_cast<float>((bits >> 31) != 0 ? -y : y));
  return floatFromBits(bitsOf(found) ^ (bits & 0x80000000u));
}

__attribute__((noinline)) float cosineHard(double y, uint32_t bits) {
  return hardCase(trig::kCosineHard, bits & 0x7fffffffu, static_cast<float>(y));
}

inline float finishSine(double y, uint32_t bits) {
  return isDecided(y) ? static_cast<float>(y) : sineHard(y, bits);
}

inline float finishCosine(double y, uint32_t bits) {
  return isDecided(y) ? static_cast<float>(y) : cosineHard(y, bits);
}

[[gnu::always_inline]] inline const SinCos& sinCosAt(uint32_t j) { return kSinCosTable.at[j & 63]; }

// The common range 2^-12 <= |x| < 2^17 is handled inline; the rest here.
// The bits shifted past the sign: one subtraction and one comparison.
inline bool isCodyWaite(uint32_t bits) { return (bits << 1) - (kTinyBits << 1) < (kCodyWaiteBits - kTinyBits) << 1; }

// Without fused multiply-add, the common arguments below 2^10 take the two-step reduction, a
// multiply and a subtraction shorter; a branch chooses, which runs of such arguments predict.
inline Reduced reduceCodyWaite(float x) {
  double t;
  Reduced out;
  const double xd = static_cast<double>(x);
  if constexpr (kFused) {
    out.r = reduceSmall(xd, &t);
  } else if ((bitsOf(x) & 0x7fffffffu) < kTwoStepBits) {
    out.r = reduceSmall<true>(xd, &t);
  } else {
    out.r = reduceSmall(xd, &t);
  }
  out.j = static_cast<uint32_t>(bitsOf(t));
  return out;
}

inline float sineOf(const Reduced& red, uint32_t bits) {
  const SinCos& a = sinCosAt(red.j);
  return finishSine(sinOfSum(red.r, a.sin, a.cos), bits);
}

// cos(a + r) = sin(a + pi/2 + r), from the entry 16 on.
inline float cosineOf(const Reduced& red, uint32_t bits) {
  const SinCos& a = kSinCosTable.at[(red.j & 63) + 16];
  return finishCosine(sinOfSum(red.r, a.sin, a.cos), bits);
}

// sin x (kCosine false) or cos x outside the common range: tiny, large,
// infinite or NaN.
template <bool kCosine>
__attribute__((noinline)) float outside(float x) {
  const uint32_t bits = bitsOf(x);
  const uint32_t absBits = bits & 0x7fffffffu;
  if (absBits < kTinyBits) return kCosine ? 1.0f : x;  // also +-0 and subnormals
  if (absBits >= kInfBits) return x - x;               // NaN for NaN and +-infinity
  const Reduced red = reduceLarge(bits);
  return kCosine ? cosineOf(red, bits) : sineOf(red, bits);
}

// Both, with one reduction.
__attribute__((noinline)) void sineCosineOutside(float x, float* s, float* c) {
  const uint32_t bits = bitsOf(x);
  const uint32_t absBits = bits & 0x7fffffffu;
  if (absBits < kTinyBits || absBits >= kInfBits) {
    *s = outside<false>(x);
    *c = outside<true>(x);
    return;
  }
  const Reduced red = reduceLarge(bits);
  *s = sineOf(red, bits);
  *c = cosineOf(red, bits);
}

}  // namespace

SJ_SINE_ENTRY float sine(float x) {
  const uint32_t bits = bitsOf(x);
  if (!isCodyWaite(bits)) return outside<false>(x);
  return sineOf(reduceCodyWaite(x), bits);
}

float cosine(float x) {
  const uint32_t bits = bitsOf(x);
  if (!isCodyWaite(bits)) return outside<true>(x);
  return cosineOf(reduceCodyWaite(x), bits);
}

void sineCosine(float x, float* s, float* c) {
  const uint32_t bits = bitsOf(x);
  if (!isCodyWaite(bits)) return sineCosineOutside(x, s, c);
  const Reduced red = reduceCodyWaite(x);
  *s = sineOf(red, bits);
  *c = cosineOf(red, bits);
}

namespace {
typedef double F64x2 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef double F64x4 __attribute__((vector_size(32)));
typedef uint64_t U64x4 __attribute__((vector_size(32)));
typedef int32_t I32x8 __attribute__((vector_size(32)));

// For a vector of doubles: the same-width unsigned integers, the 32-bit words (in which
// the lane masks are kept: every processor compares those), and the floats of its lanes.
template <typename V>
struct LaneTypes;
template <>
struct LaneTypes<F64x2> {
  typedef U64x2 U;
  typedef I32x4 Words;
  typedef uint32_t U32 __attribute__((vector_size(16)));
  static constexpr U32 kLowWords = {~0u, 0, ~0u, 0};
  typedef float F32 __attribute__((vector_size(8)));
};
#if SJ_AVX2_FORMS
template <>
struct LaneTypes<F64x4> {
  typedef U64x4 U;
  typedef I32x8 Words;
  typedef uint32_t U32 __attribute__((vector_size(32)));
  static constexpr U32 kLowWords = {~0u, 0, ~0u, 0, ~0u, 0, ~0u, 0};
  typedef float F32 __attribute__((vector_size(16)));
};
#endif

// sin(j*pi/32) and cos(j*pi/32) of two lanes: one 16-byte load per lane and two shuffles.
[[gnu::always_inline]] inline void tableLanes(const U64x2& j, F64x2* sa, F64x2* ca) {
  F64x2 p0, p1;
  __builtin_memcpy(&p0, &sinCosAt(static_cast<uint32_t>(j[0])), sizeof(p0));
  __builtin_memcpy(&p1, &sinCosAt(static_cast<uint32_t>(j[1])), sizeof(p1));
  *sa = __builtin_shufflevector(p0, p1, 0, 2);
  *ca = __builtin_shufflevector(p0, p1, 1, 3);
}

#if SJ_AVX2_FORMS
[[gnu::always_inline]] inline void tableLanes(const U64x4& j, F64x4* sa, F64x4* ca) {
  F64x2 sLow, cLow, sHigh, cHigh;
  tableLanes(U64x2{j[0], j[1]}, &sLow, &cLow);
  tableLanes(U64x2{j[2], j[3]}, &sHigh, &cHigh);
  *sa = __builtin_shufflevector(sLow, sHigh, 0, 1, 2, 3);
  *ca = __builtin_shufflevector(cLow, cHigh, 0, 1, 2, 3);
}
#endif

// The lanes of sineCosine4 (withCosines) or sine4 that the vector evaluation
// leaves to the scalar path (bit i of lanes for lane i). With AVX, GCC jumps here
// without clearing the upper halves of the vector registers when it can see that
// this function uses none, and code without AVX around the call then runs many
// times slower; it clears them when it cannot look inside (Clang always does).
template <bool withCosines>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noipa))
#endif
__attribute__((noinline)) void finishLanes(const float x[4], float s[4], float c[4], int lanes) {
  for (int i = 0; i < 4; ++i) {
    if (((lanes >> i) & 1) == 0) continue;
    if constexpr (withCosines) {
      sineCosine(x[i], &s[i], &c[i]);
    } else {
      s[i] = sine(x[i]);
    }
  }
}

// The lanes of sineCosineAndSine that the vector evaluation leaves to the scalar path.
__attribute__((noinline)) void finishPair(float a, float b, float* sineA, float* cosineA, float* sineB, int lanes) {
  if ((lanes & 1) != 0) sineCosine(a, sineA, cosineA);
  if ((lanes & 2) != 0) *sineB = sine(b);
}

// value at an address the compiler cannot see through, so that it loads the constants
// there rather than building them in registers.
template <typename T>
[[gnu::always_inline]] inline const T& hiddenAddress(const T& value) {
  const T* at = &value;
  __asm__("" : "+r"(at));
  return *at;
}

// The words that scalarLanes works with, as vectors of 32-bit words, read through hiddenAddress like
// kConstants: the range test moves [2^-12, 2^17), on the high word of a double with its sign
// cleared, to the bottom of the signed words; the rounding test is roundingOffset on the low
// 29 bits.
template <typename U32>
struct WordConstants {
  U32 signless, rangeShift, rangeEnd, lowest, fraction, window, lowWords;
};
template <typename V, typename U32 = typename LaneTypes<V>::U32>
constexpr WordConstants<U32> kWordConstants = {
    U32{} + 0x7fffffffu,
    U32{} + static_cast<uint32_t>(0x80000000u - (bitsOf(0x1p-12) >> 32)),
    U32{} + static_cast<uint32_t>(0x80000000u + ((bitsOf(0x1p17) - bitsOf(0x1p-12)) >> 32)),
    U32{} + static_cast<uint32_t>(0x10000000u - kWindow),
    U32{} + 0x1fffffffu,
    U32{} + static_cast<uint32_t>(2 * kWindow),
    LaneTypes<V>::kLowWords,
};

// The lanes the scalar path must take, as all-ones words: the high word of a lane whose x
// lies outside [2^-12, 2^17) (also NaN and infinity), the low word of one whose sine or cosine
// is undecided. Both tests run on 32-bit words, which every processor compares.
template <typename V>
[[gnu::always_inline]] inline typename LaneTypes<V>::Words scalarLanes(const V& xd, const V& ys, const V& yc) {
  typedef typename LaneTypes<V>::Words W;
  typedef typename LaneTypes<V>::U32 U32;
  const WordConstants<U32>& k = hiddenAddress(kWordConstants<V>);
  const U32 shifted = (__builtin_bit_cast(U32, xd) & k.signless) + k.rangeShift;
  const W outside = __builtin_bit_cast(W, shifted) >= __builtin_bit_cast(W, k.rangeEnd);
  const U32 offsetS = (__builtin_bit_cast(U32, ys) - k.lowest) & k.fraction;
  const U32 offsetC = (__builtin_bit_cast(U32, yc) - k.lowest) & k.fraction;
  const W window = __builtin_bit_cast(W, k.window);
  const W undecided = (__builtin_bit_cast(W, offsetS) <= window) | (__builtin_bit_cast(W, offsetC) <= window);
  const W lowWords = __builtin_bit_cast(W, k.lowWords);
  return (undecided & lowWords) | (outside & ~lowWords);
}

// The evaluation of the lanes of V (two or four) from xf: the sines into *ys and, withCosines,
// the cosines into *yc. Returns scalarLanes.
template <typename V, bool withCosines>
[[gnu::always_inline]] inline typename LaneTypes<V>::Words evaluateLanes(const typename LaneTypes<V>::F32& xf, V* ys,
                                                                         V* yc) {
  typedef typename LaneTypes<V>::U U;
  const V xd = __builtin_convertvector(xf, V);
  const Constants<V>& k = hiddenAddress(kConstants<V>);
  V t;
  const V r = reduceSmall(xd, &t, k);
  // Lanes outside the range of reduceSmall compute garbage, but their indices stay in range.
  V sa, ca;
  tableLanes(__builtin_bit_cast(U, t), &sa, &ca);
  *ys = sinOfSum(r, sa, ca, k);
  if constexpr (withCosines) *yc = sinOfSum(r, ca, -sa, k);
  return scalarLanes(xd, *ys, withCosines ? *yc : *ys);
}

// Whether any word of the mask m is nonzero.
[[gnu::always_inline]] inline bool anyWord(const I32x4& m) {
#if defined(__aarch64__)
  return vmaxvq_u32(__builtin_bit_cast(uint32x4_t, m)) != 0;
#else
  // The sign bits of the words, set in every marked word.
  return __builtin_ia32_movmskps(__builtin_bit_cast(__attribute__((vector_size(16))) float, m)) != 0;
#endif
}

// Bit i for lane i of a pair whose mask words m[2i], m[2i + 1] are not both zero.
[[gnu::always_inline]] inline int pairLanes(const I32x4& m) {
  return static_cast<int>(((m[0] | m[1]) != 0) | (((m[2] | m[3]) != 0) << 1));
}

// The floats at x, as many as V has lanes.
template <typename V>
[[gnu::always_inline]] inline typename LaneTypes<V>::F32 loadLanes(const float* x) {
  typename LaneTypes<V>::F32 xf;
  __builtin_memcpy(&xf, x, sizeof(xf));
  return xf;
}

// The floats of y at out (after all loads of constants, which a store could otherwise force
// to repeat), in one store: a caller that loads the four results at once then reads them from
// a single store, which the processor can forward.
template <typename V>
[[gnu::always_inline]] inline void storeLanes(float* out, const V& y) {
  typedef float F32 __attribute__((vector_size(sizeof(V) / 2)));
  const F32 f = __builtin_convertvector(y, F32);
  __builtin_memcpy(out, &f, sizeof(f));
}

// The end of each four-lane form: the results stored, then the lanes whose mask words are set
// (low for lanes 0 and 1, high for 2 and 3) finished by the scalar path.
template <bool withCosines, typename V>
[[gnu::always_inline]] inline void storeAndFinish(const float x[4], float s[4], float c[4], const V& ys, const V& yc,
                                                  const I32x4& low, const I32x4& high) {
  storeLanes(s, ys);
  if constexpr (withCosines) storeLanes(c, yc);
  if (!anyWord(low | high)) return;  // the common case: one test for all four lanes
  finishLanes<withCosines>(x, s, c, pairLanes(low) | pairLanes(high) << 2);
}

// The four-lane evaluation, of the sines and, withCosines, the cosines: in pairs of lanes for
// the baseline forms, in one vector of four for the AVX2 form. Each form below inlines it, with
// every helper it calls, and so compiles it for its own registers.
template <bool withCosines>
[[gnu::always_inline]] inline void evaluateFourLanes(const float x[4], float s[4], float c[4]) {
  F64x2 ysLow, ysHigh, ycLow{}, ycHigh{};  // the cosines stay unused in sine4
  const I32x4 low = evaluateLanes<F64x2, withCosines>(loadLanes<F64x2>(x), &ysLow, &ycLow);
  const I32x4 high = evaluateLanes<F64x2, withCosines>(loadLanes<F64x2>(x + 2), &ysHigh, &ycHigh);
  storeAndFinish<withCosines>(x, s, c, __builtin_shufflevector(ysLow, ysHigh, 0, 1, 2, 3),
                              __builtin_shufflevector(ycLow, ycHigh, 0, 1, 2, 3), low, high);
}

#if SJ_AVX2_FORMS
template <bool withCosines>
[[gnu::always_inline]] inline void evaluateFourLanesAvx2(const float x[4], float s[4], float c[4]) {
  F64x4 ys, yc;
  const I32x8 scalar = evaluateLanes<F64x4, withCosines>(loadLanes<F64x4>(x), &ys, &yc);
  storeAndFinish<withCosines>(x, s, c, ys, yc, __builtin_shufflevector(scalar, scalar, 0, 1, 2, 3),
                              __builtin_shufflevector(scalar, scalar, 4, 5, 6, 7));
}
#endif
}  // namespace

// The baseline forms in pairs of lanes (the width of the baseline registers, and the
// width at which Arm fuses multiply-adds).
void sineCosine4(const float x[4], float s[4], float c[4]) { evaluateFourLanes<true>(x, s, c); }

void sine4(const float x[4], float s[4]) { evaluateFourLanes<false>(x, s, nullptr); }

void sineCosineAndSine(float a, float b, float* sineA, float* cosineA, float* sineB) {
  typedef LaneTypes<F64x2>::F32 F32x2;
  F64x2 ys, yc;
  const I32x4 scalar = evaluateLanes<F64x2, true>(F32x2{a, b}, &ys, &yc);
  const F32x2 fs = __builtin_convertvector(ys, F32x2);
  *sineA = fs[0];
  *sineB = fs[1];
  *cosineA = static_cast<float>(yc[0]);
  // A lane of b with an undecided cosine goes to the scalar path too: harmless and rare.
  if (!anyWord(scalar)) return;
  finishPair(a, b, sineA, cosineA, sineB, pairLanes(scalar));
}

#if SJ_AVX2_FORMS
SJ_AVX2_FUNCTION void sineCosine4Avx2(const float x[4], float s[4], float c[4]) {
  evaluateFourLanesAvx2<true>(x, s, c);
}

SJ_AVX2_FUNCTION void sine4Avx2(const float x[4], float s[4]) { evaluateFourLanesAvx2<false>(x, s, nullptr); }
#endif

}  // namespace sj
