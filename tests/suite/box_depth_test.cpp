// The Box depth range job: golden intervals, the flat index split, and parallel runs.
#include <random>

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
  };
  for (const auto& c : cases) {
    BoxDepthScene scene(1);
    scene.setBox(0, c.centre, c.extents);
    for (int col = 0; col < 4; ++col) scene.record.views[1][4 * col + 2] = c.zRow[col];
    // View 0 stays the identity with a z row of (0, 0, 1, 0); view 1 carries the case's row.
    ASSERT_EQ(scene.runRange(0, 2), std::nullopt) << c.name;
    EXPECT_EQ(bits(scene.depths.elements[1][0]), bits(c.expected[0])) << c.name;
    EXPECT_EQ(bits(scene.depths.elements[1][1]), bits(c.expected[1])) << c.name;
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

TEST_F(BoxDepth, StoresViewZeroThenViewOne) {
  BoxDepthScene scene(3);
  for (int k = 0; k < 3; ++k) scene.setBox(k, {0, 0, -10.0f * (k + 1)}, {1, 1, 1});
  scene.record.views[1][14] = -100;  // view 1 sits 100 further back
  ASSERT_EQ(scene.runAll(), std::nullopt);
  for (int k = 0; k < 3; ++k) {
    const float d = 10.0f * (k + 1);
    EXPECT_EQ(scene.depths.elements[k], (Interval{d - 1, d + 1}));
    EXPECT_EQ(scene.depths.elements[3 + k], (Interval{d + 99, d + 101}));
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
