// The Transform sync job: change detection, call order, golden matrices against a plain
// model of the item step, failures part way through an item, and parallel runs.
#include <cmath>
#include <random>

#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// A plain model of the item step, written from the formulas, column-major index 4 * column + row.
namespace model {

const Float4 staticRotation = {fromBits(0xBF3504F3u), 0.0f, 0.0f, fromBits(0x3F3504F3u)};

Float16 product(const Float16& a, const Float16& b) {
  Float16 r;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      r[4 * j + i] = ((a[i] * b[4 * j] + a[4 + i] * b[4 * j + 1]) + a[8 + i] * b[4 * j + 2]) + a[12 + i] * b[4 * j + 3];
  return r;
}

Float4 hamilton(const Float4& r, const Float4& s) {
  const float x = r[0], y = r[1], z = r[2], w = r[3];
  return {(w * s[0] + (y * s[2] + x * s[3])) - z * s[1], (w * s[1] + (z * s[0] + y * s[3])) - x * s[2],
          (w * s[2] + (x * s[1] + z * s[3])) - y * s[0], (w * s[3] - (y * s[1] + x * s[0])) - z * s[2]};
}

Float16 rotation(const Float4& q, const Float3& t) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float x2 = x + x, y2 = y + y, z2 = z + z;
  return {1 - (y * y2 + z * z2), x * y2 + w * z2, x * z2 - w * y2, 0,
          x * y2 - w * z2, 1 - (x * x2 + z * z2), y * z2 + w * x2, 0,
          x * z2 + w * y2, y * z2 - w * x2, 1 - (x * x2 + y * y2), 0,
          t[0], t[1], t[2], 1};
}

Float4 sphere(const Float16& m) {
  float a[4], b[4];
  for (int i = 0; i < 4; ++i) {
    a[i] = m[12 + i] + ((-0.5f * m[i] - 0.5f * m[4 + i]) - 0.5f * m[8 + i]);
    b[i] = m[12 + i] + ((0.5f * m[i] + 0.5f * m[4 + i]) + 0.5f * m[8 + i]);
  }
  float d[4];
  for (int i = 0; i < 4; ++i) d[i] = b[i] - a[i];
  return {(b[0] + a[0]) * 0.5f, (b[1] + a[1]) * 0.5f, (b[2] + a[2]) * 0.5f,
          std::sqrt((d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3])) * 0.5f};
}

template <size_t N>
float squaredDifference(const std::array<float, N>& a, const float* b) {
  float d[4] = {};
  for (size_t i = 0; i < N; ++i) d[i] = a[i] - b[i];
  return N == 3 ? (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2] : (d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3]);
}

// Applies the step for user index u to copies of the scene's arrays (the live transform does
// not change during the step).
struct Item {
  Float3 position, scale;
  Float4 rotation;
  uint8_t flag;
  Float16 boxWorld, swapped;
  Float4 sphere;
};

Item step(const TransformSyncScene& s, size_t u) {
  const HostTransform& t = s.set.transforms[u];
  const float threshold = s.record.changeThreshold;
  Item item{s.positions.elements[u], s.scales.elements[u],          s.rotations.elements[u],
            s.dirtyFlags.elements[u], s.boxWorldMatrices.elements[u], s.swappedMatrices.elements[u],
            s.boxSpheres.elements[u]};
  bool moved = false;
  if (squaredDifference(item.position, t.position) > threshold) {
    std::copy(t.position, t.position + 3, item.position.begin());
    moved = true;
  }
  if (squaredDifference(item.rotation, t.rotation) > threshold) {
    std::copy(t.rotation, t.rotation + 4, item.rotation.begin());
    moved = true;
  }
  if (squaredDifference(item.scale, t.localScale) > threshold) {
    std::copy(t.localScale, t.localScale + 3, item.scale.begin());
    moved = true;
  }
  if (!moved && (item.flag & 1) == 0) return item;
  Float16 m;
  if (s.matrixModes.elements[u] == 1) {
    Float16 l;
    std::copy(t.localToWorld, t.localToWorld + 16, l.begin());
    m = product(l, rotation(staticRotation, {0, 0, 0}));
  } else {
    m = rotation(hamilton({t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]}, staticRotation),
                 item.position);
  }
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) item.swapped[4 * c + i] = m[4 * (c == 1 ? 2 : c == 2 ? 1 : c) + i];
  item.boxWorld = product(m, s.boxLocalMatrices.elements[u]);
  item.sphere = sphere(item.boxWorld);
  item.flag = 0;
  return item;
}

}  // namespace model

