// The Transform sync job: change detection, call order, the rebuilt matrices and sphere against
// the formulas in double precision, their properties and exact bit patterns, failures part way
// through an item, and parallel runs.
#include <cmath>
#include <cstring>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// The job's formulas in double precision, written from what they mean rather than from the
// library's grouping, each value with the same expression on absolute values beside it. Every
// float operation errs by at most 2^-24 of its result, so a float result of the chain lies within
// a small multiple of 2^-24 times that absolute expression of the exact value.
namespace exact {

struct Approx {
  double value, size;
};
Approx operator+(Approx a, Approx b) { return {a.value + b.value, a.size + b.size}; }
Approx operator-(Approx a, Approx b) { return {a.value - b.value, a.size + b.size}; }
Approx operator*(Approx a, Approx b) { return {a.value * b.value, a.size * b.size}; }
Approx of(float f) { return {f, std::fabs(f)}; }

using Vec = std::array<Approx, 4>;
using Mat = std::array<Approx, 16>;  // column-major, entry 4 * column + row

template <size_t N>
Vec vec(const std::array<float, N>& v) {
  Vec out{};
  for (size_t i = 0; i < N; ++i) out[i] = of(v[i]);
  return out;
}
Mat mat(const float* m) {
  Mat out;
  for (int i = 0; i < 16; ++i) out[i] = of(m[i]);
  return out;
}

const Float4 staticRotation = {fromBits(0xBF3504F3u), 0.0f, 0.0f, fromBits(0x3F3504F3u)};

// r s = (r.w s.v + s.w r.v + r.v x s.v, r.w s.w - r.v . s.v), v the vector parts.
Vec hamilton(const Vec& r, const Vec& s) {
  const Approx cross[3] = {r[1] * s[2] - r[2] * s[1], r[2] * s[0] - r[0] * s[2], r[0] * s[1] - r[1] * s[0]};
  Vec q;
  for (int i = 0; i < 3; ++i) q[i] = (r[3] * s[i] + s[3] * r[i]) + cross[i];
  q[3] = r[3] * s[3] - ((r[0] * s[0] + r[1] * s[1]) + r[2] * s[2]);
  return q;
}

// R = I + 2 (w K + K K) for q = (v, w), K the matrix of v x: entry (i, j) is
// [i = j] (1 - 2 |v|^2) + 2 v_i v_j + 2 w K_ij. Column 3 is (t, 1).
Mat rotation(const Vec& q, const Vec& t) {
  const Approx one{1, 1}, two{2, 2}, zero{0, 0};
  const Approx lengthSquared = (q[0] * q[0] + q[1] * q[1]) + q[2] * q[2];
  const Approx k[3][3] = {{zero, zero - q[2], q[1]}, {q[2], zero, zero - q[0]}, {zero - q[1], q[0], zero}};
  Mat m;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const Approx diagonal = i == j ? one - two * lengthSquared : zero;
      m[4 * j + i] = diagonal + two * (q[i] * q[j] + q[3] * k[i][j]);
    }
    m[4 * j + 3] = zero;
  }
  for (int i = 0; i < 3; ++i) m[12 + i] = t[i];
  m[15] = one;
  return m;
}

Mat product(const Mat& a, const Mat& b) {
  Mat m;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      Approx sum{0, 0};
      for (int k = 0; k < 4; ++k) sum = sum + a[4 * k + i] * b[4 * j + k];
      m[4 * j + i] = sum;
    }
  return m;
}

// The images of the box corners (-0.5, -0.5, -0.5, 1) and (0.5, 0.5, 0.5, 1); the centre is
// their mean (x, y, z), the last entry the squared distance between them (all four components).
Vec sphereCentreAndDiameterSquared(const Mat& w) {
  Vec lo, hi;
  const Approx half{0.5, 0.5};
  for (int i = 0; i < 4; ++i) {
    lo[i] = w[12 + i] - half * ((w[i] + w[4 + i]) + w[8 + i]);
    hi[i] = w[12 + i] + half * ((w[i] + w[4 + i]) + w[8 + i]);
  }
  Vec out;
  Approx diameterSquared{0, 0};
  for (int i = 0; i < 4; ++i) diameterSquared = diameterSquared + (hi[i] - lo[i]) * (hi[i] - lo[i]);
  for (int i = 0; i < 3; ++i) out[i] = half * (lo[i] + hi[i]);
  out[3] = diameterSquared;
  return out;
}

