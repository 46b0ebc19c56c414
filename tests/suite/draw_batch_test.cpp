// The Draw batch job: batch cutting, the three tests, the fade, exact copies, failures that
// leave earlier writes in place, and the order in which arrays are reached.
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "draw_batch_failures.h"
#include "draw_batch_scene.h"
#include "suite.h"

namespace suite {
namespace {

constexpr float untouched = DrawBatchScene::untouched;

// The fewest candidates with which the job takes its fast path; scenes that test the fast
// path's decisions have at least this many.
constexpr int32_t fastPathThreshold = 80;
constexpr int32_t fastPathScene = 128;

// The recorded safety checks as "array R" or "array W", in call order.
Calls accessOrder(DrawBatchScene& scene) {
  const std::map<uint32_t, std::string> names = arrayNames(scene);
  Calls out;
  for (const HostCall& c : host().calls) {
    if (c.function == "CheckRead") out.push_back(names.at(static_cast<uint32_t>(c.a)) + " R");
    if (c.function == "CheckWrite") out.push_back(names.at(static_cast<uint32_t>(c.a)) + " W");
  }
  return out;
}

// The batches that n instances make: full ones of 250, then the remainder.
std::vector<HostBatchRange> batchesOf(int32_t n) {
  std::vector<HostBatchRange> out;
  for (int32_t start = 0; start < n; start += 250) out.push_back({start, std::min(start + 250, n)});
  return out;
}

void expectWritten(DrawBatchScene& scene, const Written& w, const std::string& label) {
  auto check = [&](const char* name, size_t size, int32_t count, auto valueAt) {
    for (size_t i = 0; i < size; ++i)
      if ((valueAt(i) == untouched) != (static_cast<int32_t>(i) >= count)) {
        ADD_FAILURE() << label << ": " << name << "[" << i << "] " << (valueAt(i) == untouched ? "not " : "")
                      << "written, expected " << count << " written";
        return;
      }
  };
  check("instanceMatrices", scene.instanceMatrices.elements.size(), w.instanceMatrices,
        [&](size_t i) { return scene.instanceMatrices.elements[i][0]; });
  check("packedMatrices", scene.packedMatrices.elements.size(), w.packedMatrices,
        [&](size_t i) { return scene.packedMatrices.elements[i][0]; });
  check("instanceTags", scene.instanceTags.elements.size(), w.instanceTags,
        [&](size_t i) { return scene.instanceTags.elements[i]; });
  const auto expected = batchesOf(w.instanceTags);
  for (size_t b = 0; b < scene.batches.elements.size(); ++b) {
    const HostBatchRange old{int32_t(untouched), int32_t(untouched)};
    EXPECT_EQ(scene.batches.elements[b], static_cast<int32_t>(b) < w.batches ? expected.at(b) : old)
        << label << ": batches[" << b << "]";
  }
}

// Accepted candidates interleaved with ones that the mask rejects; instance i must carry the
// i-th accepted item.
TEST_F(DrawBatch, CutsBatchesOf250) {
  for (int32_t accepted : {0, 1, 249, 250, 251, 500, 501}) {
    const std::string label = std::to_string(accepted) + " accepted";
    const int32_t rejected = accepted;  // the last item, with mask 0
    DrawBatchScene scene(accepted + 1, 2 * accepted + 1);
    scene.itemMasks.elements[rejected] = 0;
    scene.candidates.elements[0] = rejected;
    for (int32_t i = 0; i < accepted; ++i) {
      scene.candidates.elements[2 * i + 1] = i;
      scene.candidates.elements[2 * i + 2] = rejected;
      scene.sourceMatrices.elements[i][0] = static_cast<float>(i);
      scene.itemTags.elements[i] = static_cast<uint32_t>(i);
    }
    ASSERT_EQ(scene.run(), std::nullopt) << label;
    const int32_t batchCount = (accepted + 249) / 250;
    EXPECT_EQ(scene.batchCount.elements[0], batchCount) << label;
    expectWritten(scene, {accepted, accepted, accepted, batchCount}, label);
    for (int32_t i = 0; i < accepted; ++i) {
      ASSERT_EQ(scene.instanceMatrices.elements[i][0], static_cast<float>(i)) << label;
      ASSERT_EQ(scene.instanceTags.elements[i], static_cast<float>(i)) << label;
    }
  }
}

// Just below the fast path's threshold and at it, a job gives what the per-element visit
// gives: the same instances, batches, report and host calls, whether it passes or its last
// candidate's item lies outside the arrays.
TEST_F(DrawBatch, RunsAlikeJustBelowAndAtTheFastPathsThreshold) {
  for (int32_t count : {fastPathThreshold - 1, fastPathThreshold})
    for (bool lastFails : {false, true}) {
      const std::string label = std::to_string(count) + " candidates" + (lastFails ? ", the last out of range" : "");
      host().reset();
      DrawBatchScene scene(3, count);
      scene.itemMasks.elements[1] = 0;
      scene.itemSpheres.elements[2] = {0, 0, 500, 1};
      scene.itemTags.elements[0] = 7;
      scene.batches.versionWord() = 8;  // the one check that asks the host
      for (int32_t k = 0; k < count; ++k) scene.candidates.elements[k] = k % 3;
      if (lastFails) scene.candidates.elements[count - 1] = 3;
      const auto accepted = static_cast<int32_t>(std::count(scene.candidates.elements.begin(), scene.candidates.elements.end(), 0));
      EXPECT_EQ(scene.run(), lastFails ? std::optional<Failure>(outOfRange(plain(3, 3))) : std::nullopt) << label;
      EXPECT_EQ(accessOrder(scene), lastFails ? Calls{} : Calls{"batches W"}) << label;
      EXPECT_EQ(scene.batchCount.elements[0], lastFails ? int32_t(untouched) : 1) << label;
      expectWritten(scene, {accepted, accepted, accepted, lastFails ? 0 : 1}, label);
      for (int32_t i = 0; i < accepted; ++i) ASSERT_EQ(scene.instanceTags.elements[i], 7.0f) << label;
    }
}

TEST_F(DrawBatch, WithNoCandidatesOnlyWritesAZeroCount) {
  for (int32_t count : {0, -1, INT_MIN}) {
    host().reset();
    DrawBatchScene scene(1, 4);
    scene.record.candidateCount = count;
    askHostAtEveryAccess(scene);
    ASSERT_EQ(scene.run(), std::nullopt) << count;
    EXPECT_EQ(accessOrder(scene), Calls{"batchCount W"}) << count;
    EXPECT_EQ(scene.batchCount.elements[0], 0) << count;
    expectWritten(scene, {0, 0, 0, 0}, std::to_string(count));
  }
}

TEST_F(DrawBatch, WritesAFullBatchBeforeTheNextVisit) {
  DrawBatchScene scene(1, 251);
  scene.candidates.versionWord() = 8;
  scene.batches.versionWord() = 8;
  ASSERT_EQ(scene.run(), std::nullopt);
  Calls expected(250, "candidates R");
  expected.insert(expected.end(), {"batches W", "candidates R", "batches W"});
  EXPECT_EQ(accessOrder(scene), expected);
  EXPECT_EQ(scene.batchCount.elements[0], 2);
}

struct FilterCase {
  const char* name;
  uint64_t itemMask, acceptMask;
  int32_t group;
  uint32_t acceptGroups;
  bool accepted;
};

TEST_F(DrawBatch, MaskAndGroupTests) {
  const FilterCase cases[] = {
      {"mask bit 40 on both sides", 1ull << 40, 1ull << 40, 0, 1, true},
      {"mask bit 40 against the low 32 bits", 1ull << 40, 0xFFFFFFFFull, 0, 1, false},
      {"mask bit 63", 1ull << 63, ~0ull, 0, 1, true},
      {"acceptMask 0", ~0ull, 0, 0, 1, false},
      {"group 1", 1, 1, 1, 2, true},
      {"group 33", 1, 1, 33, 2, true},
      {"group -31", 1, 1, -31, 2, true},
      {"group 0", 1, 1, 0, 2, false},
      {"group 32", 1, 1, 32, 2, false},
      {"group -1", 1, 1, -1, 2, false},
      {"group 31, top bit", 1, 1, 31, 0x80000000u, true},
      {"group INT_MIN is group 0", 1, 1, INT_MIN, 1, true},
      {"group INT_MAX is group 31", 1, 1, INT_MAX, 0x7FFFFFFFu, false},
  };
  for (const auto& c : cases) {
    DrawBatchScene scene(1, 1);
    scene.itemMasks.elements[0] = c.itemMask;
    scene.record.acceptMask = c.acceptMask;
    scene.itemGroups.elements[0] = c.group;
    scene.record.acceptGroups = c.acceptGroups;
    ASSERT_EQ(scene.run(), std::nullopt) << c.name;
    EXPECT_EQ(scene.batchCount.elements[0], c.accepted ? 1 : 0) << c.name;
    expectWritten(scene, {c.accepted, c.accepted, c.accepted, c.accepted}, c.name);
  }
}

// The arrays that a visit reaches at each of its stages, in order, as "array R" or "array W".
const Calls item = {"candidates R", "itemMasks R"};
const Calls group = {"itemGroups R"};
const Calls distance = {"itemSpheres R", "distanceSettings R"};
const Calls instance = {"sourceMatrices R", "instanceMatrices W", "fadeWeights R",
                        "packedPairs R",    "packedVectors R",    "basisMatrices R",
                        "packedMatrices W", "itemTags R",         "instanceTags W"};
const Calls close = {"batches W"}, count = {"batchCount W"};

// Rejected candidates stop right after the test that rejects them; acceptMask 0 never
// reaches itemGroups. Every check asks the host, so every access is recorded.
TEST_F(DrawBatch, ReachesArraysInOrder) {
  struct Case {
    const char* name;
    void (*setup)(DrawBatchScene&);
    Calls expected;
  } cases[] = {
      {"accepted", [](DrawBatchScene&) {}, joined({item, group, distance, instance, close, count})},
      {"rejected by mask", [](DrawBatchScene& s) { s.itemMasks.elements[0] = 0; }, joined({item, count})},
      {"rejected by group", [](DrawBatchScene& s) { s.record.acceptGroups = 0; }, joined({item, group, count})},
      {"rejected by distance", [](DrawBatchScene& s) { s.itemSpheres.elements[0] = {0, 0, 20, 1}; },
       joined({item, group, distance, count})},
      {"acceptMask 0, three candidates",
       [](DrawBatchScene& s) {
         s.record.acceptMask = 0;
         s.record.candidateCount = 3;
       },
       joined({item, item, item, count})},
  };
  for (const auto& c : cases) {
    host().reset();
    DrawBatchScene scene(1, 3);
    scene.record.candidateCount = 1;
    c.setup(scene);
    askHostAtEveryAccess(scene);
    ASSERT_EQ(scene.run(), std::nullopt) << c.name;
    EXPECT_EQ(accessOrder(scene), c.expected) << c.name;
  }
}

// The safety check of each array is made where the visit first reaches the array, with the
// other arrays passing theirs without a call: so a run that starts without any host call
// decides each check at the right stage, in the right order. Items 0, 1 and 2 stop at the
// mask, group and distance tests, item 3 is accepted; its 250th instance closes a batch.
TEST_F(DrawBatch, EachArraysCheckIsMadeWhereAVisitFirstReachesIt) {
  std::vector<int32_t> candidates = {0, 1, 2};
  candidates.insert(candidates.end(), 250, 3);
  candidates.insert(candidates.end(), {0, 1, 2, 3});
  auto setUp = [&](DrawBatchScene& s) {
    s.candidates.elements = candidates;
    s.itemMasks.elements[0] = 0;
    s.itemGroups.elements[1] = 1;
    s.record.acceptGroups = ~2u;
    s.itemSpheres.elements[2] = {0, 0, 500, 1};
  };
  const Calls reached[] = {item, joined({item, group}), joined({item, group, distance}),
                           joined({item, group, distance, instance})};
  Calls all;
  int32_t accepted = 0;
  for (int32_t g : candidates) {
    all.insert(all.end(), reached[g].begin(), reached[g].end());
    if (g == 3 && ++accepted == 250) all.insert(all.end(), close.begin(), close.end());
  }
  all = joined({all, close, count});

  DrawBatchScene named(4, candidates.size());
  for (const auto& [tag, name] : arrayNames(named)) {
    host().reset();
    DrawBatchScene scene(4, candidates.size());
    setUp(scene);
    scene.forEachArray([&](const char* arrayName, auto& array, HostJobArray&) {
      if (arrayName == name) array.versionWord() = 8;
    });
    ASSERT_EQ(scene.run(), std::nullopt) << name;
    Calls expected;
    for (const std::string& call : all)
      if (call.compare(0, name.size() + 1, name + " ") == 0) expected.push_back(call);
    EXPECT_EQ(accessOrder(scene), expected) << name << "'s version differs";
  }
}

// A version word that no visit reaches is never read, even where all visits stop at the test
// just before the array's stage: an array's check is not decided early.
TEST_F(DrawBatch, NoVersionWordIsReadBeforeAVisitReachesItsArray) {
  enum Stop { byMask, byGroup, byDistance };
  const std::pair<const char*, Stop> cases[] = {
      {"itemGroups", byMask},         {"itemSpheres", byGroup},       {"distanceSettings", byGroup},
      {"sourceMatrices", byDistance}, {"instanceMatrices", byDistance}, {"fadeWeights", byDistance},
      {"packedPairs", byDistance},    {"packedVectors", byDistance},  {"basisMatrices", byDistance},
      {"packedMatrices", byDistance}, {"itemTags", byDistance},       {"instanceTags", byDistance},
  };
  for (const auto& [name, stop] : cases) {
    host().reset();
    DrawBatchScene scene(1, fastPathScene);
    if (stop == byMask) scene.itemMasks.elements[0] = 0;
    if (stop == byGroup) scene.record.acceptGroups = 0;
    if (stop == byDistance) scene.itemSpheres.elements[0] = {0, 0, 500, 1};
    scene.forEachArray([&](const char* arrayName, auto&, HostJobArray& view) {
      if (std::string(arrayName) == name) view.versionWord = nullptr;
    });
    EXPECT_EQ(scene.run(), std::nullopt) << name;
    EXPECT_EQ(accessOrder(scene), Calls{}) << name;
    EXPECT_EQ(scene.batchCount.elements[0], 0) << name;
  }
}

// The checks of a stage stop at the first that fails: when the host refuses it, no later
// version word is read, not even by the fast path's decision (here a null one, which would crash).
TEST_F(DrawBatch, NoVersionWordIsReadAfterARefusedCheck) {
  const std::pair<const char*, const char*> cases[] = {
      {"itemSpheres", "distanceSettings"}, {"sourceMatrices", "instanceMatrices"}, {"fadeWeights", "itemTags"}};
  for (const auto& [refused, later] : cases) {
    host().reset();
    DrawBatchScene scene(1, fastPathScene);
    scene.forEachArray([&, refused = refused, later = later](const char* name, auto& array, HostJobArray& view) {
      if (std::string(name) == refused) {
        array.versionWord() = 8;
        host().denyReadTags.push_back(array.tag());
      }
      if (std::string(name) == later) view.versionWord = nullptr;
    });
    EXPECT_EQ(scene.run(), deniedAccess) << refused;
    EXPECT_EQ(host().calls.back().function, "CheckRead") << refused;
  }
}

struct FadeCase {
  const char* name;
  std::array<float, 3> centre;
  float radius, drawDistance, fadeStart = 0.5f, weight = 1.0f, limit = 100.0f;
  std::array<float, 3> viewer = {0, 0, 0};
  bool accepted = true;
  uint32_t fadeBits = 0;
};

// The fade sits in x of the packed matrix's column 3.
TEST_F(DrawBatch, DistanceTestAndFade) {
  const FadeCase cases[] = {
      {"d 8, r 10: fade 0.4", {0, 0, 8}, 2, 8, 0.5f, 1, 100, {0, 0, 0}, true, 0x3ECCCCCD},
      {"weight 0.5: fade 0.2", {0, 0, 8}, 2, 8, 0.5f, 0.5f, 100, {0, 0, 0}, true, 0x3E4CCCCD},
      {"q 1.4 clamps to 1", {0, 0, 3}, 2, 8, 0.5f, 1, 100, {0, 0, 0}, true, 0x3F800000},
      {"the smaller of draw distance and limit", {0, 0, 8}, 2, 100, 0.5f, 1, 8, {0, 0, 0}, true, 0x3ECCCCCD},
      {"measured from the viewer", {10, 0, 8}, 2, 8, 0.5f, 1, 100, {10, 0, 0}, true, 0x3ECCCCCD},
      {"d = r = 5 passes with fade +0", {3, 4, 0}, 1, 4, 0.5f, 1, 100, {0, 0, 0}, true, 0x00000000},
      {"d 5 > r 4.9 is rejected", {3, 4, 0}, 1, 3.9f, 0.5f, 1, 100, {0, 0, 0}, false},
      {"NaN draw distance: the limit counts", {0, 0, 8}, 2, nan, 0.5f, 1, 8, {0, 0, 0}, true, 0x3ECCCCCD},
      {"NaN limit: the draw distance counts", {0, 0, 8}, 2, 8, 0.5f, 1, nan, {0, 0, 0}, true, 0x3ECCCCCD},
      {"both NaN: r NaN passes, fade w", {0, 0, 50}, 2, nan, 0.5f, 0.75f, nan, {0, 0, 0}, true, 0x3F400000},
      {"NaN viewer x: d NaN passes, fade w", {0, 0, 50}, 2, 8, 0.5f, 0.75f, 100, {nan, 0, 0}, true, 0x3F400000},
      {"NaN centre y", {0, nan, 50}, 2, 8, 0.5f, 0.75f, 100, {0, 0, 0}, true, 0x3F400000},
      {"infinite distance is rejected", {0, 0, inf}, 2, 8, 0.5f, 1, 100, {0, 0, 0}, false},
      {"infinite radius: q inf / inf, fade w", {0, 0, 8}, inf, 8, 0.5f, 0.75f, 100, {0, 0, 0}, true, 0x3F400000},
      {"fade start 1, d < r: q +inf, fade w", {0, 0, 8}, 2, 8, 1.0f, 0.75f, 100, {0, 0, 0}, true, 0x3F400000},
      {"fade start 1, d = r: q NaN, fade w", {3, 4, 0}, 1, 4, 1.0f, 0.75f, 100, {0, 0, 0}, true, 0x3F400000},
      {"fade start 1.5: q < 0 clamps to +0", {0, 0, 8}, 2, 8, 1.5f, 1, 100, {0, 0, 0}, true, 0x00000000},
      {"fade start 1.5, weight -2: +0 x -2", {0, 0, 8}, 2, 8, 1.5f, -2, 100, {0, 0, 0}, true, 0x80000000},
      {"fade start 2, d = r: q -0 clamps to +0", {3, 4, 0}, 1, 4, 2.0f, 1, 100, {0, 0, 0}, true, 0x00000000},
      {"fade start 0: (r - d) / r", {0, 0, 8}, 2, 8, 0.0f, 1, 100, {0, 0, 0}, true, 0x3E4CCCCD},
  };
  for (const auto& c : cases) {
    DrawBatchScene scene(1, 1);
    scene.itemSpheres.elements[0] = {c.centre[0], c.centre[1], c.centre[2], c.radius};
    scene.distanceSettings.elements[0] = {c.drawDistance, c.fadeStart};
    scene.fadeWeights.elements[0] = c.weight;
    scene.record.distanceLimit = c.limit;
    std::copy(c.viewer.begin(), c.viewer.end(), scene.record.viewerPosition);
    ASSERT_EQ(scene.run(), std::nullopt) << c.name;
    EXPECT_EQ(scene.batchCount.elements[0], c.accepted ? 1 : 0) << c.name;
    if (c.accepted)
      EXPECT_EQ(bits(scene.packedMatrices.elements[0][12]), c.fadeBits)
          << c.name << ": fade " << scene.packedMatrices.elements[0][12];
    else
      expectWritten(scene, {0, 0, 0, 0}, c.name);
  }
}

// Values for which regrouping the sum of squares, fusing a multiply-add, or forming the divisor
// as r - y * r each give other fade bits than the order written out here.
// A signalling NaN weight at a ratio of 1 or more: the fade is the product 1 * weight, which
// quiets it, and not the weight stored as it is. Below the fast path's threshold and at it.
TEST_F(DrawBatch, ASignallingNaNWeightComesOutQuiet) {
  for (int32_t count : {fastPathThreshold - 1, fastPathThreshold}) {
    host().reset();
    DrawBatchScene scene(1, count);
    scene.itemSpheres.elements[0] = {0, 0, 3, 2};  // q 1.4
    scene.distanceSettings.elements[0] = {8, 0.5f};
    scene.fadeWeights.elements[0] = fromBits(0x7FA00000);
    ASSERT_EQ(scene.run(), std::nullopt) << count;
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(bits(scene.packedMatrices.elements[i][12]), 0x7FE00000u) << count << " " << i;
  }
}

TEST_F(DrawBatch, FadeRoundsEveryStepOnItsOwn) {
  const float viewer[3] = {-22.4759369f, -31.6059017f, 35.2428894f};
  const HostSphere sphere = {30.4467239f, -6.01485825f, -11.1503716f, 1.5f};
  const float drawDistance = 88.1279297f, fadeStart = 0.313470274f;
  DrawBatchScene scene(1, 1);
  std::copy(viewer, viewer + 3, scene.record.viewerPosition);
  scene.itemSpheres.elements[0] = sphere;
  scene.distanceSettings.elements[0] = {drawDistance, fadeStart};
  ASSERT_EQ(scene.run(), std::nullopt);

  volatile float dx = viewer[0] - sphere[0], dy = viewer[1] - sphere[1], dz = viewer[2] - sphere[2];
  volatile float xx = dx * dx, yy = dy * dy, zz = dz * dz;
  volatile float sum = xx + yy;
  sum = sum + zz;
  const float d = std::sqrt(static_cast<float>(sum));
  volatile float r = sphere[3] + drawDistance;
  volatile float divisor = 1.0f - fadeStart;
  divisor = divisor * r;
  volatile float q = (r - d) / divisor;
  ASSERT_GT(q, 0.0f);
  ASSERT_LT(q, 1.0f);
  EXPECT_EQ(bits(scene.packedMatrices.elements[0][12]), bits(q));
}

// Unsigned, to nearest, ties to even.
TEST_F(DrawBatch, TagsBecomeFloats) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0x00000000},           {16777217, 0x4B800000},    // 2^24 + 1 -> 2^24
      {16777219, 0x4B800002},    // tie between 2^24 + 2 and 2^24 + 4 -> the even one
      {0x80000000u, 0x4F000000},  // 2^31, not -2^31
      {0xFFFFFF7Fu, 0x4F7FFFFF},  // below the midpoint: 2^32 - 256
      {0xFFFFFF80u, 0x4F800000},  // the midpoint: to the even 2^32
      {0xFFFFFFFFu, 0x4F800000},  // 2^32 - 1 -> 2^32
  };
  const size_t n = std::size(cases);
  DrawBatchScene scene(n, n);
  for (size_t i = 0; i < n; ++i) {
    scene.itemTags.elements[i] = cases[i].first;
    scene.candidates.elements[i] = static_cast<int32_t>(i);
  }
  ASSERT_EQ(scene.run(), std::nullopt);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(bits(scene.instanceTags.elements[i]), cases[i].second) << cases[i].first;
}