// Equal bits, or both NaN: which NaN an operation yields differs between targets and with the
// operand order the compiler picks.
template <size_t N>
::testing::AssertionResult sameFloats(const std::array<float, N>& actual, const std::array<float, N>& expected) {
  for (size_t i = 0; i < N; ++i)
    if (bits(actual[i]) != bits(expected[i]) && !(std::isnan(actual[i]) && std::isnan(expected[i])))
      return ::testing::AssertionFailure() << "component " << i << ": " << actual[i] << " (0x" << std::hex
                                           << bits(actual[i]) << ") instead of " << expected[i] << " (0x"
                                           << bits(expected[i]) << ")";
  return ::testing::AssertionSuccess();
}

void expectItem(const TransformSyncScene& s, size_t u, const model::Item& e, const std::string& what) {
  EXPECT_TRUE(sameFloats(s.positions.elements[u], e.position)) << what << " position";
  EXPECT_TRUE(sameFloats(s.rotations.elements[u], e.rotation)) << what << " rotation";
  EXPECT_TRUE(sameFloats(s.scales.elements[u], e.scale)) << what << " scale";
  EXPECT_EQ(s.dirtyFlags.elements[u], e.flag) << what << " flag";
  EXPECT_TRUE(sameFloats(s.swappedMatrices.elements[u], e.swapped)) << what << " swapped matrix";
  EXPECT_TRUE(sameFloats(s.boxWorldMatrices.elements[u], e.boxWorld)) << what << " box matrix";
  EXPECT_TRUE(sameFloats(s.boxSpheres.elements[u], e.sphere)) << what << " sphere";
}

void setPosition(HostTransform& t, Float3 p) { std::copy(p.begin(), p.end(), t.position); }
void setRotation(HostTransform& t, Float4 q) { std::copy(q.begin(), q.end(), t.rotation); }
void setScale(HostTransform& t, Float3 s) { std::copy(s.begin(), s.end(), t.localScale); }

bool rebuilt(const TransformSyncScene& s, size_t u) {
  return bits(s.swappedMatrices.elements[u][0]) != bits(outputSentinel);
}

