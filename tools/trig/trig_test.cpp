// Sampled check of sj::sine / sj::cosine against MPFR: the hardest rounding
// cases, every argument of the hard-case tables, every exponent, seeded random
// inputs, special values, arguments near multiples of pi/2 and the angles a
// cone job feeds in; sj::sineCosine, sj::sineCosine4, sj::sine4 and sj::sineCosineAndSine
// must agree with the single functions on all of them. The exhaustive proof over all 2^32 inputs
// is trig_check.
#include <gtest/gtest.h>
#include <mpfr.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "math/trig/trig.h"
#include "math/trig/trig_hard_cases.h"
#include "trig_builds.h"
#include "trig_reference.h"

namespace {

using namespace trigcheck;


// Checks both functions and sineCosine on every input, and each four-lane form
// with every input in every lane beside its neighbours; reports the first few
// mismatches and returns how many results were wrong.
size_t checkAll(const std::vector<float>& inputs, const char* what) {
  Reference ref;
  size_t wrong = 0;
  const size_t n = inputs.size();
  for (const Build& build : builds()) {  // the shipped four-lane form and its AVX2 form
    for (size_t i = 0; i < n; ++i) {
      const float x4[4] = {inputs[i], inputs[(i + 1) % n], inputs[(i + 2) % n], inputs[(i + 3) % n]};
      float s4[4], c4[4], sineOnly4[4];
      build.sineCosine4(x4, s4, c4);
      build.sine4(x4, sineOnly4);
      for (int lane = 0; lane < 4; ++lane) {
        float s, c;
        sj::sineCosine(x4[lane], &s, &c);
        const bool ok = (bitsOf(s4[lane]) == bitsOf(s) || (isNaN(s4[lane]) && isNaN(s))) &&
                        (bitsOf(c4[lane]) == bitsOf(c) || (isNaN(c4[lane]) && isNaN(c))) &&
                        (bitsOf(sineOnly4[lane]) == bitsOf(s) || (isNaN(sineOnly4[lane]) && isNaN(s)));
        if (!ok && ++wrong <= 10) {
          ADD_FAILURE() << what << ": sineCosine4 and sine4 of the " << build.name << " build, lane " << lane << " of 0x" << std::hex << bitsOf(x4[lane]) << " gave 0x"
                        << bitsOf(s4[lane]) << ", 0x" << bitsOf(c4[lane]) << " and 0x" << bitsOf(sineOnly4[lane]) << " instead of 0x" << bitsOf(s) << ", 0x"
                        << bitsOf(c) << std::dec;
        }
      }
      // The two-lane form, the input beside its neighbour.
      float sa, ca, sb, s, c, sNext, cNext;
      build.sineCosineAndSine(x4[0], x4[1], &sa, &ca, &sb);
      sj::sineCosine(x4[0], &s, &c);
      sj::sineCosine(x4[1], &sNext, &cNext);
      const auto same = [](float a, float b) { return bitsOf(a) == bitsOf(b) || (isNaN(a) && isNaN(b)); };
      if (!(same(sa, s) && same(ca, c) && same(sb, sNext)) && ++wrong <= 10) {
        ADD_FAILURE() << what << ": sineCosineAndSine of the " << build.name << " build on 0x" << std::hex
                      << bitsOf(x4[0]) << " and 0x" << bitsOf(x4[1]) << std::dec;
      }
    }
  }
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

// The arguments whose exact sine or cosine lies closest to the midpoint between two floats
// (distance in units of the gap between them), found by the exhaustive run of trig_check,
// with the correctly rounded result: golden values, whatever the library's tables hold.
const sj::trig::HardCase kHardestSine[] = {
    {0x73243f06u, 0x3e943a84u},  // x = 0x1.487e0cp+103  4.691e-10
    {0x46199998u, 0xbeb1fa5du},  // x = 0x1.33333p+13    6.564e-10
    {0x55cafb2au, 0xbf7e7a17u},  // x = 0x1.95f654p+44   1.267e-09
    {0x67a9242bu, 0xbf7fab81u},  // x = 0x1.524856p+80   1.399e-09
    {0x4371ade3u, 0x3e62da56u},  // x = 0x1.e35bc6p+7    2.073e-09
    {0x5f208d82u, 0x3f2c7688u},  // x = 0x1.411b04p+63   2.325e-09
    {0x7a5aacdbu, 0x3eda83bbu},  // x = 0x1.b559b6p+117  2.930e-09
    {0x6446cec0u, 0xbf6995bdu},  // x = 0x1.8d9d8p+73    3.010e-09
    {0x79d1f6d3u, 0xbf7a88eeu},  // x = 0x1.a3eda6p+116  3.117e-09
    {0x61dfc847u, 0xbf0094dfu},  // x = 0x1.bf908ep+68   3.572e-09
    {0x5dadd689u, 0xbf74fc9eu},  // x = 0x1.5bad12p+60   3.720e-09
    {0x4fb56937u, 0xbf7ffcb7u},  // x = 0x1.6ad26ep+32   3.807e-09
};

const sj::trig::HardCase kHardestCosine[] = {
    {0x6115cb11u, 0x3f78142fu},  // x = 0x1.2b9622p+67   2.428e-10
    {0x59443c0au, 0x3f425f62u},  // x = 0x1.887814p+51   2.468e-10
    {0x5f18b878u, 0x3f7f14bbu},  // x = 0x1.3170fp+63    3.133e-10
    {0x7a4b1a27u, 0x3f7c54dau},  // x = 0x1.96344ep+117  6.033e-10
    {0x5922aa80u, 0x3f08aebfu},  // x = 0x1.4555p+51     1.288e-09
    {0x7908cd73u, 0x3f798bb5u},  // x = 0x1.119ae6p+115  1.384e-09
    {0x61703976u, 0x3edacc56u},  // x = 0x1.e072ecp+67   1.471e-09
    {0x3c107fe6u, 0x3f7ffd74u},  // x = 0x1.20ffccp-7    1.694e-09
    {0x55e5235du, 0xbe83c11au},  // x = 0x1.ca46bap+44   2.072e-09
    {0x39800000u, 0x3f800000u},  // x = 0x1p-12          2.484e-09
    {0x424790ceu, 0x3f6e4c01u},  // x = 0x1.8f219cp+5    3.633e-09
    {0x3a544395u, 0x3f7ffffbu},  // x = 0x1.a8872ap-11   3.730e-09
};

struct HardCaseTable {
  const char* function;
  bool cosine;
  const sj::trig::HardCase* libraryBegin;  // the library's table: every undecided argument
  const sj::trig::HardCase* libraryEnd;
  const sj::trig::HardCase* hardestBegin;  // the golden values above
  const sj::trig::HardCase* hardestEnd;
};

// The library's tables are ascending (it searches them by bisection) and hold the correctly
// rounded results; the hardest arguments give their golden results; every argument, its
// negation and its neighbours (which take the fast path) agree in every form.
TEST(Trig, HardCases) {
  const HardCaseTable tables[] = {
      {"sine", false, std::begin(sj::trig::kSineHard), std::end(sj::trig::kSineHard), std::begin(kHardestSine),
       std::end(kHardestSine)},
      {"cosine", true, std::begin(sj::trig::kCosineHard), std::end(sj::trig::kCosineHard), std::begin(kHardestCosine),
       std::end(kHardestCosine)},
  };
  Reference ref;
  std::vector<float> inputs;
  for (const HardCaseTable& t : tables) {
    for (const sj::trig::HardCase* h = t.libraryBegin; h != t.libraryEnd; ++h) {
      if (h != t.libraryBegin) EXPECT_LT(h[-1].input, h->input) << t.function << " table not ascending at 0x" << std::hex << h->input;
      const float x = floatFromBits(h->input);
      EXPECT_EQ(bitsOf(ref.eval(x, t.cosine)), h->result) << t.function << " table at 0x" << std::hex << h->input;
      for (uint32_t bits : {h->input, h->input | 0x80000000u, h->input - 1, h->input + 1}) inputs.push_back(floatFromBits(bits));
    }
    for (const sj::trig::HardCase* h = t.hardestBegin; h != t.hardestEnd; ++h) {
      const float x = floatFromBits(h->input);
      EXPECT_EQ(bitsOf(t.cosine ? sj::cosine(x) : sj::sine(x)), h->result) << t.function << " of 0x" << std::hex << h->input;
      inputs.push_back(x);
      inputs.push_back(-x);
    }
  }
  EXPECT_EQ(checkAll(inputs, "hard case"), 0u);
}

TEST(Trig, SpecialValues) {
  const float inf = floatFromBits(0x7f800000u);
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
      {floatFromBits(0x7fc00000u), nan, nan},
      {floatFromBits(0xffc00001u), nan, nan},
      {floatFromBits(0x7f800001u), nan, nan},  // signalling NaN
      {floatFromBits(0x00000001u), 0x00000001u, 0x3f800000u},
      {floatFromBits(0x80000001u), 0x80000001u, 0x3f800000u},
      {floatFromBits(0x007fffffu), 0x007fffffu, 0x3f800000u},
      {floatFromBits(0x00800000u), 0x00800000u, 0x3f800000u},
      {floatFromBits(0x397fffffu), 0x397fffffu, 0x3f800000u},  // just below 2^-12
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
  for (uint32_t b = 1; b < 0x00800000u; b = b * 3 + 1) inputs.push_back(floatFromBits(b));
  for (uint32_t b = 0x397ffff0u; b < 0x39800010u; ++b) inputs.push_back(floatFromBits(b));
  for (uint32_t b = 0x7f7fff00u; b <= 0x7f7fffffu; ++b) inputs.push_back(floatFromBits(b));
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
    for (uint32_t m : {0u, 1u, 2u, 0x400000u, 0x7ffffeu, 0x7fffffu}) inputs.push_back(floatFromBits(base | m));
    for (uint32_t i = 0; i < 1024; ++i) inputs.push_back(floatFromBits(base | ((i * 0x1ffd3u + 7u) & 0x7fffffu)));
  }
  EXPECT_EQ(checkAll(inputs, "exponent sweep"), 0u);
}

TEST(Trig, RandomSeeded) {
  std::mt19937 rng(20240611u);
  std::vector<float> inputs;
  // Uniform bit patterns (all magnitudes) and uniform values in [-10, 10].
  for (int i = 0; i < 1200000; ++i) {
    float x = floatFromBits(rng());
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
  for (uint32_t b : kDeepestReductions) inputs.push_back(floatFromBits(b));
  mpfr_t t;
  mpfr_init2(t, 300);
  auto addAround = [&](double k) {
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_d(t, t, k * 0.5, MPFR_RNDN);
    const uint32_t b = bitsOf(mpfr_get_flt(t, MPFR_RNDN));
    for (uint32_t d = 0; d < 9; ++d) inputs.push_back(floatFromBits(b + d - 4));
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
