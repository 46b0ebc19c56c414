// scenejobs math: correctly rounded single-precision sine and cosine.
//
// Both functions return the float nearest (ties to even) to the exact value of
// sin(x) or cos(x) for every float x, with the argument taken as an exact real
// number (so sine(1e38f) is the correctly rounded sine of that float, not of a
// rounded multiple of pi). The result is the same bit pattern on every target:
// the code uses only integer and separately rounded double operations.
#pragma once

namespace sj {

// sin(x), correctly rounded. sine(+0) = +0, sine(-0) = -0, subnormals map to
// themselves; NaN and +-infinity give a quiet NaN.
float sine(float x);

// cos(x), correctly rounded. cosine(+-0) = 1; NaN and +-infinity give a quiet NaN.
float cosine(float x);

// Both at once with a single argument reduction; *s and *c are exactly what
// sine(x) and cosine(x) return.
void sineCosine(float x, float* s, float* c);

}  // namespace sj