TEST_F(TransformSync, ChangeDetection) {
  struct Case {
    const char* name;
    float threshold;
    std::function<void(TransformSyncScene&)> setup;
    Float3 storedPosition;
    Float4 storedRotation;
    bool rebuilt;
  } cases[] = {
      {"squared difference equal to the threshold", 0.25f, [](auto& s) { setPosition(s.live(0), {0.5f, 0, 0}); },
       {0, 0, 0}, {0, 0, 0, 1}, false},
      {"just above it", 0.24999999f, [](auto& s) { setPosition(s.live(0), {0.5f, 0, 0}); }, {0.5f, 0, 0},
       {0, 0, 0, 1}, true},
      {"below zero every value is a change", -1.0f, [](auto&) {}, {0, 0, 0}, {0, 0, 0, 1}, true},
      {"a NaN threshold makes no change", nan, [](auto& s) { setPosition(s.live(0), {100, 0, 0}); }, {0, 0, 0},
       {0, 0, 0, 1}, false},
      {"a NaN threshold still rebuilds a flagged item", nan, [](auto& s) { s.dirtyFlags.elements[0] = 1; },
       {0, 0, 0}, {0, 0, 0, 1}, true},
      {"a NaN live component is never stored", 0.0f, [](auto& s) { setPosition(s.live(0), {nan, 100, 0}); },
       {0, 0, 0}, {0, 0, 0, 1}, false},
      {"a negated rotation is a change", 1.0f, [](auto& s) { setRotation(s.live(0), {-0.0f, -0.0f, -0.0f, -1}); },
       {0, 0, 0}, {-0.0f, -0.0f, -0.0f, -1}, true},
      {"a flag byte of 2 does not force a rebuild", 0.0f, [](auto& s) { s.dirtyFlags.elements[0] = 2; }, {0, 0, 0},
       {0, 0, 0, 1}, false},
      {"a flag byte of 3 does, and is cleared whole", 0.0f, [](auto& s) { s.dirtyFlags.elements[0] = 3; },
       {0, 0, 0}, {0, 0, 0, 1}, true},
      // 1 + 2^-24 + 2^-24 is 1 added left to right and 1 + 2^-23 in pairs.
      {"position sums left to right", 1.0f,
       [](auto& s) { s.positions.elements[0] = {1, 0x1p-12f, 0x1p-12f}; }, {1, 0x1p-12f, 0x1p-12f}, {0, 0, 0, 1},
       false},
      {"rotation sums in pairs", 1.0f,
       [](auto& s) {
         s.rotations.elements[0] = {1, 0, 0x1p-12f, 0x1p-12f};
         setRotation(s.live(0), {0, 0, 0, 0});
       },
       {0, 0, 0}, {0, 0, 0, 0}, true},
      {"the scale alone moved", 0.0f, [](auto& s) { setScale(s.live(0), {2, 2, 2}); }, {0, 0, 0}, {0, 0, 0, 1},
       true},
  };
  for (const auto& c : cases) {
    TransformSyncScene scene(1, c.threshold);
    c.setup(scene);
    const uint8_t flagBefore = scene.dirtyFlags.elements[0];
    const model::Item expected = model::step(scene, 0);
    ASSERT_EQ(scene.runAll(), std::nullopt) << c.name;
    EXPECT_TRUE(sameFloats(scene.positions.elements[0], c.storedPosition)) << c.name;
    EXPECT_TRUE(sameFloats(scene.rotations.elements[0], c.storedRotation)) << c.name;
    EXPECT_EQ(rebuilt(scene, 0), c.rebuilt) << c.name;
    EXPECT_EQ(scene.dirtyFlags.elements[0], c.rebuilt ? 0 : flagBefore) << c.name;
    expectItem(scene, 0, expected, c.name);
  }
}

// Host calls of one step, with every safety check forced to reach the host so that it shows,
// named by the array it guards.
Calls stepCalls(TransformSyncScene& s) {
  const std::map<uint32_t, std::string> names = arrayNames(s);
  Calls out;
  for (const HostCall& c : host().calls) {
    if (c.function.rfind("GetSorted", 0) == 0) continue;
    out.push_back(c.function.rfind("Check", 0) == 0 ? c.function + " " + names.at(static_cast<uint32_t>(c.a))
                                                     : c.function);
  }
  return out;
}

TEST_F(TransformSync, CallOrder) {
  const Calls unmoved = {"Patch", "GetPosition", "CheckRead positions", "GetRotation", "CheckRead rotations",
                         "GetLocalScale", "CheckRead scales"};
  const Calls outputs = {"CheckWrite swappedMatrices", "CheckRead boxLocalMatrices", "CheckWrite boxWorldMatrices",
                         "CheckWrite boxSpheres", "CheckWrite dirtyFlags"};
  const Calls fromRotation = {"CheckRead matrixModes", "GetRotation", "CheckRead positions"};
  const Calls fromHostMatrix = {"CheckRead matrixModes", "GetLocalToWorldMatrix"};
  struct Case {
    const char* name;
    std::function<void(TransformSyncScene&)> setup;
    Calls calls;
  } cases[] = {
      {"unmoved, flag clear: three host reads, four array reads", [](auto&) {},
       joined({unmoved, {"CheckRead dirtyFlags"}})},
      {"flagged, built from rotation and position", [](auto& s) { s.dirtyFlags.elements[0] = 1; },
       joined({unmoved, {"CheckRead dirtyFlags"}, fromRotation, outputs})},
      {"position moved, host matrix: the flag is not read first",
       [](auto& s) {
         setPosition(s.live(0), {1, 0, 0});
         s.matrixModes.elements[0] = 1;
       },
       joined({{"Patch", "GetPosition", "CheckRead positions", "GetPosition", "CheckWrite positions", "GetRotation",
              "CheckRead rotations", "GetLocalScale", "CheckRead scales"},
             fromHostMatrix, outputs})},
      {"rotation and scale moved",
       [](auto& s) {
         setRotation(s.live(0), {1, 0, 0, 0});
         setScale(s.live(0), {3, 1, 1});
       },
       joined({{"Patch", "GetPosition", "CheckRead positions", "GetRotation", "CheckRead rotations", "GetRotation",
              "CheckWrite rotations", "GetLocalScale", "CheckRead scales", "GetLocalScale", "CheckWrite scales"},
             fromRotation, outputs})},
  };
  for (const auto& c : cases) {
    host().reset();
    TransformSyncScene scene(1);
    askHostAtEveryAccess(scene);
    c.setup(scene);
    ASSERT_EQ(scene.runAll(), std::nullopt) << c.name;
    EXPECT_EQ(stepCalls(scene), c.calls) << c.name;
  }
}

