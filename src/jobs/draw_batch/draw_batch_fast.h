// scenejobs Draw batch job: the visit with its checks decided once per run.
//
// The run calls the host only in a safety check whose versions differ, and in the report that
// ends it. A window or a version word can change only through the host, or through a store of
// ours that reaches it. So when, at the start of the run, every array the visits touch passes
// its safety check, and no output window can reach the record or one of those version words,
// nothing the checks read can change for the rest of the run: every safety check passes
// without a call, and every window check compares with the windows read now. Each window
// check is then one unsigned comparison, the windows of the arrays indexed alike intersected.
// An index outside an intersection sends the visit, before it has stored anything, to the
// per-element visit, which makes every check as usual and reports the first that fails. The
// fast visit reads and stores the same bytes in the same order, so outputs that alias inputs
// give the same results.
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

// Addresses [begin, end), in unsigned arithmetic.
struct ByteRange {
  uint64_t begin;
  uint64_t end;
};

inline bool overlap(ByteRange a, ByteRange b) { return a.begin < b.end && b.begin < a.end; }

inline ByteRange bytesAt(const void* p, uint64_t size) {
  const uint64_t begin = reinterpret_cast<uintptr_t>(p);
  return ByteRange{begin, begin + size};
}

// Every byte that a store through the window of the array at `array` can reach; a range that
// wraps around the address space stands for all of it.
inline ByteRange windowBytes(const char* array, uint64_t elementSize) {
  const Window window = windowOf(array);
  if (window.count == 0) return ByteRange{0, 0};
  const uint64_t buffer = reinterpret_cast<uintptr_t>(readField(array, SJ_FIELD(JobArray, buffer)));
  const uint64_t begin = buffer + static_cast<uint64_t>(window.first) * elementSize;
  const uint64_t end = begin + window.count * elementSize;
  return end < begin ? ByteRange{0, ~uint64_t{0}} : ByteRange{begin, end};
}

struct ArrayUse {
  size_t offset;
  uint32_t versionMask;
  uint64_t elementSize;
};

constexpr uint64_t noStores = 0;  // elementSize of the arrays only read

// The arrays a visit touches: the ones read, then the ones it writes.
constexpr ArrayUse visitArrays[] = {
    {offsetof(Job, candidates), readVersionMask, noStores},
    {offsetof(Job, itemMasks), readVersionMask, noStores},
    {offsetof(Job, itemGroups), readVersionMask, noStores},
    {offsetof(Job, itemSpheres), readVersionMask, noStores},
    {offsetof(Job, distanceSettings), readVersionMask, noStores},
    {offsetof(Job, sourceMatrices), readVersionMask, noStores},
    {offsetof(Job, fadeWeights), readVersionMask, noStores},
    {offsetof(Job, packedPairs), readVersionMask, noStores},
    {offsetof(Job, packedVectors), readVersionMask, noStores},
    {offsetof(Job, basisMatrices), readVersionMask, noStores},
    {offsetof(Job, itemTags), readVersionMask, noStores},
    {offsetof(Job, instanceMatrices), writeVersionMask, sizeof(Mat4)},
    {offsetof(Job, packedMatrices), writeVersionMask, sizeof(Mat4)},
    {offsetof(Job, instanceTags), writeVersionMask, sizeof(float)},
    {offsetof(Job, batches), writeVersionMask, sizeof(BatchRange)},
};

// True when no visit of this run can call the host before its report, and no store of a
// visit can reach the record or a version word that a visit's check reads.
inline bool checksHold(const char* job) {
  for (const ArrayUse& use : visitArrays)
    if (!safetyPasses(job + use.offset, use.versionMask)) return false;
  for (const ArrayUse& output : visitArrays) {
    if (output.elementSize == noStores) continue;
    const ByteRange stored = windowBytes(job + output.offset, output.elementSize);
    if (overlap(stored, bytesAt(job, sizeof(Job)))) return false;
    for (const ArrayUse& use : visitArrays)
      if (overlap(stored, bytesAt(versionWordOf(job + use.offset), sizeof(uint32_t)))) return false;
  }
  return true;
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

// Buffers and windows, read once; valid while checksHold's conclusion does.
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

// The tests of item g with no checks: the mask, the group and the distance, reading each
// array only when the test before passed. On a pass, distance and settings hold what the
// instance needs.
inline bool passesUnchecked(const FastArrays& a, const Filter& filter, int32_t g, Distance& distance, Vec2& settings) {
  if ((readElement<uint64_t>(a.masks, g) & filter.acceptMask) == 0) return false;
  if (!groupPasses(filter, readElement<int32_t>(a.groups, g))) return false;
  const SphereRecord sphere = readElement<SphereRecord>(a.spheres, g);
  settings = readElement<Vec2>(a.settings, g);
  distance = distanceOf(filter, sphere, settings.x);
  return !tooFar(distance);
}

// Instance n of item g with no checks, in the per-element visit's order of reads and stores.
inline void writeInstanceUnchecked(const FastArrays& a, int32_t g, int32_t n, Distance distance, Vec2 settings) {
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
  const float fade = maxNumNumber(minNumNumber(fadeRatio(distance, settings.y), 1.0f), 0.0f) * weight;
  char* packed = elementAt<Mat4>(a.packed, n);
  simd::store(packed + offsetof(Mat4, c0), simd::shuffle<0, 1, 2, 4>(c0, vector));
  simd::store(packed + offsetof(Mat4, c1), simd::shuffle<0, 1, 2, 5>(c1, vector));
  simd::store(packed + offsetof(Mat4, c2), simd::shuffle<0, 1, 2, 6>(c2, vector));
  simd::store(packed + offsetof(Mat4, c3), simd::shuffle<0, 1, 2, 7>(simd::lanes(fade, pair.x, pair.y, 0.0f), vector));

  const float tag = static_cast<float>(readElement<uint32_t>(a.tags, g));  // nearest, ties to even
  __builtin_memcpy(elementAt<float>(a.instanceTags, n), &tag, sizeof tag);
}

// Visits every candidate, as the per-element visit `plainVisit(k)` would, and returns true;
// returns false, having done nothing, when the checks cannot be decided once.
template <typename PlainVisit>
inline bool visitAllFast(const char* job, const Filter& filter, int32_t candidateCount, RunState& run,
                         PlainVisit plainVisit) {
  if (!checksHold(job)) return false;
  const FastArrays a(job);
  for (int64_t k = 0; k < candidateCount; ++k) {
    if (!a.candidateWindow.contains(k)) {
      plainVisit(k);  // reports k
      continue;
    }
    const int32_t g = readElement<int32_t>(a.candidates, k);
    if (!a.itemWindow.contains(g)) {
      plainVisit(k);  // may still pass, if only arrays it does not reach leave g out
      continue;
    }
    Distance distance;
    Vec2 settings;
    if (!passesUnchecked(a, filter, g, distance, settings)) continue;
    const int32_t n = run.nextInstance;
    if (!a.instanceWindow.contains(n)) {
      plainVisit(k);  // nothing stored yet: it reads the same again and reports n
      continue;
    }
    writeInstanceUnchecked(a, g, n, distance, settings);
    run.nextInstance = n + 1;
    closeFullBatch(job, run);
  }
  return true;
}

}  // namespace drawbatch
}  // namespace sj