// Every entry but the fade is moved bit for bit: NaN payloads, signalling NaNs and -0
// included. An item listed twice gives two identical instances.
TEST_F(DrawBatch, CopiesCarriedValuesBitForBit) {
  const uint32_t odd[] = {0x7F800001, 0xFFC12345, 0x80000000, 0x7FBFFFFF, 0x00000001, 0xFF800000};
  DrawBatchScene scene(2, fastPathScene);
  scene.itemMasks.elements[0] = 0;
  scene.candidates.elements.assign(fastPathScene, 0);
  scene.candidates.elements[2] = 1;
  scene.candidates.elements[fastPathScene - 1] = 1;
  auto pattern = [&](int i, uint32_t salt) { return fromBits(i < 6 ? odd[i] : 0x3F800000u + salt + i); };
  for (int i = 0; i < 16; ++i) {
    scene.sourceMatrices.elements[1][i] = pattern(i, 0);
    scene.basisMatrices.elements[1][i] = pattern((i + 3) % 16, 100);
  }
  for (int i = 0; i < 4; ++i) scene.packedVectors.elements[1][i] = pattern(5 - i, 200);
  scene.packedPairs.elements[1] = {fromBits(0x80000000), fromBits(0x7FC00001)};
  scene.itemSpheres.elements[1] = {0, 0, 8, 2};
  scene.distanceSettings.elements[1] = {8, 0.5f};
  ASSERT_EQ(scene.run(), std::nullopt);

  const auto& b = scene.basisMatrices.elements[1];
  const auto& v = scene.packedVectors.elements[1];
  const auto& p = scene.packedPairs.elements[1];
  const HostMat4 packed = {b[0], b[1], b[2],  v[0], b[4],        b[5], b[6], v[1],
                           b[8], b[9], b[10], v[2], fromBits(0x3ECCCCCD), p[0], p[1], v[3]};
  for (int instance = 0; instance < 2; ++instance)
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(bits(scene.instanceMatrices.elements[instance][i]), bits(scene.sourceMatrices.elements[1][i]))
          << "instance " << instance << " entry " << i;
      EXPECT_EQ(bits(scene.packedMatrices.elements[instance][i]), bits(packed[i]))
          << "instance " << instance << " entry " << i;
    }
  EXPECT_EQ(scene.batchCount.elements[0], 1);
  expectWritten(scene, {2, 2, 2, 1}, "item listed twice");
}

