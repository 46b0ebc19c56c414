// The single-instruction minNum and maxNum forms (src/math/simd.h) against the exact
// sj::minNum and sj::maxNum, bit for bit, wherever their condition holds: the first operand
// any float but a signalling NaN, the second any number (and, for the forms without the sign
// mending, neither -0). Built once for the vector backend
// of the target and once for the scalar backend.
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

TEST(MinMaxNumbers, VectorFormsEqualTheExactOnesOverStructuredPairs) {
  const std::vector<uint32_t> values = structuredFloats();
  const auto minNumWithNumber = [](sj::simd::Float4 a, sj::simd::Float4 b) { return sj::simd::minNumWithNumber(a, b); };
  const auto maxNumWithNumber = [](sj::simd::Float4 a, sj::simd::Float4 b) { return sj::simd::maxNumWithNumber(a, b); };
  const auto minNum = [](float a, float b) { return sj::minNum(a, b); };
  const auto maxNum = [](float a, float b) { return sj::maxNum(a, b); };
  EXPECT_EQ(describe(compareLanes(values, values, minNumWithNumber, minNum)), "");
  EXPECT_EQ(describe(compareLanes(values, values, maxNumWithNumber, maxNum)), "");
}

// Without -0 among the operands, the comparison alone suffices.
TEST(MinMaxNumbers, FormsWithoutMinusZeroEqualTheExactOnes) {
  const std::vector<uint32_t> values = structuredFloats();
  const auto minNoMinusZero = [](sj::simd::Float4 a, sj::simd::Float4 b) { return sj::simd::minNumNoMinusZero(a, b); };
  const auto maxNoMinusZero = [](sj::simd::Float4 a, sj::simd::Float4 b) { return sj::simd::maxNumNoMinusZero(a, b); };
  const auto minNum = [](float a, float b) { return sj::minNum(a, b); };
  const auto maxNum = [](float a, float b) { return sj::maxNum(a, b); };
  EXPECT_EQ(describe(compareLanes(values, values, minNoMinusZero, minNum, false)), "");
  EXPECT_EQ(describe(compareLanes(values, values, maxNoMinusZero, maxNum, false)), "");
  const auto scalarMin = [](sj::simd::Float4 a, sj::simd::Float4 b) {
    return sj::simd::lanes(sj::minNumNoMinusZero(a[0], b[0]), sj::minNumNoMinusZero(a[1], b[1]),
                           sj::minNumNoMinusZero(a[2], b[2]), sj::minNumNoMinusZero(a[3], b[3]));
  };
  const auto scalarMax = [](sj::simd::Float4 a, sj::simd::Float4 b) {
    return sj::simd::lanes(sj::maxNumNoMinusZero(a[0], b[0]), sj::maxNumNoMinusZero(a[1], b[1]),
                           sj::maxNumNoMinusZero(a[2], b[2]), sj::maxNumNoMinusZero(a[3], b[3]));
  };
  EXPECT_EQ(describe(compareLanes(values, values, scalarMin, minNum, false)), "");
  EXPECT_EQ(describe(compareLanes(values, values, scalarMax, maxNum, false)), "");
}

TEST(MinMaxNumbers, ScalarFormsEqualTheExactOnes) {
  const std::vector<uint32_t> values = structuredFloats();
  int wrong = 0;
  for (uint32_t a : values) {
    if (isSignallingNaN(a)) continue;
    for (uint32_t b : values) {
      if (sj::isNaN(floatFromBits(b))) continue;
      const float x = floatFromBits(a), y = floatFromBits(b);
      wrong += bitsOf(sj::minNumWithNumber(x, y)) != bitsOf(sj::minNum(x, y));
      wrong += bitsOf(sj::maxNumWithNumber(x, y)) != bitsOf(sj::maxNum(x, y));
    }
  }
  EXPECT_EQ(wrong, 0);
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

}  // namespace
