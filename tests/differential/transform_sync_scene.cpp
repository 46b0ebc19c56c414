// Differential test of two builds of scenejobs: scenes of the Transform sync job.
#include <algorithm>
#include <climits>

#include "differential.h"
#include "transform_sync_scene.h"

namespace differential {
namespace {

constexpr size_t elementSizes[9] = {12, 16, 12, 1, 4, 64, 64, 64, 16};
constexpr bool writtenArrays[9] = {true, true, true, true, false, false, true, true, true};
constexpr const char* arrayNames[9] = {"positions",        "rotations",        "scales",
                                       "dirtyFlags",       "matrixModes",      "boxLocalMatrices",
                                       "boxWorldMatrices", "swappedMatrices",  "boxSpheres"};

// [begin, end) of sorted positions cut into ranges, each given to one worker, with empty and
// inverted ones among them (the frame asks again at once for those).
void stealingRanges(Input& in, Scene& s, int32_t count, bool disjoint) {
  s.ranges.assign(s.workers, {});
  const int32_t size = 1 + static_cast<int32_t>(in.below(static_cast<uint32_t>(std::max(1, count))));
  for (int32_t b = 0; b < count;) {
    auto& script = s.ranges[in.below(static_cast<uint32_t>(s.workers))];
    if (in.chance(10)) {
      const int32_t at = in.bound(0, count);
      script.push_back({at, in.chance(50) ? at : INT_MIN, 1});
      continue;
    }
    int32_t begin = b;
    if (!disjoint && in.chance(30)) begin = in.between(0, count - 1);  // again, overlapping
    const int32_t end = std::min(count, begin + (in.chance(20) ? 1 + static_cast<int32_t>(in.below(2 * size)) : size));
    script.push_back({begin, end, 1});
    b = std::max(b, end);
  }
}

}  // namespace

void transformSyncScene(Input& in, Scene& s) {
  s.job = "transform_sync";
  s.module = transformSyncModule;
  drawWorkers(in, s);

  HostTransformSyncJob record{};
  static const float thresholds[] = {1e-6f, 0.0f, -1.0f, 0.25f, 1e30f};
  record.changeThreshold = in.chance(25) ? in.value(1.0f) : thresholds[in.below(5)];
  s.record.assign(reinterpret_cast<unsigned char*>(&record),
                  reinterpret_cast<unsigned char*>(&record) + transformSyncRecordSize);

  // n user indices, on threads a permutation over the sorted positions (each item to one worker),
  // else any user indices in [-2, n + 1], repeats allowed; every array reaches exactly those.
  const int32_t n = in.chance(20) ? in.between(25, 80) : in.between(1, 24);
  s.transforms = std::make_unique<TransformSet>();
  TransformSet& set = *s.transforms;
  const bool permutation = s.threaded || in.chance(50);
  const int32_t count = permutation ? n : in.between(0, n + 4);
  for (int32_t k = 0; k < count; ++k) set.sortedToUser.push_back(permutation ? k : in.between(-2, n + 1));
  if (permutation)
    for (int32_t k = n - 1; k > 0; --k) std::swap(set.sortedToUser[k], set.sortedToUser[in.below(k + 1)]);
  set.transforms.resize(n);
  switch (in.below(4)) {
    case 1: break;  // no policy
    case 2: {
      PatchPolicy some;
      for (size_t offset : transformSyncArrayOffsets)
        if (in.chance(50)) some.narrowedArrayOffsets.push_back(offset);
      s.patch = some;
      break;
    }
    case 3: s.patch = PatchPolicy{}; break;
    default: s.patch = transformSyncElementPolicy;
  }

  // Scheduling: the work-stealing mode (1) with scripted ranges, or the fixed-range mode (any
  // other value) with one pair per worker.
  static const int32_t modes[] = {0, 1, 2, -1};
  s.transformArray = HostTransformArray{reinterpret_cast<uint64_t>(&set), modes[in.below(4)], -1};
  s.passTransformArray = !in.chance(3);
  if (s.transformArray.schedulingMode == 1) {
    stealingRanges(in, s, count, s.threaded);
  } else {
    for (int w = 0; w < s.workers; ++w) {
      int32_t begin = static_cast<int32_t>(static_cast<int64_t>(count) * w / s.workers);
      int32_t end = static_cast<int32_t>(static_cast<int64_t>(count) * (w + 1) / s.workers);
      if (!s.threaded && in.chance(40)) {
        begin = in.between(0, count);
        end = in.chance(20) ? (in.chance(50) ? INT_MIN : begin) : in.between(begin, count);
      }
      s.workerRanges.push_back(begin);
      s.workerRanges.push_back(end);
    }
  }
  for (HostTransform& t : set.transforms) {
    fillFloats(in, reinterpret_cast<unsigned char*>(t.position), 3, 64.0f);
    fillFloats(in, reinterpret_cast<unsigned char*>(t.rotation), 4, 1.0f);
    fillFloats(in, reinterpret_cast<unsigned char*>(t.localScale), 3, 4.0f);
    fillFloats(in, reinterpret_cast<unsigned char*>(t.localToWorld), 16, 8.0f);
  }
  for (int32_t k = 0; k < count; ++k) {
    HostTransformAccess access{reinterpret_cast<uint64_t>(&set), static_cast<int32_t>(in.below(n)), {}};
    if (in.chance(4)) access.hierarchy = 0;
    for (uint8_t& b : access.flagAndBytes) b = static_cast<uint8_t>(in.below(256));
    set.sortedAccess.push_back(access);
  }

  // The live transform behind a user index (of its first sorted position), for caches that
  // equal it or lie near it, so that items are skipped as well as rebuilt.
  auto liveOf = [&set](int64_t u) -> const HostTransform* {
    for (size_t k = 0; k < set.sortedToUser.size(); ++k)
      if (set.sortedToUser[k] == u) return &set.transforms[set.sortedAccess[k].index];
    return nullptr;
  };
  for (int a = 0; a < 9; ++a) {
    ArrayPlan plan;
    plan.name = arrayNames[a];
    plan.field = transformSyncArrayOffsets[a];
    plan.elementSize = elementSizes[a];
    plan.reachLo = permutation ? 0 : -2;
    plan.reachHi = permutation ? n - 1 : n + 1;
    plan.written = writtenArrays[a];
    plan.length = in.chance(15) ? in.bound(-2, n + 2) : n;
    s.add(std::move(plan));
  }
  auto cache = [liveOf](size_t offset, size_t floats, float scale) {
    return [=](Input& in, int64_t u, unsigned char* p) {
      const HostTransform* live = liveOf(u);
      const uint32_t how = in.below(4);
      if (live == nullptr || how == 3) return fillFloats(in, p, floats, scale);
      std::memcpy(p, reinterpret_cast<const unsigned char*>(live) + offset, 4 * floats);
      if (how == 2) {  // a change of one component near the threshold
        float f;
        const size_t c = in.below(static_cast<uint32_t>(floats));
        std::memcpy(&f, p + 4 * c, 4);
        f += in.value(1e-3f);
        std::memcpy(p + 4 * c, &f, 4);
      }
    };
  };
  s.arrays[0].fill = cache(offsetof(HostTransform, position), 3, 64.0f);
  s.arrays[1].fill = cache(offsetof(HostTransform, rotation), 4, 1.0f);
  s.arrays[2].fill = cache(offsetof(HostTransform, localScale), 3, 4.0f);
  s.arrays[3].fill = [](Input& in, int64_t, unsigned char* p) { *p = in.chance(30) ? static_cast<uint8_t>(in.below(256)) : 0; };
  s.arrays[4].fill = [](Input& in, int64_t, unsigned char* p) {
    static const int32_t modes[] = {0, 1, 1, 2, -1, INT_MIN};
    const int32_t mode = modes[in.below(6)];
    std::memcpy(p, &mode, 4);
  };
  s.arrays[5].fill = [](Input& in, int64_t, unsigned char* p) { fillFloats(in, p, 16, 4.0f); };
  for (int a = 6; a < 9; ++a)
    s.arrays[a].fill = [size = elementSizes[a]](Input&, int64_t, unsigned char* p) {
      for (size_t k = 0; k < size; k += 4) std::memcpy(p + k, &outputSentinel, 4);
    };

}

}  // namespace differential
