// The exact minNum and maxNum (math/vector.h) against golden values and their definition, and
// the shorter forms (math/simd.h) against the exact ones, bit for bit, wherever their
// condition holds: the first operand any float but a signalling NaN, the second any number
// (and, for the forms without the sign mending, neither -0). Built once for the vector
// backend of the target and once for the scalar backend.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "math/simd.h"

namespace {

using sj::floatFromBits;
using sj::bitsOf;

bool isSignallingNaN(uint32_t bits) { return sj::isNaN(floatFromBits(bits)) && (bits & 0x00400000u) == 0; }

// Every sign and exponent, each with mantissas at the edges of their ranges: zeros,
// subnormals, infinities, quiet NaNs (payload 0, 1 and full), signalling NaNs, normals.
std::vector<uint32_t> structuredFloats() {
  const uint32_t mantissas[] = {0, 1, 0x1234, 0x3FFFFF, 0x400000, 0x400001, 0x5A5A5A, 0x7FFFFF};
  std::vector<uint32_t> values;
  for (uint32_t signAndExponent = 0; signAndExponent < 512; ++signAndExponent)
    for (uint32_t mantissa : mantissas) values.push_back(signAndExponent << 23 | mantissa);
  return values;
}

struct Mismatch {
  uint32_t a, b, got, want;
};

// Runs op on the pairs four lanes at a time (lane j gets pair j of each group, so lanes are
// checked apart from each other) and compares with the exact scalar form.
template <typename VectorOp, typename ExactOp>
std::vector<Mismatch> compareLanes(const std::vector<uint32_t>& as, const std::vector<uint32_t>& bs, VectorOp op,
                                   ExactOp exact, bool minusZeroToo = true) {
  std::vector<Mismatch> wrong;
  std::vector<uint32_t> a4, b4;
  auto flush = [&] {
    while (a4.size() < 4) {
      a4.push_back(a4[0]);
      b4.push_back(b4[0]);
    }
    const sj::simd::Float4 got = op(sj::simd::lanes(floatFromBits(a4[0]), floatFromBits(a4[1]), floatFromBits(a4[2]), floatFromBits(a4[3])),
                                    sj::simd::lanes(floatFromBits(b4[0]), floatFromBits(b4[1]), floatFromBits(b4[2]), floatFromBits(b4[3])));
    for (int j = 0; j < 4; ++j) {
      const uint32_t want = bitsOf(exact(floatFromBits(a4[j]), floatFromBits(b4[j])));
      if (bitsOf(got[j]) != want && wrong.size() < 8) wrong.push_back({a4[j], b4[j], bitsOf(got[j]), want});
    }
    a4.clear();
    b4.clear();
  };
  for (uint32_t a : as) {
    if (isSignallingNaN(a) || (!minusZeroToo && a == 0x80000000u)) continue;
    for (uint32_t b : bs) {
      if (sj::isNaN(floatFromBits(b)) || (!minusZeroToo && b == 0x80000000u)) continue;
      a4.push_back(a);
      b4.push_back(b);
      if (a4.size() == 4) flush();
    }
  }
  if (!a4.empty()) flush();
  return wrong;
}

std::string describe(const std::vector<Mismatch>& wrong) {
  std::string text;
  char line[96];
  for (const Mismatch& m : wrong) {
    snprintf(line, sizeof line, "a %08x b %08x: got %08x, want %08x\n", m.a, m.b, m.got, m.want);
    text += line;
  }
  return text;
}

// minNum and maxNum from their definition, tested in the other order from the library's:
// NaN operands first, then zeros, then the comparison.
uint32_t definedMinOrMax(uint32_t a, uint32_t b, bool max) {
  const float x = floatFromBits(a), y = floatFromBits(b);
  if (sj::isNaN(x)) return b;
  if (sj::isNaN(y)) return a;
  if (x == 0 && y == 0) return max ? a & b : a | b;  // min takes -0, max +0
  return (max ? x > y : x < y) ? a : b;
}

// Golden values of the exact forms, then every structured pair against the definition.
TEST(MinMaxNumbers, ExactFormsFollowTheDefinition) {
  struct Case {
    uint32_t a, b, min, max;
  };
  const Case cases[] = {
      {0x3F800000, 0x40000000, 0x3F800000, 0x40000000},  // 1, 2
      {0x40000000, 0x3F800000, 0x3F800000, 0x40000000},  // 2, 1
      {0x80000000, 0x00000000, 0x80000000, 0x00000000},  // -0, +0
      {0x00000000, 0x80000000, 0x80000000, 0x00000000},  // +0, -0
      {0x80000001, 0x00000001, 0x80000001, 0x00000001},  // the smallest subnormals
      {0xFF800000, 0x7F800000, 0xFF800000, 0x7F800000},  // -infinity, +infinity
      {0x7FC00000, 0x3F800000, 0x3F800000, 0x3F800000},  // NaN, 1: the number
      {0x3F800000, 0xFFC00001, 0x3F800000, 0x3F800000},  // 1, negative NaN: the number
      {0x7F800001, 0xBF800000, 0xBF800000, 0xBF800000},  // signalling NaN, -1: the number
      {0x7FC00001, 0xFFC00002, 0xFFC00002, 0xFFC00002},  // two NaNs: b
  };
  for (const Case& c : cases) {
    const float a = floatFromBits(c.a), b = floatFromBits(c.b);
    EXPECT_EQ(bitsOf(sj::minNum(a, b)), c.min) << std::hex << "minNum " << c.a << ", " << c.b;
    EXPECT_EQ(bitsOf(sj::maxNum(a, b)), c.max) << std::hex << "maxNum " << c.a << ", " << c.b;
  }
  const std::vector<uint32_t> values = structuredFloats();
  int wrong = 0;
  for (uint32_t a : values) {
    for (uint32_t b : values) {
      wrong += bitsOf(sj::minNum(floatFromBits(a), floatFromBits(b))) != definedMinOrMax(a, b, false);
      wrong += bitsOf(sj::maxNum(floatFromBits(a), floatFromBits(b))) != definedMinOrMax(a, b, true);
    }
  }
  EXPECT_EQ(wrong, 0);
}

using LaneOp = sj::simd::Float4 (*)(sj::simd::Float4, sj::simd::Float4);

// A scalar form applied to each lane.
template <float (*scalar)(float, float)>
sj::simd::Float4 eachLaneOf(sj::simd::Float4 a, sj::simd::Float4 b) {
  return sj::simd::lanes(scalar(a[0], b[0]), scalar(a[1], b[1]), scalar(a[2], b[2]), scalar(a[3], b[3]));
}

// Every shorter form, scalar and four-lane, equals the exact one wherever its condition holds.
TEST(MinMaxNumbers, ShorterFormsEqualTheExactOnesOverStructuredPairs) {
  struct Form {
    const char* name;
    LaneOp op;
    bool max;
    bool minusZeroToo;  // false: the form needs both operands other than -0
  };
  const Form forms[] = {
      {"simd::minNumWithNumber", sj::simd::minNumWithNumber, false, true},
      {"simd::maxNumWithNumber", sj::simd::maxNumWithNumber, true, true},
      {"simd::minNumNoMinusZero", sj::simd::minNumNoMinusZero, false, false},
      {"simd::maxNumNoMinusZero", sj::simd::maxNumNoMinusZero, true, false},
      {"minNumWithNumber", eachLaneOf<sj::minNumWithNumber>, false, true},
      {"maxNumWithNumber", eachLaneOf<sj::maxNumWithNumber>, true, true},
      {"minNumNoMinusZero", eachLaneOf<sj::minNumNoMinusZero>, false, false},
      {"maxNumNoMinusZero", eachLaneOf<sj::maxNumNoMinusZero>, true, false},
  };
  const std::vector<uint32_t> values = structuredFloats();
  const auto minNum = [](float a, float b) { return sj::minNum(a, b); };
  const auto maxNum = [](float a, float b) { return sj::maxNum(a, b); };
  for (const Form& f : forms) {
    const std::vector<Mismatch> wrong = f.max ? compareLanes(values, values, f.op, maxNum, f.minusZeroToo)
                                              : compareLanes(values, values, f.op, minNum, f.minusZeroToo);
    EXPECT_EQ(describe(wrong), "") << f.name;
  }
}

// A sweep of first operands over the whole bit range (every 127th group of four, so every
// sign and exponent with about sixteen thousand mantissas each) against the bounds the jobs use
// and the values next to them: the two largest finite floats, the zeros, the smallest
// subnormals, one.
TEST(MinMaxNumbers, SweptFirstOperandsAgainstTheJobsBounds) {
  const uint32_t bounds[] = {0x7F7FFFFF, 0xFF7FFFFF, 0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x3F800000};
  for (uint32_t b : bounds) {
    const sj::simd::Float4 bound = sj::simd::broadcast(floatFromBits(b));
    uint64_t wrong = 0;
    for (uint64_t a = 0; a < (1ull << 32); a += 4 * 127) {
      float x4[4];
      for (int j = 0; j < 4; ++j) {
        const uint32_t bits = static_cast<uint32_t>(a + j);
        x4[j] = floatFromBits(isSignallingNaN(bits) ? bits | 0x00400000u : bits);  // outside the condition: its quiet twin
      }
      const sj::simd::Float4 x = sj::simd::lanes(x4[0], x4[1], x4[2], x4[3]);
      const sj::simd::Float4 lo = sj::simd::minNumWithNumber(x, bound);
      const sj::simd::Float4 hi = sj::simd::maxNumWithNumber(x, bound);
      for (int j = 0; j < 4; ++j) {
        wrong += bitsOf(lo[j]) != bitsOf(sj::minNum(x4[j], floatFromBits(b)));
        wrong += bitsOf(hi[j]) != bitsOf(sj::maxNum(x4[j], floatFromBits(b)));
      }
    }
    EXPECT_EQ(wrong, 0u) << "bound " << std::hex << b;
  }
}

// The lane helpers that name a target instruction on Arm (the NaN test takes the largest lane,
// the pair sums one pairwise add) and the shuffles, on values that tell the lanes apart.
TEST(LaneHelpers, NaNTestPairSumsAndShuffles) {
  using sj::simd::Float4;
  using sj::simd::lanes;
  const float inf = floatFromBits(0x7F800000);
  const uint32_t nans[] = {0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFFFFFFF};  // quiet, negative, signalling, all ones
  const float numbers[] = {-inf, -1.0f, 0.0f, sj::largestFloat, inf};
  for (float n : numbers) EXPECT_FALSE(sj::simd::anyNaN(sj::simd::broadcast(n))) << n;
  for (uint32_t nan : nans) {
    for (int lane = 0; lane < 4; ++lane) {
      float x[4] = {-inf, inf, sj::largestFloat, 1.0f};
      x[lane] = floatFromBits(nan);
      EXPECT_TRUE(sj::simd::anyNaN(lanes(x[0], x[1], x[2], x[3]))) << std::hex << nan << " in lane " << lane;
    }
  }

  // Each sum rounded on its own: 1 + 2^-24 rounds to 1, and 2^24 + 1 to 2^24.
  const Float4 sums = sj::simd::pairSums(lanes(1.0f, 0x1p-24f, 0x1p24f, 1.0f));
  EXPECT_EQ(bitsOf(sums[0]), bitsOf(1.0f));
  EXPECT_EQ(bitsOf(sums[1]), bitsOf(0x1p24f));

  Float4 a = lanes(0, 1, 2, 3), b = lanes(4, 5, 6, 7), c = lanes(8, 9, 10, 11), d = lanes(12, 13, 14, 15);
  sj::simd::transpose(a, b, c, d);
  const Float4 rows[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(rows[i][j], static_cast<float>(4 * j + i)) << "row " << i << " lane " << j;

  float pairs[8];
  sj::simd::storePairs(pairs, lanes(0, 2, 4, 6), lanes(1, 3, 5, 7));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(pairs[k], static_cast<float>(k));
}

}  // namespace
