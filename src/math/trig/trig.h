// scenejobs math: correctly rounded single-precision sine and cosine.
//
// Both functions return the float nearest (ties to even) to the exact value of
// sin(x) or cos(x) for every float x, with the argument taken as an exact real
// number (so sine(1e38f) is the correctly rounded sine of that float, not of a
// rounded multiple of pi). The result is unique, so it is the same bit pattern
// on every target, whether or not the target fuses multiply-adds.
#pragma once
#include "math/processor.h"

namespace sj {

// sin(x), correctly rounded. sine(+0) = +0, sine(-0) = -0, subnormals map to
// themselves; NaN and +-infinity give a quiet NaN.
float sine(float x);

// cos(x), correctly rounded. cosine(+-0) = 1; NaN and +-infinity give a quiet NaN.
float cosine(float x);

// Both at once with a single argument reduction; *s and *c are exactly what
// sine(x) and cosine(x) return.
void sineCosine(float x, float* s, float* c);

// Four lanes of sineCosine at once: s[i] and c[i] get exactly the bits of
// sine(x[i]) and cosine(x[i]) for every input, NaN lanes a quiet NaN. The
// lanes with 2^-12 <= |x| < 2^17 are evaluated together in double-precision
// vector arithmetic; any other lane, and a lane whose result lies too near a
// rounding midpoint (about one in 2^23), is finished by the scalar path, so a
// call costs one vector evaluation plus one scalar call per such lane. The
// arrays need no particular alignment; s and c must not overlap x or each other.
void sineCosine4(const float x[4], float s[4], float c[4]);

// The sines of sineCosine4 alone, for less work: s[i] gets exactly the bits of sine(x[i]).
void sine4(const float x[4], float s[4]);

// sin a, cos a and sin b at once, in two lanes: exactly the bits of sine(a), cosine(a) and
// sine(b). As in sineCosine4, a lane outside 2^-12 <= |x| < 2^17 or too near a rounding
// midpoint is finished by the scalar path.
void sineCosineAndSine(float a, float b, float* sineA, float* cosineA, float* sineB);

#if SJ_AVX2_FORMS
// sineCosine4 and sine4 in 256-bit registers, the same bits; only for a processor that runs
// AVX2.
void sineCosine4Avx2(const float x[4], float s[4], float c[4]);
void sine4Avx2(const float x[4], float s[4]);
#endif

}  // namespace sj
