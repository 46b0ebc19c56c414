// The Box depth range job: golden intervals, the flat index split, and parallel runs.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "box_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

struct BoxCase {
  const char* name;
  Vec3f centre, extents;
  Interval expected;
  float zRow[4] = {0, 0, 1, 0};  // z components of the view matrix's four columns
};

TEST_F(BoxDepth, GoldenIntervals) {
  const BoxCase cases[] = {
      {"in front", {0, 0, -10}, {1, 2, 3}, {7, 13}},
      {"view column 3 is (0, 0, -5, 1)", {0, 0, -10}, {1, 2, 3}, {12, 18}, {0, 0, 1, -5}},
      {"around the viewer, not clamped", {0, 0, 0}, {1, 1, 1}, {-1, 1}},
      {"a point", {1, 2, -4}, {0, 0, 0}, {4, 4}},
      {"only the z row counts", {4, 0, 0}, {1, 2, 3}, {3, 5}, {-1, 0, 0, 0}},
      {"infinite z extent", {0, 0, -10}, {1, 1, inf}, {-inf, inf}},
      {"0 * inf is NaN at every corner", {0, 0, -10}, {inf, 1, 1}, {largest, -largest}},
      {"NaN centre", {nan, 0, -10}, {1, 1, 1}, {largest, -largest}},
      // Four corners at -0 and four at +0: the least depth is -0, the greatest +0.
      {"zeros of both signs", {0, 0, -0.0f}, {0, 0, 0}, {-0.0f, 0.0f}, {-0.0f, -0.0f, 1, -0.0f}},
      // Every corner z is +0, so every depth is -0; with a row of -0 every z is -0, every depth +0.
      {"a point at the viewer", {0, 0, 0}, {0, 0, 0}, {-0.0f, -0.0f}},
      {"a row of -0", {0, 0, 0}, {0, 0, 0}, {0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f, -0.0f}},
      {"negative extents span the same corners", {0, 0, -10}, {-1, -2, -3}, {7, 13}},
      // x = inf - inf is NaN at four corners, passed over; x = inf gives depth -inf at the
      // others. The greatest depth starts at -largest, so it stays there.
      {"NaN at half the corners", {inf, 0, -10}, {inf, 1, 1}, {-inf, -largest}, {1, 0, 1, 0}},
      {"infinite m3", {0, 0, -10}, {1, 1, 1}, {-inf, -largest}, {0, 0, 1, inf}},
      {"NaN m3", {0, 0, -10}, {1, 1, 1}, {largest, -largest}, {0, 0, 1, nan}},
      // x = 2^126 or 3 * 2^126, y = 2^127: the sum is 3 * 2^126 at four corners and overflows at the others.
      {"a sum that overflows at half the corners", {0x1p127f, 0x1p127f, 0}, {0x1p126f, 0, 0}, {-inf, -0x1.8p127f},
       {1, 1, 0, 0}},
      // x = 0 or an overflow to inf, times m0 = 0: a NaN term at four corners, 0 at the others.
      {"a NaN term at half the corners", {3e38f, 0, -10}, {3e38f, 1, 1}, {9, 11}},
      {"finite bounds whose difference overflows", {0, 0, 0}, {3e38f, 0, 0}, {-3e38f, 3e38f}, {1, 0, 0, 0}},
  };
  // Each case's box alone, beside one other and in every lane of a group of four and a last
  // group of one, among boxes in front.
  for (const auto& c : cases)
    for (size_t n : {1, 2, 5})
      for (size_t at = 0; at < n; ++at) {
        BoxDepthScene scene(n);
        for (size_t k = 0; k < n; ++k) scene.setBox(k, {0, 0, -10}, {1, 2, 3});
        scene.setBox(at, c.centre, c.extents);
        for (int col = 0; col < 4; ++col) scene.record.views[1][4 * col + 2] = c.zRow[col];
        // View 0 stays the identity with a z row of (0, 0, 1, 0); view 1 carries the case's row.
        const std::string what = std::string(c.name) + ", box " + std::to_string(at) + " of " + std::to_string(n);
        ASSERT_EQ(scene.runRange(0, static_cast<int32_t>(2 * n)), std::nullopt) << what;
        EXPECT_EQ(bits(scene.depths.elements[n + at][0]), bits(c.expected[0])) << what;
        EXPECT_EQ(bits(scene.depths.elements[n + at][1]), bits(c.expected[1])) << what;
      }
}

