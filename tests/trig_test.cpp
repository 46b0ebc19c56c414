// Sampled check of sj::sine / sj::cosine against MPFR: the hardest rounding
// cases, every exponent, seeded random inputs, special values, arguments near
// multiples of pi/2 and the angles a cone job feeds in. The exhaustive proof
// over all 2^32 inputs is tools/trig_check.
#include <gtest/gtest.h>
#include <mpfr.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "math/trig.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
float floatOf(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}
bool isNaN(float f) { return (bitsOf(f) & 0x7fffffffu) > 0x7f800000u; }

// Correctly rounded float of sin or cos of a finite float, from MPFR at 80
// bits; a value landing exactly on a midpoint is resolved by MPFR's ternary.
class Reference {
 public:
  Reference() {
    mpfr_inits2(80, v_, lo_, hi_, mid_, (mpfr_ptr)0);
    mpfr_init2(x_, 24);
  }
  ~Reference() { mpfr_clears(x_, v_, lo_, hi_, mid_, (mpfr_ptr)0); }

  float eval(float in, bool cosine) {
    mpfr_set_flt(x_, in, MPFR_RNDN);
    const int inex = cosine ? mpfr_cos(v_, x_, MPFR_RNDN) : mpfr_sin(v_, x_, MPFR_RNDN);
    const float lower = mpfr_get_flt(v_, MPFR_RNDD);
    const float upper = mpfr_get_flt(v_, MPFR_RNDU);
    if (lower == upper) return lower;
    mpfr_set_flt(lo_, lower, MPFR_RNDN);
    mpfr_set_flt(hi_, upper, MPFR_RNDN);
    mpfr_add(mid_, lo_, hi_, MPFR_RNDN);
    mpfr_div_2ui(mid_, mid_, 1, MPFR_RNDN);
    const int side = mpfr_cmp(v_, mid_);
    if (side == 0) return inex > 0 ? lower : upper;
    return side < 0 ? lower : upper;
  }

 private:
  mpfr_t x_, v_, lo_, hi_, mid_;
};

// Checks both functions and sineCosine on every input; reports the first few
// mismatches and returns how many inputs were wrong.
size_t checkAll(const std::vector<float>& inputs, const char* what) {
  Reference ref;
  size_t wrong = 0;
  for (float x : inputs) {
    float s, c;
    sj::sineCosine(x, &s, &c);
    const float ours[2] = {sj::sine(x), sj::cosine(x)};
    const float pair[2] = {s, c};
    for (int f = 0; f < 2; ++f) {
      const bool ok = (isNaN(x) || (bitsOf(x) & 0x7fffffffu) == 0x7f800000u)
                          ? isNaN(ours[f]) && isNaN(pair[f])
                          : bitsOf(ours[f]) == bitsOf(ref.eval(x, f == 1)) && bitsOf(pair[f]) == bitsOf(ours[f]);
      if (!ok && ++wrong <= 10) {
        ADD_FAILURE() << what << ": " << (f ? "cosine" : "sine") << "(" << x << " = 0x" << std::hex << bitsOf(x)
                      << ") gave 0x" << bitsOf(ours[f]) << ", sineCosine 0x" << bitsOf(pair[f]) << std::dec;
      }
    }
  }
  return wrong;
}

// Arguments whose exact sine or cosine lies closest to the midpoint between two
// floats (distance in units of the gap between them), found by the exhaustive
// run of tools/trig_check, with the correctly rounded result.
struct HardCase {
  uint32_t input;
  uint32_t result;
};

const HardCase kSineHard[] = {
    {0x5737f7c7u, 0xbf7e615fu},  // x = 0x1.6fef8ep+47   3.377e-07
    {0x66c37faau, 0x3d3e367bu},  // x = 0x1.86ff54p+78   4.599e-07
    {0xbaed56ebu, 0xbaed56e2u},  // x = -0x1.daadd6p-10  5.493e-07
    {0xeb64abc0u, 0xbf1332dbu},  // x = -0x1.c9578p+87   6.194e-07
    {0x4c208a17u, 0x3f7801f1u},  // x = 0x1.41142ep+25   8.280e-07
};