TEST_F(TransformSync, StoresAndUsesFreshReads) {
  // The host moves the transform after the step's first read of each value: the second read
  // is what gets stored, and the matrix takes a further fresh rotation.
  TransformSyncScene scene(1);
  setPosition(scene.live(0), {1, 0, 0});
  scene.dirtyFlags.elements[0] = 1;
  const Float4 turned = {0, 0, 0.70710677f, 0.70710677f};
  int rotationReads = 0;
  host().onCall = [&](const HostCall& c) {
    if (c.function == "GetPosition") setPosition(scene.live(0), {2, 0, 0});
    if (c.function == "GetRotation" && ++rotationReads == 1) setRotation(scene.live(0), turned);
  };
  ASSERT_EQ(scene.runAll(), std::nullopt);
  host().onCall = nullptr;
  EXPECT_EQ(rotationReads, 3) << "compare, store, build";
  EXPECT_TRUE(sameFloats(scene.positions.elements[0], {2, 0, 0}));
  EXPECT_TRUE(sameFloats(scene.rotations.elements[0], turned));
  const Float16 expected = model::rotation(model::hamilton(turned, model::staticRotation), {2, 0, 0});
  EXPECT_TRUE(sameFloats(scene.boxWorldMatrices.elements[0], expected));
}

TEST_F(TransformSync, GoldenMatrices) {
  const Float4 c0 = {1, 0, 0, 0}, c1 = {0, 0.99999994f, 5.9604645e-8f, 0}, c2 = {0, 5.9604645e-8f, -0.99999994f, 0};
  auto column = [](const Float16& m, int c) { return Float4{m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]}; };

  TransformSyncScene hostMatrix(1, -1.0f);
  hostMatrix.matrixModes.elements[0] = 1;
  ASSERT_EQ(hostMatrix.runAll(), std::nullopt);
  const Float16& swappedHost = hostMatrix.swappedMatrices.elements[0];
  EXPECT_TRUE(sameFloats(column(swappedHost, 0), c0));
  EXPECT_TRUE(sameFloats(column(swappedHost, 1), c1));
  EXPECT_TRUE(sameFloats(column(swappedHost, 2), c2));
  EXPECT_TRUE(sameFloats(column(swappedHost, 3), {0, 0, 0, 1}));

  // Built from the quaternion, x * z2 - w * y2 and x * y2 - w * z2 are -0 - 0 with x < 0.
  const Float4 builtC0 = {1, 0, -0.0f, 0}, builtC2 = {-0.0f, 5.9604645e-8f, -0.99999994f, 0};
  for (int32_t mode : {0, 2, -1}) {
    TransformSyncScene built(1, 1e6f);  // the live position (4, 5, 6) is not accepted
    built.positions.elements[0] = {1, 2, 3};
    setPosition(built.live(0), {4, 5, 6});
    built.dirtyFlags.elements[0] = 1;
    built.matrixModes.elements[0] = mode;
    // N with zero first columns: the box shrinks to the point W.c3.
    built.boxLocalMatrices.elements[0] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    ASSERT_EQ(built.runAll(), std::nullopt);
    const Float16& swapped = built.swappedMatrices.elements[0];
    EXPECT_TRUE(sameFloats(column(swapped, 0), builtC0)) << mode;
    EXPECT_TRUE(sameFloats(column(swapped, 1), c1)) << mode;
    EXPECT_TRUE(sameFloats(column(swapped, 2), builtC2)) << mode;
    EXPECT_TRUE(sameFloats(column(swapped, 3), {1, 2, 3, 1})) << mode;
    const Float16& w = built.boxWorldMatrices.elements[0];
    EXPECT_TRUE(sameFloats(built.boxSpheres.elements[0], {w[12], w[13], w[14], 0})) << mode;
  }
}

