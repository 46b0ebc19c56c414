// The Cone depth range job: sphere and cone intervals, the clamp, the flat index split, the
// order of its checks, and parallel runs.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cone_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

// Runs every flat index of the scene twice, index by index and as one range (four lanes at a
// time where the build has them), and returns the results; both runs must agree.
std::vector<Interval> runBothWays(ConeDepthScene& scene) {
  EXPECT_EQ(scene.runAll(1, 1), std::nullopt);
  const std::vector<Interval> byIndex = scene.depths.elements;
  std::fill(scene.depths.elements.begin(), scene.depths.elements.end(), Interval{-7.0f, -7.0f});
  EXPECT_EQ(scene.runAll(), std::nullopt);
  EXPECT_EQ(0, std::memcmp(byIndex.data(), scene.depths.elements.data(), byIndex.size() * sizeof(Interval)))
      << "one range and index by index differ";
  return byIndex;
}

struct VolumeCase {
  const char* name;
  int32_t kind;
  Vec3f position, axis;
  float range, angle;
  Interval expected;  // exact bits
  float viewZ = 0;    // z of the view matrix's column 3
};

// Identity views unless viewZ is set; P = (0, 0, -10) gives d = 10. Where a bound rests on the
// last bits of sine and cosine, the expected bits are within a unit in the last place of the
// value in the name.
TEST_F(ConeDepth, SphereAndConeIntervals) {
  const Vec3f p{0, 0, -10}, toward{0, 0, 1}, away{0, 0, -1}, across{1, 0, 0};
  const VolumeCase cases[] = {
      {"sphere", hostSphere, p, across, 5, 0, {5, 15}},
      {"sphere near the viewer, lower bound clamped", hostSphere, {0, 0, -2}, across, 5, 0, {0, 7}},
      {"sphere behind the viewer", hostSphere, {0, 0, 10}, across, 5, 0, {0, 0}},
      {"sphere, view column 3 (0, 0, -3, 1)", hostSphere, p, across, 5, 0, {8, 18}, -3},
      {"sphere at the viewer, range 0: -0 clamps to +0", hostSphere, {0, 0, 0}, across, 0, 0, {0, 0}},
      {"sphere at -0 with range -0", hostSphere, {0, 0, -0.0f}, across, -0.0f, 0, {0, 0}},
      {"sphere of infinite range", hostSphere, p, across, inf, 0, {0, inf}},
      {"sphere of range -inf: the bounds swap", hostSphere, p, across, -inf, 0, {inf, 0}},
      {"sphere infinitely far", hostSphere, {0, 0, -inf}, across, 5, 0, {inf, inf}},
      {"sphere infinitely far behind", hostSphere, {0, 0, inf}, across, 5, 0, {0, 0}},
      {"sphere range 0", hostSphere, p, across, 0, 0, {10, 10}},
      {"sphere NaN range", hostSphere, p, across, nan, 0, {0, 0}},
      {"sphere NaN x: 0 times NaN reaches the depth", hostSphere, {nan, 0, -10}, across, 5, 0, {0, 0}},
      {"cone 60 toward", hostCone, p, toward, 5, 60, {5, 10}},
      {"cone 60 away", hostCone, p, away, 5, 60, {10, 15}},
      {"cone 60 across (7.5, 12.5)", hostCone, p, across, 5, 60, {7.5f, 12.5f}},
      {"cone 60 across, view column 3 (0, 0, -3, 1)", hostCone, p, across, 5, 60, {10.5f, 15.5f}, -3},
      {"cone 90 across (6.464466, 13.535534)", hostCone, p, across, 5, 90,
       {fromBits(0x40CEDCE8), fromBits(0x4158918C)}},
      // Either side of the switch between the base rim and the cap's sphere: the direction
      // toward (away from) the viewer lies 37 degrees off the axis, inside the 45 of the
      // cone, or 53 degrees off it, outside.
      {"cone 90, toward inside: the sphere's lower bound", hostCone, p, {0.6f, 0, 0.8f}, 5, 90, {5, 10}},
      {"cone 90, toward outside: the rim's", hostCone, p, {0.8f, 0, 0.6f}, 5, 90,
       {fromBits(0x40A19BAB), fromBits(0x412B504E)}},
      {"cone 90, away inside: the sphere's upper bound", hostCone, p, {0.6f, 0, -0.8f}, 5, 90, {10, 15}},
      {"cone 90, away outside: the rim's", hostCone, p, {0.8f, 0, -0.6f}, 5, 90,
       {fromBits(0x4114AFB2), fromBits(0x416F322A)}},
      {"cone range 0: q is NaN, both tests false", hostCone, p, across, 0, 60, {10, 10}},
      {"cone range 0 behind the viewer", hostCone, {0, 0, 4}, toward, 0, 60, {0, 0}},
      {"cone at the viewer toward it: all behind", hostCone, {0, 0, 0}, toward, 5, 60, {0, 0}},
      {"cone at -0 away: minNum(-0, -0) clamps to +0", hostCone, {0, 0, -0.0f}, away, 5, 60, {0, 5}},
      {"cone 0 across: a segment", hostCone, p, across, 5, 0, {10, 10}},
      {"cone -0 across", hostCone, p, across, 5, -0.0f, {10, 10}},
      {"cone 0 toward", hostCone, p, toward, 5, 0, {5, 10}},
      {"cone 0 away", hostCone, p, away, 5, 0, {10, 15}},
      {"cone 180 toward: the base bounds fall back to d", hostCone, p, toward, 5, 180, {10, 10}},
      {"cone 180 away", hostCone, p, away, 5, 180, {10, 10}},
      {"cone 180 across", hostCone, p, across, 5, 180, {10, 10}},
      {"cone of negative range: the sphere's bounds swap", hostCone, p, across, -5, 60, {15, 5}},
      {"cone NaN angle: the sphere bounds", hostCone, p, across, 5, nan, {5, 15}},
      {"cone infinite angle: the sphere bounds", hostCone, p, across, 5, inf, {5, 15}},
      {"cone NaN axis: the sphere bounds", hostCone, p, {nan, 0, 0}, 5, 60, {5, 15}},
      {"cone NaN range", hostCone, p, across, nan, 60, {0, 0}},
      {"cone of infinite range: the sphere bounds", hostCone, p, across, inf, 60, {0, inf}},
      {"cone infinitely far", hostCone, {0, 0, -inf}, across, 5, 60, {inf, inf}},
      {"cone NaN x", hostCone, {nan, 0, -10}, across, 5, 60, {0, 0}},
      {"kind 1", 1, p, across, 5, 60, {largest, 0}},
      {"kind 3", 3, p, across, 5, 60, {largest, 0}},
      {"kind -1", -1, p, across, 5, 60, {largest, 0}},
      {"kind INT_MIN", INT_MIN, p, across, 5, 60, {largest, 0}},
  };
  for (const auto& c : cases) {
    // Four copies, so that one range fills the lanes; view 0 stays the identity, view 1
    // carries the case's column 3.
    ConeDepthScene scene(4);
    for (size_t k = 0; k < 4; ++k) scene.setVolume(k, c.kind, c.position, c.axis, c.range, c.angle);
    scene.record.views[1][14] = c.viewZ;
    const std::vector<Interval> got = runBothWays(scene);
    for (size_t k = 4; k < 8; ++k)
      for (int b = 0; b < 2; ++b)
        ASSERT_EQ(bits(got[k][b]), bits(c.expected[b])) << c.name << " bound " << b << ": " << got[k][b];
  }
}

