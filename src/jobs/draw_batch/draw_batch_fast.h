// scenejobs Draw batch job: the visit with its checks decided once per run.
//
// The run calls the host only in a safety check whose versions differ, and in the report that
// ends it. A window or a version word can change only through the host, or through a store of
// ours that reaches it. So when, at the start of the run, no output window can reach the record
// or a version word, and an array's safety check passes without a call the first time a visit
// reaches the array, nothing the checks read changes for as long as no check calls the host:
// every later safety check of that array passes without a call, and every window check compares
// with the windows read at the start. Each window check is then one unsigned comparison, the
// windows of the arrays indexed alike intersected. Version words are read only where the
// per-element visit first reads them, in its order, so a word it never reaches is never read.
// Anything else (an index outside an intersection, a version that differs) hands the rest of
// the run, from a candidate of which nothing is stored yet, to the per-element visit, which
// makes every check as usual and reports the first that fails. The fast visit reads and stores
// the same bytes in the same order, so outputs that alias inputs give the same results.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "checked/checked.h"
#include "jobs/draw_batch/draw_batch_visit.h"
#include "math/simd.h"

namespace sj {
namespace drawbatch {

// An index window as its first index and its number of indices, zero for an empty or inverted
// one: i lies in it when i - first, taken as unsigned, is below the count.
struct Window {
  int64_t first;
  uint64_t count;
  bool contains(int64_t i) const { return static_cast<uint64_t>(i - first) < count; }
};

inline Window windowOf(const char* array) {
  const int64_t lo = readField(array, SJ_FIELD(JobArray, minIndex));
  const int64_t hi = readField(array, SJ_FIELD(JobArray, maxIndex));
  return Window{lo, hi < lo ? 0u : static_cast<uint64_t>(hi - lo + 1)};
}

inline Window intersect(Window a, Window b) {
  const int64_t first = a.first > b.first ? a.first : b.first;
  const int64_t aEnd = a.first + static_cast<int64_t>(a.count);
  const int64_t bEnd = b.first + static_cast<int64_t>(b.count);
  const int64_t end = aEnd < bEnd ? aEnd : bEnd;
  return Window{first, end > first ? static_cast<uint64_t>(end - first) : 0u};
}

inline ByteSpan bytesAt(const void* p, uint64_t size) {
  const uint64_t begin = reinterpret_cast<uintptr_t>(p);
  return ByteSpan{begin, begin + size};
}

// Every byte that a store through the window of the array at `array` can reach; a range that
// wraps around the address space stands for all of it.
inline ByteSpan windowBytes(const char* array, uint64_t elementSize) {
  const Window window = windowOf(array);
  if (window.count == 0) return ByteSpan{0, 0};
  const uint64_t buffer = reinterpret_cast<uintptr_t>(readField(array, SJ_FIELD(JobArray, buffer)));
  const uint64_t begin = buffer + static_cast<uint64_t>(window.first) * elementSize;
  const uint64_t end = begin + window.count * elementSize;
  return end < begin ? ByteSpan{0, ~uint64_t{0}} : ByteSpan{begin, end};
}

struct ArrayUse {
  size_t offset;
  uint32_t versionMask;
  uint64_t elementSize;
};

constexpr uint64_t noStores = 0;  // elementSize of the arrays only read

// The arrays a visit touches, in the order in which the per-element visit first reaches them.
constexpr ArrayUse visitArrays[] = {
    {offsetof(Job, candidates), readVersionMask, noStores},
    {offsetof(Job, itemMasks), readVersionMask, noStores},
    {offsetof(Job, itemGroups), readVersionMask, noStores},
    {offsetof(Job, itemSpheres), readVersionMask, noStores},
    {offsetof(Job, distanceSettings), readVersionMask, noStores},
    {offsetof(Job, sourceMatrices), readVersionMask, noStores},
    {offsetof(Job, instanceMatrices), writeVersionMask, sizeof(Mat4)},
    {offsetof(Job, fadeWeights), readVersionMask, noStores},
    {offsetof(Job, packedPairs), readVersionMask, noStores},
    {offsetof(Job, packedVectors), readVersionMask, noStores},
    {offsetof(Job, basisMatrices), readVersionMask, noStores},
    {offsetof(Job, packedMatrices), writeVersionMask, sizeof(Mat4)},
    {offsetof(Job, itemTags), readVersionMask, noStores},
    {offsetof(Job, instanceTags), writeVersionMask, sizeof(float)},
    {offsetof(Job, batches), writeVersionMask, sizeof(BatchRange)},
};

// The stages of a visit, each the arrays it reaches beyond the stage before, as the end of
// its part of visitArrays: the candidate, the mask test, the group test, the distance test,
// the instance, and the batch it closes.
enum Stage { candidateStage, maskStage, groupStage, distanceStage, instanceStage, batchStage };
constexpr int stageEnds[] = {1, 2, 3, 5, 14, 15};

// True when no store of a visit can reach the record or a version word of visitArrays. Only
// the record is read here, not the version words.
inline bool storesMissChecks(const char* job) {
  for (const ArrayUse& output : visitArrays) {
    if (output.elementSize == noStores) continue;
    const ByteSpan stored = windowBytes(job + output.offset, output.elementSize);
    if (overlaps(stored, bytesAt(job, sizeof(Job)))) return false;
    for (const ArrayUse& use : visitArrays)
      if (overlaps(stored, bytesAt(versionWordOf(job + use.offset), sizeof(uint32_t)))) return false;
  }
  return true;
}

// Decides the safety checks of visitArrays[decided, stageEnds[stage]) in order, as the
// per-element visit makes them when it first reaches the stage: returns the stage's end when
// they all pass without a call, -1 at the first that would call the host. Out of line, so that
// the count stays in a register in the loop.
[[gnu::noinline]] inline int decideSafety(const char* job, int decided, Stage stage) {
  for (; decided < stageEnds[stage]; ++decided)
    if (!safetyPasses(job + visitArrays[decided].offset, visitArrays[decided].versionMask)) return -1;
  return decided;
}

inline const char* bufferOf(const char* job, size_t offset) {
  return static_cast<const char*>(readField(job + offset, SJ_FIELD(JobArray, buffer)));
}

inline char* outputOf(const char* job, size_t offset) {
  return static_cast<char*>(readField(job + offset, SJ_FIELD(JobArray, buffer)));
}

constexpr size_t otherItemArrays[] = {offsetof(Job, itemGroups),       offsetof(Job, itemSpheres),
                                      offsetof(Job, distanceSettings), offsetof(Job, sourceMatrices),
                                      offsetof(Job, fadeWeights),      offsetof(Job, packedPairs),
                                      offsetof(Job, packedVectors),    offsetof(Job, basisMatrices),
                                      offsetof(Job, itemTags)};
constexpr size_t otherInstanceArrays[] = {offsetof(Job, packedMatrices), offsetof(Job, instanceTags)};

// Buffers and windows, read once; valid while no check calls the host.
struct FastArrays {
  Window candidateWindow;
  Window itemWindow;      // the ten per-item arrays
  Window instanceWindow;  // the three instance arrays
  const char *candidates, *masks, *groups, *spheres, *settings, *sources, *weights, *pairs, *vectors, *basis, *tags;
  char *instances, *packed, *instanceTags;