// Failures leave the instances and closed batches before them, and never write batchCount.
TEST_F(DrawBatch, FailuresKeepEarlierWrites) {
  for (const DrawBatchFailureCase& c : drawBatchFailureCases) {
    host().reset();
    DrawBatchFailureScene scene;
    c.setup(scene);
    EXPECT_EQ(scene.run(), c.failure) << c.name;
    EXPECT_EQ(scene.batchCount.elements[0], int32_t(untouched)) << c.name;
    expectWritten(scene, c.written, c.name);
  }
}

// Windows that leave out an item only some visits reach: a visit that stops before such an
// array passes, one that reaches it reports there, after the elements it wrote before.
struct PartialWindowCase {
  const char* name;
  void (*setup)(DrawBatchScene&);
  std::optional<Failure> failure;
  Written written;
};

TEST_F(DrawBatch, WindowsThatOnlySomeVisitsReach) {
  const PartialWindowCase cases[] = {
      {"sourceMatrices [0, 1], items 2 and 3 rejected by the mask",
       [](DrawBatchScene& s) {
         s.record.sourceMatrices = s.sourceMatrices.view(0, 1);
         s.itemMasks.elements[2] = s.itemMasks.elements[3] = 0;
       },
       std::nullopt, {2, 2, 2, 1}},
      {"basisMatrices [0, 1], items 2 and 3 rejected by the distance",
       [](DrawBatchScene& s) {
         s.record.basisMatrices = s.basisMatrices.view(0, 1);
         s.itemSpheres.elements[2] = s.itemSpheres.elements[3] = {0, 0, 500, 1};
       },
       std::nullopt, {2, 2, 2, 1}},
      {"sourceMatrices [0, 1], item 2 accepted",
       [](DrawBatchScene& s) { s.record.sourceMatrices = s.sourceMatrices.view(0, 1); },
       outOfRange(restricted(2, 0, 1)), {2, 2, 2, 0}},
      {"fadeWeights [1, 3], item 0 accepted: its instance matrix stays",
       [](DrawBatchScene& s) { s.record.fadeWeights = s.fadeWeights.view(1, 3); },
       outOfRange(restricted(0, 1, 3)), {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    DrawBatchScene scene(5, fastPathScene);
    scene.candidates.elements.assign(fastPathScene, 4);  // item 4: rejected by the mask
    scene.candidates.elements[0] = 0;
    scene.candidates.elements[1] = 1;
    scene.candidates.elements[2] = 2;
    scene.candidates.elements[3] = 3;
    scene.itemMasks.elements[4] = 0;
    c.setup(scene);
    EXPECT_EQ(scene.run(), c.failure) << c.name;
    expectWritten(scene, c.written, c.name);
  }
}

// Stores that reach the record or a version word take effect at the next check that reads
// them; the version word of an array that no visit reaches is never read, so a version that
// differs there calls nothing and a word that cannot be read stops nothing.
struct ReachedByStoresCase {
  const char* name;
  void (*setup)(DrawBatchScene&);
  std::optional<Failure> failure;
  Calls safetyCalls;
  int32_t batchCount;
};

TEST_F(DrawBatch, StoresThatReachTheRecordOrAVersionWord) {
  const ReachedByStoresCase cases[] = {
      {"tag 0 stored over the candidates' maxIndex",
       [](DrawBatchScene& s) { s.record.instanceTags.buffer = &s.record.candidates.maxIndex; },
       outOfRange(restricted(1, 0, 0)), {}, int32_t(untouched)},
      {"tag 1 stored over the item masks' version word",
       [](DrawBatchScene& s) {
         s.itemTags.elements[0] = 1;
         s.record.instanceTags.buffer = &s.itemMasks.versionWord();
         for (int i = 1; i < 4; ++i) s.itemSpheres.elements[i] = {0, 0, 500, 1};
       },
       std::nullopt, Calls(fastPathScene - 1, "itemMasks R"), 1},
      {"sourceMatrices' version word unreadable, every item rejected by the mask",
       [](DrawBatchScene& s) {
         s.record.sourceMatrices.versionWord = nullptr;
         for (auto& mask : s.itemMasks.elements) mask = 0;
       },
       std::nullopt, {}, 0},
      {"sourceMatrices' version differs, every item rejected by the mask",
       [](DrawBatchScene& s) {
         s.sourceMatrices.versionWord() = 8;
         for (auto& mask : s.itemMasks.elements) mask = 0;
       },
       std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    host().reset();
    DrawBatchScene scene(4, fastPathScene);
    scene.candidates.elements.assign(fastPathScene, 3);
    scene.candidates.elements[0] = 0;
    scene.candidates.elements[1] = 1;
    scene.candidates.elements[2] = 2;
    c.setup(scene);
    EXPECT_EQ(scene.run(), c.failure) << c.name;
    EXPECT_EQ(accessOrder(scene), c.safetyCalls) << c.name;
    EXPECT_EQ(scene.batchCount.elements[0], c.batchCount) << c.name;
  }
}

// A store window whose bytes wrap around the address space reaches every byte. With the record
// below 2^33 and the tags' window [INT_MIN, 4], the window's first byte lies 2^33 bytes before
// the buffer and wraps; tag 0 still lands on the candidates' maxIndex, so candidate 1 is then
// out of range.
TEST_F(DrawBatch, AStoreWindowThatWrapsAroundReachesTheRecord) {
  const size_t size = (sizeof(DrawBatchScene) + 4095) & ~size_t{4095};
  void* low = MAP_FAILED;
  for (uintptr_t at = 0x10000000; low == MAP_FAILED && at < (uintptr_t{1} << 33); at += 0x10000000)
    low = mmap(reinterpret_cast<void*>(at), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
               -1, 0);
  ASSERT_NE(low, MAP_FAILED) << "no memory below 2^33";
  ASSERT_LT(reinterpret_cast<uintptr_t>(low) + size, uintptr_t{1} << 33);
  DrawBatchScene& scene = *new (low) DrawBatchScene(fastPathScene, fastPathScene);
  for (int32_t i = 0; i < fastPathScene; ++i) scene.candidates.elements[i] = i;
  scene.record.instanceTags.buffer = &scene.record.candidates.maxIndex;
  scene.record.instanceTags.minIndex = INT32_MIN;
  scene.record.instanceTags.maxIndex = 4;
  EXPECT_EQ(scene.run(), outOfRange(restricted(1, 0, 0)));
  EXPECT_EQ(scene.batchCount.elements[0], int32_t(untouched));
  scene.~DrawBatchScene();
  munmap(low, size);
}

// The first full batch checks the batches' window before it reads their version word: a
// batch index outside the window is reported even where the version word cannot be read.
TEST_F(DrawBatch, TheBatchesWindowIsCheckedBeforeTheirVersion) {
  DrawBatchScene scene(300, 300);
  for (int32_t i = 0; i < 300; ++i) scene.candidates.elements[i] = i;
  scene.record.batches.minIndex = 1;
  scene.record.batches.maxIndex = 2;
  scene.record.batches.versionWord = nullptr;
  EXPECT_EQ(scene.run(), outOfRange(restricted(0, 1, 2)));
  EXPECT_EQ(scene.batchCount.elements[0], int32_t(untouched));
}

// Where a full batch's write is the first access whose safety check asks the host, the visits
// go on after the candidate that closed the batch, each exactly once.
TEST_F(DrawBatch, ABatchWhoseCheckAsksTheHostClosesOnce) {
  for (int32_t accepted : {251, 300, 501}) {
    const std::string label = std::to_string(accepted) + " accepted";
    host().reset();
    DrawBatchScene scene(accepted, accepted);
    for (int32_t i = 0; i < accepted; ++i) {
      scene.candidates.elements[i] = i;
      scene.itemTags.elements[i] = static_cast<uint32_t>(i);
    }
    scene.batches.versionWord() = 8;  // differs from the issued version in a bit both checks see
    ASSERT_EQ(scene.run(), std::nullopt) << label;
    const int32_t batchCount = (accepted + 249) / 250;
    EXPECT_EQ(scene.batchCount.elements[0], batchCount) << label;
    expectWritten(scene, {accepted, accepted, accepted, batchCount}, label);
    for (int32_t i = 0; i < accepted; ++i) ASSERT_EQ(scene.instanceTags.elements[i], static_cast<float>(i)) << label;
    EXPECT_EQ(accessOrder(scene), Calls(static_cast<size_t>(batchCount), "batches W")) << label;
  }
}

}  // namespace
}  // namespace suite