// Exact bits under a rotated and shifted view, of volumes where a fused multiply-add in the
// transform, another grouping of the transform's sum or of the axis length, the cosine as the
// divisor of the base radius, or the depth cosine taken as (dz / L)^2 changes a bound.
TEST_F(ConeDepth, ExactBitsUnderARotatedView) {
  // A rotation by 0.7 about (1, 2, 2), then (1.5, -2.25, -4).
  const float view[16] = {0.790970862f,  0.481735736f, -0.377221167f, 0, -0.377221167f, 0.869356751f, 0.319253802f, 0,
                          0.481735736f, -0.110224649f, 0.869356751f,  0, 1.5f,          -2.25f,       -4.0f,        1};
  struct Case {
    Vec3f position;
    Vec3f axisDirection;  // normalised in float here
    float range, angle;
    uint32_t lo, hi;
  } cases[] = {
      {{7, -18, -10}, {1, -3, 3}, 1, 120, 0x41A0D9E1, 0x41AE1A73},  // 20.106386, 21.762915
      {{13, 20, 4}, {2, 3, 3}, 12, 121, 0x00000000, 0x40770588},   // 0, 3.8597126
      {{-2, -5, -4}, {1, -3, 2}, 17, 8, 0x40A9EF46, 0x41051BAA},   // 5.3104582, 8.3192539
      {{5, 8, -9}, {0, -3, 1}, 10, 160, 0x3FAE2850, 0x41A86478},   // 1.3606052, 21.049057
      {{10, -11, 0}, {1, 3, -1}, 9, 169, 0x401BD058, 0x41A244EB},  // 2.4345913, 20.283651
      {{0, -11, 6}, {2, 0, -3}, 1, 158, 0x4007A2A8, 0x4052EBF2},   // 2.1193027, 3.295651
      {{-17, 19, -14}, {-1, 0, 2}, 17, 171, 0x00000000, 0x40FD22CE},  // 0, 7.9104986
      {{-3, -3, -2}, {0, -3, -3}, 11, 156, 0x3FD41500, 0x418484BC},   // 1.6568909, 16.564812
      {{11, -18, 10}, {0, -2, 3}, 3, 159, 0x400CF4B0, 0x40EBFC6B},    // 2.2024345, 7.3745627
  };
  constexpr size_t count = sizeof cases / sizeof cases[0];
  ConeDepthScene scene(count);
  for (size_t k = 0; k < count; ++k) {
    const Vec3f& a = cases[k].axisDirection;
    const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    scene.setVolume(k, hostCone, cases[k].position, {a[0] / length, a[1] / length, a[2] / length}, cases[k].range,
                    cases[k].angle);
  }
  for (auto& v : scene.record.views) std::copy(view, view + 16, v);
  const std::vector<Interval> got = runBothWays(scene);
  for (size_t k = 0; k < 2 * count; ++k) {
    EXPECT_EQ(bits(got[k][0]), cases[k % count].lo) << "flat index " << k << ": " << got[k][0];
    EXPECT_EQ(bits(got[k][1]), cases[k % count].hi) << "flat index " << k << ": " << got[k][1];
  }
}