TEST_F(BoxDepth, ViewMatrixGroupingIsExact) {
  // -(m3 + ((m0 x + m1 y) + m2 z)) rounded step by step; a fused or regrouped sum differs here.
  BoxDepthScene scene(1);
  scene.setBox(0, {1e8f, -1e8f, 0.3f}, {0, 0, 0});
  float* v = scene.record.views[0];
  v[2] = 1.0000001f;
  v[6] = 1.0f;
  v[10] = 3.0f;
  v[14] = 0.1f;
  ASSERT_EQ(scene.runRange(0, 1), std::nullopt);
  volatile float m0x = 1.0000001f * 1e8f, m1y = 1.0f * -1e8f, m2z = 3.0f * 0.3f;
  volatile float sum = m0x + m1y;
  sum = sum + m2z;
  const float expected = -(0.1f + sum);
  EXPECT_EQ(bits(scene.depths.elements[0][0]), bits(expected));
  EXPECT_EQ(bits(scene.depths.elements[0][1]), bits(expected));
}

// The interval against the corners' depths worked out in double precision from the same
// inputs: each bound lies within the float rounding error of the least or greatest of them,
// and every corner lies inside the interval widened by that error. The float result rounds
// five times on the way (a coordinate, a product, three sums), each by at most 2^-24 of a
// magnitude no greater than |m3| + the sum over the axes of |m| (|c| + |e|).
TEST_F(BoxDepth, IntervalHoldsEveryCornerWithinRoundingError) {
  constexpr size_t count = 1003;  // groups of four and a last group of three
  BoxDepthScene scene(count);
  std::mt19937 random(19);
  std::uniform_real_distribution<float> coordinate(-1000, 1000), extent(0, 50), entry(-2, 2);
  for (size_t k = 0; k < count; ++k)
    scene.setBox(k, {coordinate(random), coordinate(random), coordinate(random)},
                 {extent(random), extent(random), extent(random)});
  for (int view = 0; view < 2; ++view)
    for (int col = 0; col < 4; ++col) scene.record.views[view][4 * col + 2] = entry(random) * (col == 3 ? 100 : 1);
  ASSERT_EQ(scene.runAll(), std::nullopt);
  for (int view = 0; view < 2; ++view) {
    const float* m = scene.record.views[view];
    const double row[4] = {m[2], m[6], m[10], m[14]};
    for (size_t k = 0; k < count; ++k) {
      const HostBox& box = scene.boxes.elements[k];
      double least = INFINITY, greatest = -INFINITY, magnitude = std::fabs(row[3]);
      for (int axis = 0; axis < 3; ++axis)
        magnitude += std::fabs(row[axis]) * (std::fabs(double{box.centre[axis]}) + std::fabs(double{box.extents[axis]}));
      const double error = 6 * 0x1p-24 * magnitude;
      const Interval got = scene.depths.elements[view * count + k];
      for (int corner = 0; corner < 8; ++corner) {
        double z = row[3];
        for (int axis = 0; axis < 3; ++axis) {
          const double sign = (corner >> axis) & 1 ? 1 : -1;
          z += row[axis] * (double{box.centre[axis]} + sign * box.extents[axis]);
        }
        const double depth = -z;
        least = std::min(least, depth);
        greatest = std::max(greatest, depth);
        EXPECT_TRUE(got[0] - error <= depth && depth <= got[1] + error) << "view " << view << ", box " << k << ", corner " << corner;
      }
      EXPECT_NEAR(got[0], least, error) << "view " << view << ", box " << k;
      EXPECT_NEAR(got[1], greatest, error) << "view " << view << ", box " << k;
    }
  }
}

TEST_F(BoxDepthParallel, RunsEqualASingleWorker) {
  BoxDepthScene single(20000);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-100, 100), extent(0, 10);
  for (size_t k = 0; k < single.boxes.elements.size(); ++k)
    single.setBox(k, {coordinate(random), coordinate(random), coordinate(random)},
                  {extent(random), extent(random), extent(random)});
  expectParallelRunsMatchOneWorker(single, random);
}

TEST_F(BoxDepthParallel, ReportsBoxesNarrowedToTheRange) { expectItemsNarrowedToTheRangeReported<BoxDepthScene>(); }

}  // namespace
}  // namespace suite