TEST_F(TransformSync, SphereGroupingNearOverflow) {
  // With the identity host matrix W is N up to signs of zero. Corner sums grouped as given stay
  // finite where other groupings overflow, and the centre (B + A) * 0.5 overflows before halving.
  constexpr float big = 3e38f;
  struct Case {
    const char* name;
    Float16 box;
    Float4 sphere;
  } cases[] = {
      {"columns cancel", {big, 0, 0, 0, big, 0, 0, 0, -big, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, inf}},
      {"far point box", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, big, 0, 0, 1}, {inf, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TransformSyncScene scene(1);
    scene.dirtyFlags.elements[0] = 1;
    scene.matrixModes.elements[0] = 1;
    scene.boxLocalMatrices.elements[0] = c.box;
    ASSERT_EQ(scene.runAll(), std::nullopt) << c.name;
    EXPECT_TRUE(sameFloats(scene.boxSpheres.elements[0], c.sphere)) << c.name;
  }
}

// Random items of every kind against the model: caches far from and near to the live values,
// unnormalised rotations, every flag and mode, and non-finite entries.
void fillRandomScene(TransformSyncScene& s, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-10, 10), near(-0.08f, 0.08f), unit(0, 1);
  std::uniform_int_distribution<int> small(0, 15);
  const int32_t modes[] = {0, 1, 2, -1};
  for (size_t u = 0; u < s.set.transforms.size(); ++u) {
    HostTransform& t = s.live(u);
    for (float& f : t.position) f = value(random);
    for (float& f : t.rotation) f = value(random) / 10;
    for (float& f : t.localScale) f = value(random);
    for (float& f : t.localToWorld) f = value(random);
    for (float& f : s.boxLocalMatrices.elements[u]) f = value(random);
    // A cache is either far away, near (so that the threshold decides) or equal.
    auto cache = [&](auto& stored, const float* live) {
      const float pick = unit(random);
      for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = pick < 0.3f ? value(random) : pick < 0.7f ? live[i] + near(random) : live[i];
    };
    cache(s.positions.elements[u], t.position);
    cache(s.rotations.elements[u], t.rotation);
    cache(s.scales.elements[u], t.localScale);
    s.dirtyFlags.elements[u] = static_cast<uint8_t>(small(random));
    s.matrixModes.elements[u] = modes[small(random) % 4];
    if (small(random) == 0) t.localToWorld[small(random)] = unit(random) < 0.5f ? inf : nan;
    if (small(random) == 0) s.boxLocalMatrices.elements[u][small(random)] = -inf;
    // Near the top of the range the grouping decides which sums overflow.
    if (small(random) == 1)
      for (float& f : s.boxLocalMatrices.elements[u]) f *= 3e37f;
    if (small(random) == 0) t.position[small(random) % 3] = nan;
  }
}

TEST_F(TransformSync, MatchesThePlainModel) {
  TransformSyncScene scene(500, 0.01f);
  fillRandomScene(scene, 11);
  std::vector<model::Item> expected;
  for (size_t u = 0; u < 500; ++u) expected.push_back(model::step(scene, u));
  host().recordCalls = false;
  ASSERT_EQ(scene.runAll(&transformSyncElementPolicy), std::nullopt);
  for (size_t u = 0; u < 500; ++u) expectItem(scene, u, expected[u], "item " + std::to_string(u));
}