// Random volumes under random rigid views (a rotation and a shift), for the checks against
// the geometry below. Angles stop at 160 degrees, where the axis still has a length that the
// depth cosine can be taken over in single precision.
struct RigidScene {
  static constexpr size_t count = 2000;
  ConeDepthScene scene{count};

  explicit RigidScene(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-50, 50), unit(-1, 1), range(0, 30), angle(0, 160);
    for (size_t k = 0; k < count; ++k) {
      Vec3f a{unit(random), unit(random), unit(random)};
      const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      for (float& x : a) x /= n;
      const Vec3f position{coordinate(random), coordinate(random), coordinate(random)};
      const float r = range(random);
      scene.setVolume(k, k % 5 == 0 ? hostSphere : hostCone, position, a, r, angle(random));
    }
    for (auto& view : scene.record.views) {
      double q[4], n = 0;
      for (double& x : q) {
        x = unit(random);
        n += x * x;
      }
      for (double& x : q) x /= std::sqrt(n);
      const double w = q[3], x = q[0], y = q[1], z = q[2];
      const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                              {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                              {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
      for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) view[4 * c + row] = static_cast<float>(r[row][c]);
      for (int row = 0; row < 3; ++row) view[12 + row] = 20 * unit(random);
    }
  }

  // Depth of the point x under view v, in double precision.
  double depth(int v, const double x[3]) const {
    const float* m = scene.record.views[v];
    return -(m[14] + m[2] * x[0] + m[6] * x[1] + m[10] * x[2]);
  }
};

