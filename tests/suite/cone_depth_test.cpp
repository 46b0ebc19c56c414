// The Cone depth range job: sphere and cone intervals, the clamp, the flat index split, the
// order of its checks, and parallel runs.
#include <climits>
#include <cmath>
#include <random>

#include "cone_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

// The job's arithmetic written out again, each operation rounded to float on its own, with
// sine and cosine taken as the double results rounded to float (correctly rounded for these
// arguments). Results agree with the library bit for bit.
struct ConeReference {
  static float sine(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
  static float cosine(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
  // A single NaN operand yields the other; -0 counts as less than +0.
  static float minNum(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? b : a;
    return (a < b || (a == b && std::signbit(a))) ? a : b;
  }
  static float maxNum(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? b : a;
    return (a > b || (a == b && !std::signbit(a))) ? a : b;
  }

  // Component r (0 to 2) of point q under the column-major view matrix m.
  static float row(const float* m, int r, const float* q) {
    return m[12 + r] + ((m[r] * q[0] + m[4 + r] * q[1]) + m[8 + r] * q[2]);
  }

  static Interval interval(const float* m, const HostVolume& v) {
    const float* a = v.transform + 8;
    const float* p = v.transform + 12;
    const float o[3] = {row(m, 0, p), row(m, 1, p), row(m, 2, p)};
    const float d = -o[2];
    const float lo0 = d - v.range, hi0 = d + v.range;
    float lo = largest, hi = -largest;
    if (v.kind == hostSphere) {
      lo = lo0;
      hi = hi0;
    } else if (v.kind == hostCone) {
      const float half = (v.angle * fromBits(0x3C8EFA35)) * 0.5f;
      const float cs = cosine(half);
      const float h = v.range * cs;
      const float b[3] = {p[0] + a[0] * h, p[1] + a[1] * h, p[2] + a[2] * h};
      const float w[3] = {row(m, 0, b), row(m, 1, b), row(m, 2, b)};
      const float ed = -w[2];
      const float r = (sine(half) * h) / sine(fromBits(0x3FC90FDB) - half);
      const float dx = w[0] - o[0], dy = w[1] - o[1], dz = ed - d;
      const float l2 = dz * dz + (dx * dx + dy * dy);
      const float e = r * std::sqrt(1.0f - (dz * dz) / l2);
      const float c = cs * h;
      lo = (c > -dz) ? minNum(d, ed - e) : lo0;
      hi = (dz < c) ? maxNum(d, ed + e) : hi0;
    }
    return {maxNum(lo, 0.0f), maxNum(hi, 0.0f)};
  }
};

int32_t ulpsApart(float a, float b) {
  return static_cast<int32_t>(bits(a)) - static_cast<int32_t>(bits(b));  // same sign only
}

struct VolumeCase {
  const char* name;
  int32_t kind;
  Vec3f position, axis;
  float range, angle;
  Interval expected;
  bool lastBits = false;   // the result rests on the last bits of sine and cosine
  float viewZ = 0;         // z of the view matrix's column 3
};

// Identity views unless viewZ is set; P = (0, 0, -10) gives d = 10.
TEST_F(ConeDepth, SphereAndConeIntervals) {
  const Vec3f p{0, 0, -10}, toward{0, 0, 1}, away{0, 0, -1}, across{1, 0, 0};
  const VolumeCase cases[] = {
      {"sphere", hostSphere, p, across, 5, 0, {5, 15}},
      {"sphere near the viewer, lower bound clamped", hostSphere, {0, 0, -2}, across, 5, 0, {0, 7}},
      {"sphere behind the viewer", hostSphere, {0, 0, 10}, across, 5, 0, {0, 0}},
      {"sphere, view column 3 (0, 0, -3, 1)", hostSphere, p, across, 5, 0, {8, 18}, false, -3},
      {"sphere at the viewer, range 0: -0 clamps to +0", hostSphere, {0, 0, 0}, across, 0, 0, {0, 0}},
      {"cone 60 toward", hostCone, p, toward, 5, 60, {5, 10}},
      {"cone 60 away", hostCone, p, away, 5, 60, {10, 15}},
      {"cone 60 across", hostCone, p, across, 5, 60, {7.5f, 12.5f}, true},
      {"cone 60 across, view column 3 (0, 0, -3, 1)", hostCone, p, across, 5, 60, {10.5f, 15.5f}, true, -3},
      {"cone 90 across", hostCone, p, across, 5, 90, {6.464466f, 13.535534f}, true},
      {"sphere range 0", hostSphere, p, across, 0, 0, {10, 10}},
      {"cone range 0: q is NaN, both tests false", hostCone, p, across, 0, 60, {10, 10}},
      {"cone range 0 behind the viewer", hostCone, {0, 0, 4}, toward, 0, 60, {0, 0}},
      {"cone 0 across: a segment", hostCone, p, across, 5, 0, {10, 10}},
      {"cone 0 toward", hostCone, p, toward, 5, 0, {5, 10}},
      {"cone 0 away", hostCone, p, away, 5, 0, {10, 15}},
      {"cone 180 toward: the base bounds fall back to d", hostCone, p, toward, 5, 180, {10, 10}},
      {"cone 180 away", hostCone, p, away, 5, 180, {10, 10}},
      {"cone 180 across", hostCone, p, across, 5, 180, {10, 10}},
      {"cone NaN angle: the sphere bounds", hostCone, p, across, 5, nan, {5, 15}},
      {"sphere NaN range", hostSphere, p, across, nan, 0, {0, 0}},
      {"cone NaN range", hostCone, p, across, nan, 60, {0, 0}},
      {"kind 1", 1, p, across, 5, 60, {largest, 0}},
      {"kind 3", 3, p, across, 5, 60, {largest, 0}},
      {"kind -1", -1, p, across, 5, 60, {largest, 0}},
      {"kind INT_MIN", INT_MIN, p, across, 5, 60, {largest, 0}},
  };
  for (const auto& c : cases) {
    ConeDepthScene scene(1);
    scene.setVolume(0, c.kind, c.position, c.axis, c.range, c.angle);
    scene.record.views[1][14] = c.viewZ;
    // View 0 stays the identity; view 1 carries the case's column 3.
    ASSERT_EQ(scene.runRange(0, 2), std::nullopt) << c.name;
    const Interval got = scene.depths.elements[1];
    const Interval reference = ConeReference::interval(scene.record.views[1], scene.volumes.elements[0]);
    for (int b = 0; b < 2; ++b) {
      if (c.lastBits)
        EXPECT_LE(std::abs(ulpsApart(got[b], c.expected[b])), 1) << c.name << " bound " << b << ": " << got[b];
      else
        EXPECT_EQ(bits(got[b]), bits(c.expected[b])) << c.name << " bound " << b << ": " << got[b];
      EXPECT_EQ(bits(got[b]), bits(reference[b])) << c.name << " bound " << b;
    }
  }
}

// Random volumes under random view matrices: every operation rounded on its own, in the order
// the formula gives. A fused multiply-add, a regrouped sum or cos(half) as the divisor shows up
// in the last bits here.
TEST_F(ConeDepth, MatchesTheFormulaBitForBit) {
  constexpr size_t count = 4000;
  ConeDepthScene scene(count);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-50, 50), unit(-1, 1), range(0, 30), angle(0, 180);
  for (size_t k = 0; k < count; ++k) {
    Vec3f a{unit(random), unit(random), unit(random)};
    const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (float& x : a) x /= n;
    scene.setVolume(k, k % 5 == 0 ? hostSphere : hostCone, {coordinate(random), coordinate(random), coordinate(random)},
                    a, range(random), angle(random));
  }
  for (auto& view : scene.record.views)
    for (float& x : view) x = unit(random);
  ASSERT_EQ(scene.runAll(), std::nullopt);
  int mismatches = 0;
  for (int v = 0; v < 2; ++v)
    for (size_t k = 0; k < count; ++k) {
      const Interval want = ConeReference::interval(scene.record.views[v], scene.volumes.elements[k]);
      const Interval got = scene.depths.elements[v * count + k];
      if (bits(got[0]) != bits(want[0]) || bits(got[1]) != bits(want[1])) {
        if (++mismatches <= 5)
          ADD_FAILURE() << "view " << v << " volume " << k << ": (" << got[0] << ", " << got[1] << ") expected ("
                        << want[0] << ", " << want[1] << ")";
      }
    }
  EXPECT_EQ(mismatches, 0);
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