// -0, a subnormal, infinities, the largest float and a NaN in each component of the live
// rotation, the host matrix and the box matrix in turn, through both ways of building the item:
// every lane of the four-lane arithmetic sees each of them, and a NaN sends the item to the
// plain arithmetic.
TEST_F(TransformSync, SpecialValuesInEveryLane) {
  const float specials[] = {-0.0f, fromBits(0x00000001), inf, -inf, 3.4028235e38f, fromBits(0x7FC01234)};
  constexpr size_t lanes = 4 + 16 + 16;
  const size_t count = 2 * std::size(specials) * lanes;
  TransformSyncScene scene(count, 0.01f);
  fillRandomScene(scene, 5);
  size_t u = 0;
  for (int32_t mode : {0, 1})
    for (float special : specials)
      for (size_t lane = 0; lane < lanes; ++lane, ++u) {
        HostTransform& t = scene.live(u);
        float* target = lane < 4 ? &t.rotation[lane] : lane < 20 ? &t.localToWorld[lane - 4]
                                                                 : &scene.boxLocalMatrices.elements[u][lane - 20];
        *target = special;
        scene.matrixModes.elements[u] = mode;
        scene.dirtyFlags.elements[u] = 1;
      }
  std::vector<model::Item> expected;
  for (size_t i = 0; i < count; ++i) expected.push_back(model::step(scene, i));
  host().recordCalls = false;
  ASSERT_EQ(scene.runAll(&transformSyncElementPolicy), std::nullopt);
  for (size_t i = 0; i < count; ++i) expectItem(scene, i, expected[i], "item " + std::to_string(i));
}

TEST_F(TransformSync, FailurePartWayThroughAnItem) {
  // Item 1 of 3 moved and is rebuilt from rotation and position; one check fails. What the
  // step wrote before the failure stays, nothing after it is written.
  const Failure outside = outOfRange(restricted(1, 0, 0));
  const Failure invalidHierarchy{"System.NullReferenceException",
                                 "The TransformAccess is not valid and points to an invalid hierarchy"};
  struct Case {
    const char* name;
    size_t narrowed;  // offset of the array whose window is [0, 0], or SIZE_MAX
    Failure failure;
    std::vector<std::string> written;
    Calls calls;           // host calls up to the failure, where it matters
    bool askHost = false;  // every safety check calls the host
  } cases[] = {
      {"positions", offsetof(HostTransformSyncJob, positions), outside, {}, {"Patch", "GetPosition", "burst_abort"}},
      // The window check comes before the read check: no host check runs before the report.
      {"positions, every check asking the host", offsetof(HostTransformSyncJob, positions), outside, {},
       {"Patch", "GetPosition", "burst_abort"}, true},
      {"rotations", offsetof(HostTransformSyncJob, rotations), outside, {"positions"}, {}},
      {"matrixModes", offsetof(HostTransformSyncJob, matrixModes), outside, {"positions"}, {}},
      {"swappedMatrices", offsetof(HostTransformSyncJob, swappedMatrices), outside, {"positions"}, {}},
      {"boxLocalMatrices", offsetof(HostTransformSyncJob, boxLocalMatrices), outside,
       {"positions", "swapped"}, {}},
      {"boxWorldMatrices", offsetof(HostTransformSyncJob, boxWorldMatrices), outside,
       {"positions", "swapped"}, {}},
      {"boxSpheres", offsetof(HostTransformSyncJob, boxSpheres), outside,
       {"positions", "swapped", "boxWorld"}, {}},
      {"dirtyFlags is first touched by the clear", offsetof(HostTransformSyncJob, dirtyFlags), outside,
       {"positions", "swapped", "boxWorld", "spheres"}, {}},
      {"write denied on boxSpheres", SIZE_MAX, deniedAccess, {"positions", "swapped", "boxWorld"}, {}, true},
      {"zero hierarchy: after the patch, before any array", SIZE_MAX, invalidHierarchy, {}, {"Patch", "burst_abort"}},
  };
  for (const auto& c : cases) {
    host().reset();
    TransformSyncScene scene(3);
    setPosition(scene.live(1), {1, 1, 1});
    scene.dirtyFlags.elements[1] = 1;
    if (c.narrowed != SIZE_MAX) reinterpret_cast<HostJobArray*>(reinterpret_cast<char*>(&scene.record) + c.narrowed)->maxIndex = 0;
    if (c.askHost) askHostAtEveryAccess(scene);
    if (c.failure == deniedAccess) host().denyWriteTags = {scene.boxSpheres.tag()};
    if (c.failure == invalidHierarchy) scene.set.sortedAccess[1].hierarchy = 0;  // user index 1
    EXPECT_EQ(scene.runSorted(1, 2), c.failure) << c.name;
    const std::vector<std::pair<std::string, bool>> changed = {
        {"positions", bits(scene.positions.elements[1][0]) != bits(0.0f)},
        {"swapped", rebuilt(scene, 1)},
        {"boxWorld", bits(scene.boxWorldMatrices.elements[1][0]) != bits(outputSentinel)},
        {"spheres", bits(scene.boxSpheres.elements[1][0]) != bits(outputSentinel)},
    };
    std::vector<std::string> written;
    for (const auto& [name, was] : changed)
      if (was) written.push_back(name);
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(scene.dirtyFlags.elements[1], 1) << c.name << ": the flag is cleared only by a finished rebuild";
    if (!c.calls.empty()) {
      Calls expected = {"GetSortedToUserIndex", "GetSortedTransformAccess"};
      expected.insert(expected.end(), c.calls.begin(), c.calls.end());
      EXPECT_EQ(recordedCalls(false), expected) << c.name;
    }
  }
}