// The cone's interval from its geometry in double precision: the apex, the base circle of
// radius range sin(half) about P + A range cos(half), and the cap's sphere where the direction
// toward or away from the viewer lies inside the cone. Single precision loses a few 2^-24 of
// the scene's extent (coordinates up to about 100) per operation, and the square root of
// 1 - q, with q the squared cosine of the axis against depth, can enlarge an error of q.
TEST_F(ConeDepth, MatchesTheGeometryInDoublePrecision) {
  RigidScene rigid(11);
  ConeDepthScene& scene = rigid.scene;
  ASSERT_EQ(scene.runAll(), std::nullopt);
  double worst = 0;
  for (int v = 0; v < 2; ++v)
    for (size_t k = 0; k < RigidScene::count; ++k) {
      const HostVolume& volume = scene.volumes.elements[k];
      const double p[3] = {volume.transform[12], volume.transform[13], volume.transform[14]};
      const double a[3] = {volume.transform[8], volume.transform[9], volume.transform[10]};
      const double range = volume.range, d = rigid.depth(v, p);
      double lo = d - range, hi = d + range, tolerance = 1e-6 * (std::abs(d) + range + 100);
      if (volume.kind == hostCone) {
        const double half = volume.angle * M_PI / 360, h = range * std::cos(half), r = range * std::sin(half);
        const double base[3] = {p[0] + a[0] * h, p[1] + a[1] * h, p[2] + a[2] * h};
        const double axisDepth = rigid.depth(v, base) - d;  // of the axis, whose length is h
        const double q = h > 0 ? axisDepth * axisDepth / (h * h) : 1;
        const double e = r * std::sqrt(std::max(0.0, 1 - q));
        if (axisDepth > -h * std::cos(half)) lo = std::min(d, d + axisDepth - e);
        if (axisDepth < h * std::cos(half)) hi = std::max(d, d + axisDepth + e);
        // sqrt(1 - q) moves by at most the error of q over 2 sqrt(1 - q), and never by more
        // than its square root.
        const double qError = h > 0 ? 1e-6 * (std::abs(d) + range + 100) / h : 0;
        tolerance += r * std::min(std::sqrt(qError), qError / (2 * std::sqrt(std::max(1 - q, 1e-300))));
      }
      const Interval got = scene.depths.elements[v * RigidScene::count + k];
      const double want[2] = {std::max(lo, 0.0), std::max(hi, 0.0)};
      for (int b = 0; b < 2; ++b) {
        worst = std::max(worst, std::abs(got[b] - want[b]) / tolerance);
        ASSERT_LE(std::abs(got[b] - want[b]), tolerance)
            << "view " << v << " volume " << k << " bound " << b << ": " << got[b] << " against " << want[b];
      }
    }
  RecordProperty("worstErrorOverTolerance", std::to_string(worst));
}

// Every point of each volume lies inside its interval: points on the sphere, and on the cone
// its apex, points along its surface and across its base, and the cap.
TEST_F(ConeDepth, IntervalHoldsEveryPointOfTheVolume) {
  RigidScene rigid(23);
  ConeDepthScene& scene = rigid.scene;
  ASSERT_EQ(scene.runAll(), std::nullopt);
  std::mt19937 random(29);
  std::uniform_real_distribution<double> unit(0, 1);
  for (size_t k = 0; k < RigidScene::count; ++k) {
    const HostVolume& volume = scene.volumes.elements[k];
    const double p[3] = {volume.transform[12], volume.transform[13], volume.transform[14]};
    const double a[3] = {volume.transform[8], volume.transform[9], volume.transform[10]};
    // Two unit vectors across the axis.
    double u[3] = {a[1], -a[0], 0};
    if (std::abs(a[2]) > 0.9) u[0] = 0, u[1] = a[2], u[2] = -a[1];
    const double un = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& x : u) x /= un;
    const double w[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2], a[0] * u[1] - a[1] * u[0]};
    const double half = volume.kind == hostCone ? volume.angle * M_PI / 360 : M_PI;
    for (int v = 0; v < 2; ++v) {
      const Interval got = scene.depths.elements[v * RigidScene::count + k];
      const double tolerance = 1e-6 * (std::abs(rigid.depth(v, p)) + volume.range + 100);
      for (int s = 0; s < 64; ++s) {
        // Off the axis by theta up to half, out to the range; the first samples on the rim.
        const double theta = s < 16 ? half : half * unit(random), around = 2 * M_PI * unit(random);
        const double distance = s < 32 ? volume.range : volume.range * unit(random);
        double x[3];
        for (int j = 0; j < 3; ++j)
          x[j] = p[j] + distance * (std::cos(theta) * a[j] +
                                    std::sin(theta) * (std::cos(around) * u[j] + std::sin(around) * w[j]));
        const double depth = std::max(rigid.depth(v, x), 0.0);
        ASSERT_GE(depth, got[0] - tolerance) << "volume " << k << " view " << v << " sample " << s;
        ASSERT_LE(depth, got[1] + tolerance) << "volume " << k << " view " << v << " sample " << s;
      }
    }
  }
}