const HardCase kCosineHard[] = {
    {0xc062dff4u, 0xbf6b756du},  // x = -0x1.c5bfe8p+1   8.261e-07
    {0xd4e384f0u, 0x3f7eee5au},  // x = -0x1.c709ep+42   9.633e-07
    {0x5a6ab8a7u, 0x3f5d9235u},  // x = 0x1.d5714ep+53   1.349e-06
    {0x6e8dff7du, 0x3e829a70u},  // x = 0x1.1bfefap+94   1.829e-06
    {0xc3ede2a6u, 0xbe37ed42u},  // x = -0x1.dbc54cp+8   2.028e-06
};

TEST(Trig, HardCases) {
  struct Table {
    const HardCase* begin;
    const HardCase* end;
    bool cosine;
  };
  const Table tables[] = {{std::begin(kSineHard), std::end(kSineHard), false},
                          {std::begin(kCosineHard), std::end(kCosineHard), true}};
  std::vector<float> inputs;
  for (const Table& t : tables) {
    for (const HardCase* h = t.begin; h != t.end; ++h) {
      const float x = floatOf(h->input);
      const float got = t.cosine ? sj::cosine(x) : sj::sine(x);
      EXPECT_EQ(bitsOf(got), h->result) << (t.cosine ? "cosine" : "sine") << " of 0x" << std::hex << h->input;
      inputs.push_back(x);
      inputs.push_back(-x);
    }
  }
  EXPECT_EQ(checkAll(inputs, "hard case"), 0u);
}

TEST(Trig, SpecialValues) {
  const float inf = floatOf(0x7f800000u);
  struct Case {
    float x;
    uint32_t sine, cosine;  // expected bits; 0xffffffff = any NaN
  };
  const uint32_t nan = 0xffffffffu;
  const Case cases[] = {
      {0.0f, 0x00000000u, 0x3f800000u},
      {-0.0f, 0x80000000u, 0x3f800000u},
      {inf, nan, nan},
      {-inf, nan, nan},
      {floatOf(0x7fc00000u), nan, nan},
      {floatOf(0xffc00001u), nan, nan},
      {floatOf(0x7f800001u), nan, nan},  // signalling NaN
      {floatOf(0x00000001u), 0x00000001u, 0x3f800000u},
      {floatOf(0x80000001u), 0x80000001u, 0x3f800000u},
      {floatOf(0x007fffffu), 0x007fffffu, 0x3f800000u},
      {floatOf(0x00800000u), 0x00800000u, 0x3f800000u},
      {floatOf(0x397fffffu), 0x397fffffu, 0x3f800000u},  // just below 2^-12
  };
  for (const Case& c : cases) {
    const float got[2] = {sj::sine(c.x), sj::cosine(c.x)};
    const uint32_t want[2] = {c.sine, c.cosine};
    for (int f = 0; f < 2; ++f) {
      if (want[f] == nan) {
        EXPECT_TRUE(isNaN(got[f])) << f << " of 0x" << std::hex << bitsOf(c.x);
      } else {
        EXPECT_EQ(bitsOf(got[f]), want[f]) << f << " of 0x" << std::hex << bitsOf(c.x);
      }
    }
  }
  // Subnormals, the 2^-12 boundary, and the largest magnitudes.
  std::vector<float> inputs;
  for (uint32_t b = 1; b < 0x00800000u; b = b * 3 + 1) inputs.push_back(floatOf(b));
  for (uint32_t b = 0x397ffff0u; b < 0x39800010u; ++b) inputs.push_back(floatOf(b));
  for (uint32_t b = 0x7f7fff00u; b <= 0x7f7fffffu; ++b) inputs.push_back(floatOf(b));
  for (const Case& c : cases) inputs.push_back(c.x);
  const size_t n = inputs.size();
  for (size_t i = 0; i < n; ++i) inputs.push_back(-inputs[i]);
  EXPECT_EQ(checkAll(inputs, "special"), 0u);
}