TEST_F(TransformSync, GettersReceiveTheFramesCopy) {
  // The copy carries the mode's flag at byte 12 and the host's other bytes unchanged.
  for (int32_t mode : {1, 0}) {
    host().reset();
    TransformSyncScene scene(2);
    for (HostTransformAccess& a : scene.set.sortedAccess) a.flagAndBytes[0] = 0xEE, a.flagAndBytes[1] = 0x5A;
    scene.dirtyFlags.elements[0] = 1;
    scene.matrixModes.elements[0] = 1;
    if (mode == 1) {
      host().scriptedRanges = {{{0, 2, 1}}};
      host().scriptedPosition = {0};
    }
    scene.array.schedulingMode = mode;
    scene.workerRanges = {0, 2};
    HostRangeTable ranges;
    ranges.workerRanges = scene.workerRanges.data();
    ASSERT_EQ(callEntry(entry(transformSyncModule), &scene.record, &scene.array, nullptr, &ranges, 0), std::nullopt);
    int getters = 0;
    for (const HostCall& c : host().calls) {
      if (c.function.rfind("Get", 0) != 0 || c.function.rfind("GetSorted", 0) == 0 || c.function == "GetWorkStealingRange")
        continue;
      ++getters;
      const HostTransformAccess& original = scene.set.sortedAccess[scene.set.sortedAccess.size() - 1 - c.a];
      HostTransformAccess expected = original;
      expected.flagAndBytes[0] = static_cast<uint8_t>(mode);
      EXPECT_EQ(std::memcmp(c.record, &expected, 16), 0) << c.function << " mode " << mode;
    }
    EXPECT_EQ(getters, 3 + 1 + 3) << "mode " << mode;  // item 0 also reads the host matrix
  }
}

TEST_F(TransformSyncParallel, RunsEqualASingleWorker) {
  constexpr size_t count = 6000;
  TransformSyncScene single(count, 0.01f);
  fillRandomScene(single, 5);
  host().recordCalls = false;
  ASSERT_EQ(single.runAll(&transformSyncElementPolicy), std::nullopt);

  struct Run {
    int32_t mode, rangeSize;
  } runs[] = {{1, 1}, {1, 7}, {1, 64}, {0, 0}};
  for (const Run& r : runs) {
    TransformSyncScene parallel(count, 0.01f);
    fillRandomScene(parallel, 5);
    host().recordCalls = false;
    ASSERT_EQ(parallel.runParallel(8, r.mode, r.rangeSize, &transformSyncElementPolicy), std::nullopt);
    const std::string what = "mode " + std::to_string(r.mode) + ", range size " + std::to_string(r.rangeSize);
    auto same = [](const auto& a, const auto& b) {
      return std::memcmp(a.elements.data(), b.elements.data(), a.elements.size() * sizeof a.elements[0]) == 0;
    };
    EXPECT_TRUE(same(parallel.positions, single.positions)) << what;
    EXPECT_TRUE(same(parallel.rotations, single.rotations)) << what;
    EXPECT_TRUE(same(parallel.scales, single.scales)) << what;
    EXPECT_TRUE(same(parallel.dirtyFlags, single.dirtyFlags)) << what;
    EXPECT_TRUE(same(parallel.swappedMatrices, single.swappedMatrices)) << what;
    EXPECT_TRUE(same(parallel.boxWorldMatrices, single.boxWorldMatrices)) << what;
    EXPECT_TRUE(same(parallel.boxSpheres, single.boxSpheres)) << what;
  }
}

}  // namespace
}  // namespace suite
