// Sine and cosine checks for scenejobs: the correctly rounded reference from MPFR, shared by
// the exhaustive check tool and the sampled test.
#pragma once
#include <mpfr.h>
#include <stdint.h>

#include "math/vector.h"

namespace trigcheck {

using sj::bitsOf;
using sj::floatFromBits;
using sj::isNaN;

// MPFR state of one thread: the correctly rounded float of sin or cos of a finite float, from
// MPFR at 80 bits; a value landing exactly on a midpoint is resolved by MPFR's ternary.
struct Reference {
  mpfr_t x, v, w, lo, hi, t;
  Reference() {
    mpfr_inits2(80, v, w, lo, hi, t, (mpfr_ptr)0);
    mpfr_init2(x, 24);
  }
  ~Reference() { mpfr_clears(x, v, w, lo, hi, t, (mpfr_ptr)0); }

  // Correctly rounded float of f(x), and the distance of the exact value from
  // the nearest midpoint, in units of the gap between its neighbouring floats.
  float eval(float in, bool cosine, double* midDistance = nullptr) {
    mpfr_set_flt(x, in, MPFR_RNDN);
    const int inex = cosine ? mpfr_cos(v, x, MPFR_RNDN) : mpfr_sin(v, x, MPFR_RNDN);
    return nearest(v, inex, midDistance);
  }

  // Both at once: value[0] = sin, value[1] = cos, with their distances; approx gets the exact
  // values to double precision.
  void evalBoth(float in, float value[2], double midDistance[2], double approx[2]) {
    mpfr_set_flt(x, in, MPFR_RNDN);
    const int inex = mpfr_sin_cos(v, w, x, MPFR_RNDN);
    // Per result 0 (exact), 1 (rounded up) or 2 (rounded down).
    const int up[2] = {inex & 3, (inex >> 2) & 3};
    mpfr_ptr results[2] = {v, w};
    for (int f = 0; f < 2; ++f) {
      approx[f] = mpfr_get_d(results[f], MPFR_RNDN);
      value[f] = nearest(results[f], up[f] == 1 ? 1 : up[f] == 2 ? -1 : 0, &midDistance[f]);
    }
  }

 private:
  // The float nearest to the exact value that r approximates at 80 bits; inex > 0 when r
  // lies above the exact value, < 0 below.
  float nearest(mpfr_ptr r, int inex, double* midDistance) {
    const float lower = mpfr_get_flt(r, MPFR_RNDD);
    const float upper = mpfr_get_flt(r, MPFR_RNDU);
    if (lower == upper) {  // exactly a float (only for zero arguments)
      if (midDistance != nullptr) *midDistance = 0.5;
      return lower;
    }
    // The midpoint of the two floats is exact at 80 bits.
    mpfr_set_flt(lo, lower, MPFR_RNDN);
    mpfr_set_flt(hi, upper, MPFR_RNDN);
    mpfr_add(t, lo, hi, MPFR_RNDN);
    mpfr_div_2ui(t, t, 1, MPFR_RNDN);
    const int side = mpfr_cmp(r, t);
    float out;
    if (side == 0) {
      // r is the midpoint itself; the exact value lies on the side given by inex.
      out = inex > 0 ? lower : upper;
    } else {
      out = side < 0 ? lower : upper;
    }
    if (midDistance == nullptr) return out;
    mpfr_sub(t, r, t, MPFR_RNDN);
    mpfr_abs(t, t, MPFR_RNDN);
    mpfr_sub(hi, hi, lo, MPFR_RNDN);
    mpfr_div(t, t, hi, MPFR_RNDN);
    *midDistance = mpfr_get_d(t, MPFR_RNDN);
    return out;
  }
};

// |ours - exact| in ulps of the correctly rounded result, from the exact value to double
// precision (plenty for an error measured in ulps of a float).
inline double ulpError(float ours, float correct, double exact) {
  const uint32_t e = (bitsOf(correct) >> 23) & 0xff;
  const double ulp = e == 0 ? 0x1p-149 : __builtin_ldexp(1.0, static_cast<int>(e) - 150);
  const double d = (static_cast<double>(ours) - exact) / ulp;
  return d < 0 ? -d : d;
}

}  // namespace trigcheck