  explicit FastArrays(const char* job)
      : candidateWindow(windowOf(job + offsetof(Job, candidates))),
        itemWindow(windowOf(job + offsetof(Job, itemMasks))),
        instanceWindow(windowOf(job + offsetof(Job, instanceMatrices))),
        candidates(bufferOf(job, offsetof(Job, candidates))),
        masks(bufferOf(job, offsetof(Job, itemMasks))),
        groups(bufferOf(job, offsetof(Job, itemGroups))),
        spheres(bufferOf(job, offsetof(Job, itemSpheres))),
        settings(bufferOf(job, offsetof(Job, distanceSettings))),
        sources(bufferOf(job, offsetof(Job, sourceMatrices))),
        weights(bufferOf(job, offsetof(Job, fadeWeights))),
        pairs(bufferOf(job, offsetof(Job, packedPairs))),
        vectors(bufferOf(job, offsetof(Job, packedVectors))),
        basis(bufferOf(job, offsetof(Job, basisMatrices))),
        tags(bufferOf(job, offsetof(Job, itemTags))),
        instances(outputOf(job, offsetof(Job, instanceMatrices))),
        packed(outputOf(job, offsetof(Job, packedMatrices))),
        instanceTags(outputOf(job, offsetof(Job, instanceTags))) {
    for (size_t item : otherItemArrays) itemWindow = intersect(itemWindow, windowOf(job + item));
    for (size_t instance : otherInstanceArrays)
      instanceWindow = intersect(instanceWindow, windowOf(job + instance));
  }
};

template <typename T>
inline const char* elementAt(const char* buffer, int64_t index) {
  return buffer + index * static_cast<int64_t>(sizeof(T));
}

template <typename T>
inline char* elementAt(char* buffer, int64_t index) {
  return buffer + index * static_cast<int64_t>(sizeof(T));
}

enum class Outcome { rejected, accepted, handedOver };

// The tests of item g with no window checks: the mask, the group and the distance, reading each
// array only when the test before passed, and only once reach(stage) has allowed the stage.
// When accepted, distance and settings hold what the instance needs.
template <typename Reach>
[[gnu::always_inline]] inline Outcome testItem(const FastArrays& a, const Filter& filter, int32_t g, Distance& distance, Vec2& settings,
                        Reach reach) {
  if (!reach(maskStage)) return Outcome::handedOver;
  if ((readElement<uint64_t>(a.masks, g) & filter.acceptMask) == 0) return Outcome::rejected;
  if (!reach(groupStage)) return Outcome::handedOver;
  if (!groupPasses(filter, readElement<int32_t>(a.groups, g))) return Outcome::rejected;
  if (!reach(distanceStage)) return Outcome::handedOver;
  const SphereRecord sphere = readElement<SphereRecord>(a.spheres, g);
  settings = readElement<Vec2>(a.settings, g);
  distance = distanceOf(filter, sphere, settings.x);
  return tooFar(distance) ? Outcome::rejected : Outcome::accepted;
}

// Instance n of item g with no checks, in the per-element visit's order of reads and stores.
[[gnu::always_inline]] inline void writeInstanceUnchecked(const FastArrays& a, int32_t g, int32_t n, Distance distance, Vec2 settings) {
  const Mat4 source = readElement<Mat4>(a.sources, g);  // the whole matrix read before it is stored
  __builtin_memcpy(elementAt<Mat4>(a.instances, n), &source, sizeof source);

  const float weight = readElement<float>(a.weights, g);
  const Vec2 pair = readElement<Vec2>(a.pairs, g);
  const simd::Float4 vector = simd::load(elementAt<Vec4>(a.vectors, g));
  const char* basis = elementAt<Mat4>(a.basis, g);
  const simd::Float4 c0 = simd::load(basis + offsetof(Mat4, c0));
  const simd::Float4 c1 = simd::load(basis + offsetof(Mat4, c1));
  const simd::Float4 c2 = simd::load(basis + offsetof(Mat4, c2));
  // The ratio comes from arithmetic, so it is no signalling NaN, and the bounds are numbers.
  const float fade = opaque(maxNumWithNumber(minNumWithNumber(fadeRatio(distance, settings.y), 1.0f), 0.0f)) * weight;
  char* packed = elementAt<Mat4>(a.packed, n);
  simd::store(packed + offsetof(Mat4, c0), simd::shuffle<0, 1, 2, 4>(c0, vector));
  simd::store(packed + offsetof(Mat4, c1), simd::shuffle<0, 1, 2, 5>(c1, vector));
  simd::store(packed + offsetof(Mat4, c2), simd::shuffle<0, 1, 2, 6>(c2, vector));
  simd::store(packed + offsetof(Mat4, c3), simd::shuffle<0, 1, 2, 7>(simd::lanes(fade, pair.x, pair.y, 0.0f), vector));

  const float tag = static_cast<float>(readElement<uint32_t>(a.tags, g));  // nearest, ties to even
  __builtin_memcpy(elementAt<float>(a.instanceTags, n), &tag, sizeof tag);
}

// Visits candidates from 0 on, as the per-element visit would, while their checks can be
// decided at once; returns the candidate from which the per-element visit takes over (nothing of
// it is stored yet), candidateCount when none is left.
inline int64_t visitWhileChecksHold(const char* job, const CallerEnvironment& caller, const Filter& filter,
                                    int32_t candidateCount, RunState& run) {
  if (!storesMissChecks(job)) return 0;
  const FastArrays a(job);
  const char* batches = job + offsetof(Job, batches);
  // visitArrays[0, decided) pass their safety checks without a call, and will while no check
  // calls the host.
  int decided = 0;
  auto reach = [&](Stage stage) {
    if (decided < stageEnds[stage]) decided = decideSafety(job, decided, stage);
    return decided >= 0;
  };
  for (int64_t k = 0; k < candidateCount; ++k) {
    if (!a.candidateWindow.contains(k) || !reach(candidateStage)) return k;
    const int32_t g = readElement<int32_t>(a.candidates, k);
    // Outside the intersection the per-element visit may still pass, if only arrays that it
    // does not reach leave g out.
    if (!a.itemWindow.contains(g)) return k;
    Distance distance;
    Vec2 settings;
    const Outcome outcome = testItem(a, filter, g, distance, settings, reach);
    if (outcome == Outcome::rejected) continue;
    if (outcome == Outcome::handedOver) return k;

    const int32_t n = run.nextInstance;
    if (!a.instanceWindow.contains(n) || !reach(instanceStage)) return k;
    writeInstanceUnchecked(a, g, n, distance, settings);
    run.nextInstance = n + 1;
    if (run.nextInstance - run.batchStart < batchSize) continue;
    checkWindow(batches, caller, run.nextBatch);  // as the batch write's own check: before its version
    const bool batchesDecided = reach(batchStage);
    closeFullBatch(job, caller, run);
    if (!batchesDecided) return k + 1;  // its check called the host
  }
  return candidateCount;
}

}  // namespace drawbatch
}  // namespace sj