// Records are 116 bytes apart and the host's buffer may sit at any address.
TEST_F(ConeDepth, ReadsRecordsAtAnyAlignment) {
  ConeDepthScene scene(3);
  scene.setVolume(0, hostSphere, {0, 0, -10}, {1, 0, 0}, 5);
  scene.setVolume(1, hostCone, {0, 0, -10}, {0, 0, -1}, 5, 60);
  scene.setVolume(2, hostCone, {0, 0, -10}, {0, 0, 1}, 5, 60);
  std::vector<unsigned char> bytes(3 * sizeof(HostVolume) + 1);
  std::memcpy(bytes.data() + 1, scene.volumes.elements.data(), 3 * sizeof(HostVolume));
  scene.record.items.buffer = bytes.data() + 1;
  ASSERT_EQ(scene.runRange(0, 3), std::nullopt);
  EXPECT_EQ(scene.depths.elements[0], (Interval{5, 15}));
  EXPECT_EQ(scene.depths.elements[1], (Interval{10, 15}));
  EXPECT_EQ(scene.depths.elements[2], (Interval{5, 10}));
}

// The checks come in the order volumes window, volumes read safety, view index, depthRanges
// window, depthRanges write safety; the first that fails is the one reported.
TEST_F(ConeDepth, ReportsTheFirstFailedCheck) {
  struct Case {
    const char* name;
    int32_t index;
    bool narrowVolumes, denyRead, narrowDepths, denyWrite;
    Failure failure;  // a denial is raised by the host inside its check
    Calls calls;      // host calls after the range and the patch
  } cases[] = {
      {"volumes window before the view index", 6, true, true, true, true, outOfRange(restricted(0, 1, 2)),
       {"burst_abort"}},
      {"read safety before the view index", 6, false, true, true, true, deniedAccess, {"CheckRead"}},
      {"view index before the depthRanges window", 6, false, false, true, true,
       outOfRange("Index 2 is out of range of 2."), {"CheckRead", "burst_abort"}},
      {"depthRanges window before write safety", 4, false, false, true, true, outOfRange(restricted(4, 0, 2)),
       {"CheckRead", "burst_abort"}},
      {"write safety before the store", 4, false, false, false, true, deniedAccess, {"CheckRead", "CheckWrite"}},
  };
  for (const auto& c : cases) {
    host().reset();
    ConeDepthScene scene(3, 8);
    for (int k = 0; k < 3; ++k) scene.setVolume(k, hostSphere, {0, 0, -10}, {1, 0, 0}, 1);
    askHostAtEveryAccess(scene);
    if (c.narrowVolumes) scene.record.items = scene.volumes.view(1, 2);
    if (c.narrowDepths) scene.record.depthRanges = scene.depths.view(0, 2);
    if (c.denyRead) host().denyReadTags.push_back(scene.volumes.tag());
    if (c.denyWrite) host().denyWriteTags.push_back(scene.depths.tag());
    EXPECT_EQ(scene.runRange(c.index, c.index + 1), c.failure) << c.name;
    Calls calls = recordedCalls(false);
    calls.erase(calls.begin(), calls.begin() + 2);  // GetWorkStealingRange, Patch
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(scene.depths.elements[c.index][0], -7.0f) << c.name << ": nothing written";
  }
}

TEST_F(ConeDepthParallel, RunsEqualASingleWorker) {
  ConeDepthScene single(20000);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(-100, 100), unit(-1, 1), range(0, 20), angle(0, 180);
  std::uniform_int_distribution<int32_t> kind(-1, 3);
  for (size_t k = 0; k < single.volumes.elements.size(); ++k)
    single.setVolume(k, kind(random), {coordinate(random), coordinate(random), coordinate(random)},
                     {unit(random), unit(random), unit(random)}, range(random), angle(random));
  expectParallelRunsMatchOneWorker(single, random);
}

TEST_F(ConeDepthParallel, ReportsVolumesNarrowedToTheRange) {
  expectItemsNarrowedToTheRangeReported<ConeDepthScene>();
}

}  // namespace
}  // namespace suite
