// Sine and cosine checks for scenejobs: the correctly rounded reference from MPFR, shared by
// the exhaustive check tool and the sampled test.
#pragma once
#include <mpfr.h>
#include <stdint.h>
#include <string.h>

namespace trigcheck {

inline uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
inline float floatOf(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}
inline bool isNaN(float f) { return (bitsOf(f) & 0x7fffffffu) > 0x7f800000u; }

// MPFR state of one thread: the correctly rounded float of sin or cos of a finite float, from
// MPFR at 80 bits; a value landing exactly on a midpoint is resolved by MPFR's ternary.
struct Reference {
  mpfr_t x, v, lo, hi, t;
  Reference() {
    mpfr_inits2(80, v, lo, hi, t, (mpfr_ptr)0);
    mpfr_init2(x, 24);
  }
  ~Reference() { mpfr_clears(x, v, lo, hi, t, (mpfr_ptr)0); }

  // Correctly rounded float of f(x), and the distance of the exact value from
  // the nearest midpoint, in units of the gap between its neighbouring floats.
  float eval(float in, bool cosine, double* midDistance = nullptr) {
    mpfr_set_flt(x, in, MPFR_RNDN);
    const int inex = cosine ? mpfr_cos(v, x, MPFR_RNDN) : mpfr_sin(v, x, MPFR_RNDN);
    float lower = mpfr_get_flt(v, MPFR_RNDD);
    float upper = mpfr_get_flt(v, MPFR_RNDU);
    float nearest;
    if (lower == upper) {
      nearest = lower;  // exactly a float (only for zero arguments)
      if (midDistance != nullptr) *midDistance = 0.5;
      return nearest;
    }
    // The midpoint of the two floats is exact at 80 bits.
    mpfr_set_flt(lo, lower, MPFR_RNDN);
    mpfr_set_flt(hi, upper, MPFR_RNDN);
    mpfr_add(t, lo, hi, MPFR_RNDN);
    mpfr_div_2ui(t, t, 1, MPFR_RNDN);
    const int side = mpfr_cmp(v, t);
    if (side == 0) {
      // v is the midpoint itself; the exact value lies on the side given by inex.
      nearest = inex > 0 ? lower : upper;
    } else {
      nearest = side < 0 ? lower : upper;
    }
    if (midDistance == nullptr) return nearest;
    mpfr_sub(t, v, t, MPFR_RNDN);
    mpfr_abs(t, t, MPFR_RNDN);
    mpfr_sub(hi, hi, lo, MPFR_RNDN);
    mpfr_div(t, t, hi, MPFR_RNDN);
    *midDistance = mpfr_get_d(t, MPFR_RNDN);
    return nearest;
  }

  // |ours - exact| in ulps of the correctly rounded result.
  double ulpError(float ours, float correct) {
    mpfr_set_flt(t, ours, MPFR_RNDN);
    mpfr_sub(t, t, v, MPFR_RNDN);
    const uint32_t e = (bitsOf(correct) >> 23) & 0xff;
    const int ulpExp = e == 0 ? -149 : static_cast<int>(e) - 150;
    mpfr_mul_2si(t, t, -ulpExp, MPFR_RNDN);
    const double d = mpfr_get_d(t, MPFR_RNDN);
    return d < 0 ? -d : d;
  }
};

}  // namespace trigcheck