template <size_t N>
Approx squaredDifference(const std::array<float, N>& stored, const float* live) {
  Approx sum{0, 0};
  for (size_t i = 0; i < N; ++i) sum = sum + (of(stored[i]) - of(live[i])) * (of(stored[i]) - of(live[i]));
  return sum;
}

// The item matrix of user index u from the values the step read.
Mat itemMatrix(const TransformSyncScene& s, size_t u, const Float3& storedPosition) {
  const HostTransform& t = s.set.transforms[u];
  if (s.matrixModes.elements[u] == 1)
    return product(mat(t.localToWorld), rotation(vec(staticRotation), vec(Float3{0, 0, 0})));
  const Float4 r = {t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
  return rotation(hamilton(vec(r), vec(staticRotation)), vec(storedPosition));
}

// Chains of up to about thirty float operations.
constexpr double tolerance = 64 * 0x1p-24;

// Within the bound where no float step can overflow; a non-finite exact value also in the float.
::testing::AssertionResult near(float actual, const Approx& expected) {
  if (!std::isfinite(expected.value)) {
    if (std::isfinite(actual)) return ::testing::AssertionFailure() << actual << " for " << expected.value;
    return ::testing::AssertionSuccess();
  }
  if (!(expected.size < 1e37)) return ::testing::AssertionSuccess();
  const double bound = tolerance * expected.size + 0x1p-140;
  if (std::fabs(actual - expected.value) <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " (0x" << std::hex << bits(actual) << std::dec << ") instead of "
                                       << expected.value << " within " << bound;
}

// The radius against the exact squared diameter d: (2 radius)^2 within the bound of d.
::testing::AssertionResult nearRadius(float radius, const Approx& d) {
  if (!std::isfinite(d.value)) return near(radius, d);
  if (!(d.size < 1e37)) return ::testing::AssertionSuccess();
  const double twice = 2.0 * radius;
  if (std::fabs(twice * twice - d.value) <= (tolerance + 0x1p-20) * d.size + 0x1p-140)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "radius " << radius << " for squared diameter " << d.value;
}

}  // namespace exact

// What the step reads of item u before it runs, kept to judge what it did.
struct Before {
  Float3 position, scale;
  Float4 rotation;
  uint8_t flag;
};
Before before(const TransformSyncScene& s, size_t u) {
  return Before{s.positions.elements[u], s.scales.elements[u], s.rotations.elements[u], s.dirtyFlags.elements[u]};
}
std::vector<Before> beforeAll(const TransformSyncScene& s) {
  std::vector<Before> out;
  for (size_t u = 0; u < s.positions.elements.size(); ++u) out.push_back(before(s, u));
  return out;
}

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

void setPosition(HostTransform& t, Float3 p) { std::copy(p.begin(), p.end(), t.position); }
void setRotation(HostTransform& t, Float4 q) { std::copy(q.begin(), q.end(), t.rotation); }
void setScale(HostTransform& t, Float3 s) { std::copy(s.begin(), s.end(), t.localScale); }

bool rebuilt(const TransformSyncScene& s, size_t u) {
  return bits(s.swappedMatrices.elements[u][0]) != bits(outputSentinel);
}

template <size_t N>
bool sameBits(const std::array<float, N>& a, const std::array<float, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// Item u after a run against the formulas, from what it held before: a cache takes the live
// value when its squared difference exceeds the threshold (where the two lie within the bound of
// each other, either outcome) and never for a NaN; the item is rebuilt when a value moved or bit 0
// of its flag is set, its outputs then lie within the bound of the exact ones, and are otherwise
// untouched.
void expectMatchesFormulas(const TransformSyncScene& s, size_t u, const Before& was, const std::string& what) {
  const HostTransform& t = s.set.transforms[u];
  const float threshold = s.record.changeThreshold;
  bool moved = false;
  auto cache = [&](const auto& stored, const auto& old, const float* live, const char* name) {
    std::decay_t<decltype(old)> liveValue;
    std::copy(live, live + liveValue.size(), liveValue.begin());
    const exact::Approx d = exact::squaredDifference(old, live);
    const bool keptOld = sameBits(stored, old), tookLive = sameBits(stored, liveValue);
    const double margin = exact::tolerance * d.size + 0x1p-140;  // a square may underflow
    bool changed = false;
    if (std::isnan(d.value) || std::isnan(threshold))
      changed = false;
    else if (d.value > threshold + margin || d.value < threshold - margin)
      changed = d.value > threshold;
    else  // whichever happened; where the old and live values are the same bits, d is exact
      changed = keptOld && tookLive ? d.value > threshold : tookLive;
    EXPECT_TRUE(changed ? tookLive : keptOld) << what << ": " << name << (changed ? " not stored" : " stored");
    moved = moved || changed;
  };
  cache(s.positions.elements[u], was.position, t.position, "position");
  cache(s.rotations.elements[u], was.rotation, t.rotation, "rotation");
  cache(s.scales.elements[u], was.scale, t.localScale, "scale");

  const bool rebuild = moved || (was.flag & 1) != 0;
  EXPECT_EQ(rebuilt(s, u), rebuild) << what;
  EXPECT_EQ(s.dirtyFlags.elements[u], rebuild ? 0 : was.flag) << what << " flag";
  const Float16& swapped = s.swappedMatrices.elements[u];
  const Float16& boxWorld = s.boxWorldMatrices.elements[u];
  const Float4& sphere = s.boxSpheres.elements[u];
  if (!rebuild) {
    EXPECT_TRUE(sameBits(swapped, TransformSyncScene::filled<16>())) << what << " swapped matrix written";
    EXPECT_TRUE(sameBits(boxWorld, TransformSyncScene::filled<16>())) << what << " box matrix written";
    EXPECT_TRUE(sameBits(sphere, TransformSyncScene::filled<4>())) << what << " sphere written";
    return;
  }
  const Float3& position = s.positions.elements[u];
  const exact::Mat item = exact::itemMatrix(s, u, position);
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      const int source = column == 1 ? 2 : column == 2 ? 1 : column;
      EXPECT_TRUE(exact::near(swapped[4 * column + row], item[4 * source + row]))
          << what << " swapped matrix column " << column << " row " << row;
    }
  if (s.matrixModes.elements[u] != 1) {
    // Built from a rotation: the w entries are exact zeros, column 3 the stored position.
    EXPECT_TRUE(sameBits(Float4{swapped[3], swapped[7], swapped[11], swapped[15]}, {0, 0, 0, 1})) << what;
    EXPECT_TRUE(sameBits(Float3{swapped[12], swapped[13], swapped[14]}, position)) << what;
  }
  const exact::Mat w = exact::product(item, exact::mat(s.boxLocalMatrices.elements[u].data()));
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(exact::near(boxWorld[k], w[k])) << what << " box matrix entry " << k;
  const exact::Vec centreAndDiameter = exact::sphereCentreAndDiameterSquared(w);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(exact::near(sphere[i], centreAndDiameter[i])) << what << " centre " << i;
  EXPECT_TRUE(exact::nearRadius(sphere[3], centreAndDiameter[3])) << what;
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
      {"-0 stored against +0 live at a threshold of -0 is no change", -0.0f,
       [](auto& s) { s.positions.elements[0] = {-0.0f, 0, -0.0f}; }, {-0.0f, 0, -0.0f}, {0, 0, 0, 1}, false},
      {"a NaN cache is kept where every other value is a change", -1.0f,
       [](auto& s) { s.positions.elements[0] = {nan, 0, 0}; }, {nan, 0, 0}, {0, 0, 0, 1}, true},
      {"equal infinities differ by a NaN: no change even below zero", -1.0f,
       [](auto& s) {
         s.positions.elements[0] = {inf, 0, 0};
         setPosition(s.live(0), {inf, 0, 0});
         s.rotations.elements[0] = {0, 0, 0, -inf};
         setRotation(s.live(0), {0, 0, 0, -inf});
         s.scales.elements[0] = {1, inf, 1};
         setScale(s.live(0), {1, inf, 1});
       },
       {inf, 0, 0}, {0, 0, 0, -inf}, false},
      {"a square that overflows exceeds the largest threshold", largest,
       [](auto& s) { setPosition(s.live(0), {2e19f, 0, 0}); }, {2e19f, 0, 0}, {0, 0, 0, 1}, true},
      {"an infinite difference does not exceed an infinite threshold", inf,
       [](auto& s) { setPosition(s.live(0), {-inf, 0, 0}); }, {0, 0, 0}, {0, 0, 0, 1}, false},
      {"a square that underflows to +0 does not exceed a threshold of 0", 0.0f,
       [](auto& s) { setPosition(s.live(0), {1e-30f, 0, 0}); }, {0, 0, 0}, {0, 0, 0, 1}, false},
      {"+0 exceeds the negative least subnormal", -0x1p-149f,
       [](auto& s) { setPosition(s.live(0), {1e-30f, 0, 0}); }, {1e-30f, 0, 0}, {0, 0, 0, 1}, true},
  };
  for (const auto& c : cases) {
    TransformSyncScene scene(1, c.threshold);
    c.setup(scene);
    const Before was = before(scene, 0);
    ASSERT_EQ(scene.runAll(), std::nullopt) << c.name;
    EXPECT_TRUE(sameFloats(scene.positions.elements[0], c.storedPosition)) << c.name;
    EXPECT_TRUE(sameFloats(scene.rotations.elements[0], c.storedRotation)) << c.name;
    EXPECT_EQ(rebuilt(scene, 0), c.rebuilt) << c.name;
    expectMatchesFormulas(scene, 0, was, c.name);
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
  // The box matrix is the identity, so the box's world matrix is the item's.
  const exact::Mat expected = exact::rotation(exact::hamilton(exact::vec(turned), exact::vec(exact::staticRotation)),
                                              exact::vec(Float3{2, 0, 0}));
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(exact::near(scene.boxWorldMatrices.elements[0][k], expected[k])) << k;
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

// Every output bit of two rebuilds, one of each mode, with mixed magnitudes so that another
// grouping or operand of any sum would change some bit. The bits were worked out one rounded
// operation at a time, outside the library.
TEST_F(TransformSync, ExactBitsOfRebuilds) {
  struct Case {
    const char* name;
    int32_t mode;
    Float16 hostMatrix;
    Float4 rotation;
    std::array<uint32_t, 16> swapped, boxWorld;
    std::array<uint32_t, 4> sphere;
  } cases[] = {
      {"from an unnormalised rotation and the stored position", 0, identityMatrix, {0.1f, -0.7f, 0.3f, 0.6f},
       {0xBE23D708, 0x3E6147AC, 0x3F666666, 0x00000000, 0xBF000000, 0x3F400000, 0xBE7FFFF8, 0x00000000, 0x3F47AE14,
        0x3F170A3E, 0x3D4CCCC8, 0x00000000, 0x3FC00000, 0xC0100000, 0x40400000, 0x3F800000},
       {0x3F11EB86, 0xBC75C2C0, 0x4004CCCC, 0x00000000, 0x3FF66666, 0x4018CCCD, 0x3E400002, 0x00000000, 0xBEBD70A6,
        0x3FBB851F, 0xBFE99997, 0x00000000, 0xC0C147AE, 0x3E3851D0, 0x409B3334, 0x3F800000},
       {0xC0C147AE, 0x3E3851D0, 0x409B3334, 0x400D1119}},
      {"from a host matrix with scale", 1,
       {1000.5f, -0.001f, 3, 0, 0.002f, 2000.25f, -7, 0, 5, 0.003f, -3000.75f, 0, 12.5f, -0.5f, 1e-3f, 1},
       {0, 0, 0, 1},
       {0x447A2000, 0xBA83126F, 0x40400000, 0x00000000, 0x3B03176E, 0x44FA07FF, 0xC0E00176, 0x00000000, 0xC09FFFFF,
        0xBB3CCB65, 0x453B8BFF, 0x00000000, 0x41480000, 0xBF000000, 0x3A83126F, 0x3F800000},
       {0x44F9CFF0, 0xC4FA081B, 0x44BD2C00, 0x00000000, 0x436B2062, 0x44BB85B6, 0x460C96FF, 0x00000000, 0xC4BBE7DF,
        0x457A07FF, 0x44B93BFC, 0x00000000, 0x457C7831, 0x463B840A, 0xC66AE6FF, 0x3F800000},
       {0x457C7831, 0x463B840A, 0xC66AE6FF, 0x45C38AEA}},
  };
  auto floats = [](const auto& words) {
    std::array<float, std::tuple_size_v<std::decay_t<decltype(words)>>> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = fromBits(words[i]);
    return out;
  };
  for (const auto& c : cases) {
    TransformSyncScene scene(1);
    scene.dirtyFlags.elements[0] = 1;
    scene.matrixModes.elements[0] = c.mode;
    scene.positions.elements[0] = {1.5f, -2.25f, 3};  // as the live position: nothing moved
    setPosition(scene.live(0), {1.5f, -2.25f, 3});
    setRotation(scene.live(0), c.rotation);
    scene.rotations.elements[0] = c.rotation;
    std::copy(c.hostMatrix.begin(), c.hostMatrix.end(), scene.live(0).localToWorld);
    scene.boxLocalMatrices.elements[0] = {2, 0.5f, -1, 0, 0.25f, 3, 0.75f, 0, -1.5f, 0.5f, 2, 0, 4, -5, 6, 1};
    ASSERT_EQ(scene.runAll(), std::nullopt) << c.name;
    EXPECT_TRUE(sameFloats(scene.swappedMatrices.elements[0], floats(c.swapped))) << c.name;
    EXPECT_TRUE(sameFloats(scene.boxWorldMatrices.elements[0], floats(c.boxWorld))) << c.name;
    EXPECT_TRUE(sameFloats(scene.boxSpheres.elements[0], floats(c.sphere))) << c.name;
  }
}

// For unit rotations the item matrix is a rotation followed by the stored position: its first
// three columns are orthonormal, it maps a point as the quaternion q = r s rotates it
// (q p q*, with staticRotation s applied first), and it equals the host-matrix build from the
// matrix of r.
TEST_F(TransformSync, RotationProperties) {
  constexpr size_t count = 64;
  TransformSyncScene fromRotation(count, 1e6f), fromHostMatrix(count, 1e6f);
  std::mt19937 random(7);
  std::normal_distribution<double> gaussian;
  std::uniform_real_distribution<float> coordinate(-100, 100);
  std::vector<std::array<double, 4>> unit(count);
  for (size_t u = 0; u < count; ++u) {
    double q[4], length = 0;
    for (double& c : q) {
      c = gaussian(random);
      length += c * c;
    }
    Float4 r;
    for (int i = 0; i < 4; ++i) r[i] = static_cast<float>(q[i] / std::sqrt(length));
    for (int i = 0; i < 4; ++i) unit[u][i] = r[i];
    const Float3 position = {coordinate(random), coordinate(random), coordinate(random)};
    for (TransformSyncScene* scene : {&fromRotation, &fromHostMatrix}) {
      scene->dirtyFlags.elements[u] = 1;
      scene->positions.elements[u] = position;
      setRotation(scene->live(u), r);
    }
    // The matrix of r in double, rounded once: the host's own local-to-world matrix.
    const exact::Mat m = exact::rotation(exact::vec(r), exact::vec(position));
    for (int k = 0; k < 16; ++k) fromHostMatrix.live(u).localToWorld[k] = static_cast<float>(m[k].value);
    fromHostMatrix.matrixModes.elements[u] = 1;
  }
  ASSERT_EQ(fromRotation.runAll(), std::nullopt);
  ASSERT_EQ(fromHostMatrix.runAll(), std::nullopt);

  // Hamilton products in double, for q p q*.
  auto multiply = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return std::array<double, 4>{a[3] * b[0] + b[3] * a[0] + (a[1] * b[2] - a[2] * b[1]),
                                 a[3] * b[1] + b[3] * a[1] + (a[2] * b[0] - a[0] * b[2]),
                                 a[3] * b[2] + b[3] * a[2] + (a[0] * b[1] - a[1] * b[0]),
                                 a[3] * b[3] - (a[0] * b[0] + a[1] * b[1] + a[2] * b[2])};
  };
  const std::array<double, 4> s = {exact::staticRotation[0], exact::staticRotation[1], exact::staticRotation[2],
                                   exact::staticRotation[3]};
  const double bound = 1e-5;
  for (size_t u = 0; u < count; ++u) {
    const Float16& swapped = fromRotation.swappedMatrices.elements[u];
    auto entry = [&](int column, int row) {  // the unexchanged item matrix
      return static_cast<double>(swapped[4 * (column == 1 ? 2 : column == 2 ? 1 : column) + row]);
    };
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double dot = 0;
        for (int row = 0; row < 3; ++row) dot += entry(a, row) * entry(b, row);
        EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, bound) << "item " << u << " columns " << a << ", " << b;
      }
    const std::array<double, 4> q = multiply(unit[u], s), conjugate = {-q[0], -q[1], -q[2], q[3]};
    for (const std::array<double, 4>& point : {std::array<double, 4>{1, 0, 0, 0}, {0.3, -2, 0.5, 0}}) {
      const std::array<double, 4> rotated = multiply(multiply(q, point), conjugate);
      for (int row = 0; row < 3; ++row) {
        const double mapped =
            entry(0, row) * point[0] + entry(1, row) * point[1] + entry(2, row) * point[2] + entry(3, row);
        EXPECT_NEAR(mapped, rotated[row] + fromRotation.positions.elements[u][row], bound * 100)
            << "item " << u << " row " << row;
      }
    }
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(swapped[k], fromHostMatrix.swappedMatrices.elements[u][k], bound * 100) << "item " << u << " entry " << k;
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

// Random items of every kind: caches far from and near to the live values, unnormalised
// rotations, every flag and mode, and non-finite entries.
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

TEST_F(TransformSync, RandomItemsMatchTheFormulas) {
  TransformSyncScene scene(500, 0.01f);
  fillRandomScene(scene, 11);
  const std::vector<Before> was = beforeAll(scene);
  host().recordCalls = false;
  ASSERT_EQ(scene.runAll(&transformSyncElementPolicy), std::nullopt);
  for (size_t u = 0; u < 500; ++u) expectMatchesFormulas(scene, u, was[u], "item " + std::to_string(u));
}

// -0, a subnormal, infinities, the largest float and a NaN in each component of the live
// rotation, the host matrix and the box matrix in turn, through both ways of building the item:
// every lane of the four-lane arithmetic sees each of them, and a NaN sends the item to the
// per-element arithmetic.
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
  const std::vector<Before> was = beforeAll(scene);
  host().recordCalls = false;
  ASSERT_EQ(scene.runAll(&transformSyncElementPolicy), std::nullopt);
  for (size_t i = 0; i < count; ++i) expectMatchesFormulas(scene, i, was[i], "item " + std::to_string(i));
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

// Fills the stack below the caller's frame with 0x7F bytes, so that a byte the library leaves
// unwritten in its own frame reads as that pattern rather than as a zero left by chance.
[[gnu::noinline]] void poisonStackBelow() {
  volatile unsigned char area[64 * 1024];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = 0x7F;
}

// A host whose getters write only their first 8 bytes, from the first item's second position
// read on: the rest of each value is the zeros the library put in the out area before the call,
// never what the stack held (the full value read just before, or the pattern below the test's
// frame).
TEST_F(TransformSync, AGetterThatWritesLessLeavesZeros) {
  TransformSyncScene scene(3);
  for (size_t u = 0; u < 3; ++u) {
    setPosition(scene.live(u), {1, 2, 5});
    setRotation(scene.live(u), {0.5f, 0.5f, 0.5f, 0.5f});
    const float scale[3] = {2, 3, 4};
    std::copy(scale, scale + 3, scene.live(u).localScale);
  }
  int positionReads = 0;
  host().onCall = [&](const HostCall& c) {
    if (c.function == "GetPosition" && ++positionReads == 2) host().getterBytes = 8;
  };
  poisonStackBelow();
  ASSERT_EQ(scene.runAll(), std::nullopt);
  host().onCall = nullptr;
  for (size_t u = 0; u < 3; ++u) {
    EXPECT_TRUE(sameFloats(scene.positions.elements[u], {1, 2, 0})) << u;
    EXPECT_TRUE(sameFloats(scene.rotations.elements[u], {0.5f, 0.5f, 0, 0})) << u;
    EXPECT_TRUE(sameFloats(scene.scales.elements[u], {2, 3, 0})) << u;
  }
}

// A copy of a scene's array whose last element ends where an inaccessible page begins, put in
// the record's view in place of the array.
template <typename T>
class GuardedArray {
 public:
  GuardedArray(const std::vector<T>& elements, HostJobArray& view) : bytes_(elements.size() * sizeof(T)) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (bytes_ + page - 1) / page * page + page;
    memory_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory_, MAP_FAILED);
    char* guard = static_cast<char*>(memory_) + mapped_ - page;
    EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
    std::memcpy(guard - bytes_, elements.data(), bytes_);
    view.buffer = guard - bytes_;
    first_ = static_cast<const T*>(view.buffer);
  }
  ~GuardedArray() { munmap(memory_, mapped_); }
  GuardedArray(const GuardedArray&) = delete;
  const T& operator[](size_t k) const { return first_[k]; }

 private:
  size_t bytes_, mapped_;
  void* memory_;
  const T* first_;
};