TEST(Trig, EveryExponent) {
  // For each sign and exponent: the end mantissas and a spread between them.
  std::vector<float> inputs;
  for (uint32_t se = 0; se < 512; ++se) {
    if ((se & 0xff) == 0xff) continue;  // infinities and NaNs are covered above
    const uint32_t base = ((se >> 8) << 31) | ((se & 0xff) << 23);
    for (uint32_t m : {0u, 1u, 2u, 0x400000u, 0x7ffffeu, 0x7fffffu}) inputs.push_back(floatOf(base | m));
    for (uint32_t i = 0; i < 1024; ++i) inputs.push_back(floatOf(base | ((i * 0x1ffd3u + 7u) & 0x7fffffu)));
  }
  EXPECT_EQ(checkAll(inputs, "exponent sweep"), 0u);
}

TEST(Trig, RandomSeeded) {
  std::mt19937 rng(20240611u);
  std::vector<float> inputs;
  // Uniform bit patterns (all magnitudes) and uniform values in [-10, 10].
  for (int i = 0; i < 1200000; ++i) {
    float x = floatOf(rng());
    if (isNaN(x)) x = 1.0f;
    inputs.push_back(x);
  }
  std::uniform_real_distribution<float> small(-10.0f, 10.0f);
  for (int i = 0; i < 400000; ++i) inputs.push_back(small(rng));
  EXPECT_EQ(checkAll(inputs, "random"), 0u);
}

// Floats closest to a multiple of pi/2 relative to their size (|x*2/pi - k|
// down to 2^-30), where the reduction cancels the most bits; found by a search
// over all floats.
const uint32_t kDeepestReductions[] = {
    0x6f79be45u, 0x50a3e87fu, 0x437ce5f1u, 0x6a1976f1u, 0x53b146a6u, 0x65898498u, 0x77584625u,
    0x4c2332e9u, 0x4096cbe4u, 0x6c55da58u, 0x5c07bcd0u, 0x474d246fu, 0x723fa09au, 0x4a2562aeu,
    0x642e0733u, 0x664e46e4u, 0x4e13d4a5u, 0x7ebdcda0u, 0x5fe4112cu,
};

TEST(Trig, NearMultiplesOfHalfPi) {
  // The deepest reductions, and the float nearest k*pi/2 with its neighbours
  // for small k and for k spread up to the top of the range.
  std::vector<float> inputs;
  for (uint32_t b : kDeepestReductions) inputs.push_back(floatOf(b));
  mpfr_t t;
  mpfr_init2(t, 300);
  auto addAround = [&](double k) {
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_d(t, t, k * 0.5, MPFR_RNDN);
    const uint32_t b = bitsOf(mpfr_get_flt(t, MPFR_RNDN));
    for (uint32_t d = 0; d < 9; ++d) inputs.push_back(floatOf(b + d - 4));
  };
  for (int k = 1; k <= 4000; ++k) addAround(k);
  for (double k = 4096.0; k < 2e38; k *= 1.37) addAround(k);
  mpfr_clear(t);
  const size_t n = inputs.size();
  for (size_t i = 0; i < n; ++i) inputs.push_back(-inputs[i]);
  EXPECT_EQ(checkAll(inputs, "near k*pi/2"), 0u);
}

TEST(Trig, ConeAngles) {
  // A cone job turns its angle in degrees into the half angle and its
  // complement exactly like this.
  std::vector<float> inputs;
  for (int q = 0; q <= 360 * 4; ++q) {
    const float angleDegrees = static_cast<float>(q) * 0.25f;
    const float half = (angleDegrees * 0.017453292f) * 0.5f;
    inputs.push_back(half);
    inputs.push_back(1.5707964f - half);
  }
  EXPECT_EQ(checkAll(inputs, "cone angle"), 0u);
  EXPECT_EQ(bitsOf(sj::sine(1.5707964f)), 0x3f800000u);
  EXPECT_EQ(bitsOf(sj::cosine(1.5707964f)), bitsOf(-4.37113883e-8f));
}

}  // namespace