// The cached positions, rotations and scales each end at an inaccessible page: a read or write
// past the last item's element faults. Every result equals that of the same scene in ordinary
// arrays, on both ways of building an item and on the skip.
TEST_F(TransformSync, NoReadPastTheLastItem) {
  host().recordCalls = false;
  for (size_t n : {1, 2, 3, 7}) {
    TransformSyncScene plain(n, 0.01f), guarded(n, 0.01f);
    fillRandomScene(plain, static_cast<uint32_t>(n));
    fillRandomScene(guarded, static_cast<uint32_t>(n));
    const GuardedArray<Float3> positions(guarded.positions.elements, guarded.record.positions);
    const GuardedArray<Float4> rotations(guarded.rotations.elements, guarded.record.rotations);
    const GuardedArray<Float3> scales(guarded.scales.elements, guarded.record.scales);
    ASSERT_EQ(plain.runAll(&transformSyncElementPolicy), std::nullopt);
    ASSERT_EQ(guarded.runAll(&transformSyncElementPolicy), std::nullopt) << n << " items";
    const std::string what = std::to_string(n) + " items";
    for (size_t u = 0; u < n; ++u) {
      EXPECT_TRUE(sameFloats(positions[u], plain.positions.elements[u])) << what << ", " << u;
      EXPECT_TRUE(sameFloats(rotations[u], plain.rotations.elements[u])) << what << ", " << u;
      EXPECT_TRUE(sameFloats(scales[u], plain.scales.elements[u])) << what << ", " << u;
      EXPECT_TRUE(sameFloats(guarded.boxWorldMatrices.elements[u], plain.boxWorldMatrices.elements[u])) << what << ", " << u;
      EXPECT_TRUE(sameFloats(guarded.swappedMatrices.elements[u], plain.swappedMatrices.elements[u])) << what << ", " << u;
      EXPECT_TRUE(sameFloats(guarded.boxSpheres.elements[u], plain.boxSpheres.elements[u])) << what << ", " << u;
    }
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
