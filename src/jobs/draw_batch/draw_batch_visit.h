// scenejobs Draw batch job: the visit of one candidate, written once over the way arrays are
// reached. It is the one description of which array each stage reads or writes, and in which
// order: the per-element visit runs it with every access checked, and the fast path runs it
// with the checks decided once per run from the same steps.
#pragma once
#include <stdint.h>

#include "checked/checked.h"
#include "jobs/draw_batch/draw_batch_job.h"
#include "jobs/draw_batch/draw_batch_math.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {
namespace drawbatch {

using Job = DrawBatchJobData;

constexpr int32_t batchSize = 250;

// Where the next instance and batch go; all three count from 0 in each run.
struct RunState {
  int32_t nextInstance;
  int32_t batchStart;  // instance index at which the open batch began
  int32_t nextBatch;
};

struct Filter {
  Vec3 viewer;
  uint64_t acceptMask;
  uint32_t acceptGroups;
  float distanceLimit;
};

// The four indices of a visit, each its own type, so that an accessor can tell which windows
// an array shares. Each is held sign-extended, as element addresses and window checks take it.
struct VisitNumber {
  int64_t value;
};
struct ItemIndex {
  int64_t value;  // an int32 candidates entry
};
struct InstanceIndex {
  int64_t value;  // an int32 count
};
struct BatchIndex {
  int64_t value;  // an int32 count
};

// The stages of a visit, in order. A visit that stops at a test reaches no later stage.
enum Stage { candidateStage, maskStage, groupStage, distanceStage, instanceStage, batchStage, stageCount };

// The steps, one per stage. Each reads and writes through `arrays` (read(field, index),
// readLanes(field, index) for a Vec4 that goes into lanes, and write(field, index, value)) in
// the order in which the visit reaches the arrays, whatever the values read: only the test at
// a step's end depends on them. Always inlined, so that the fast path's visit is one loop body
// with its windows and decided stage in registers.

template <typename Arrays>
[[gnu::always_inline]] inline ItemIndex candidateItem(Arrays& arrays, VisitNumber k) {
  return ItemIndex{arrays.read(SJ_FIELD(Job, candidates), k)};
}

template <typename Arrays>
[[gnu::always_inline]] inline bool maskPasses(Arrays& arrays, const Filter& filter, ItemIndex item) {
  return (arrays.read(SJ_FIELD(Job, itemMasks), item) & filter.acceptMask) != 0;
}

template <typename Arrays>
[[gnu::always_inline]] inline bool groupPasses(Arrays& arrays, const Filter& filter, ItemIndex item) {
  return groupAccepted(filter.acceptGroups, arrays.read(SJ_FIELD(Job, itemGroups), item));
}

// The distance test's inputs that the instance needs too.
struct DistanceTest {
  Distance distance;
  float fadeStart;
};

template <typename Arrays>
[[gnu::always_inline]] inline DistanceTest distanceTest(Arrays& arrays, const Filter& filter, ItemIndex item) {
  const SphereRecord sphere = arrays.read(SJ_FIELD(Job, itemSpheres), item);
  const Vec2 settings = arrays.read(SJ_FIELD(Job, distanceSettings), item);
  return DistanceTest{distanceOf(filter.viewer, sphere, settings.x, filter.distanceLimit), settings.y};
}

// The instance, element by element, so that a failure leaves the earlier ones in place. The
// source matrix is read whole before it is stored, so an output that aliases it copies it intact.
template <typename Arrays>
[[gnu::always_inline]] inline void writeInstance(Arrays& arrays, ItemIndex item, InstanceIndex instance,
                                                DistanceTest tested) {
  arrays.write(SJ_FIELD(Job, instanceMatrices), instance, arrays.read(SJ_FIELD(Job, sourceMatrices), item));

  const float weight = arrays.read(SJ_FIELD(Job, fadeWeights), item);
  const Vec2 pair = arrays.read(SJ_FIELD(Job, packedPairs), item);
  const simd::Float4 vector = arrays.readLanes(SJ_FIELD(Job, packedVectors), item);
  const Mat4 basis = arrays.read(SJ_FIELD(Job, basisMatrices), item);
  const float fade = fadeOf(tested.distance, tested.fadeStart, weight);
  arrays.write(SJ_FIELD(Job, packedMatrices), instance, packedMatrix(basis, vector, fade, pair));

  arrays.write(SJ_FIELD(Job, instanceTags), instance, tagAsFloat(arrays.read(SJ_FIELD(Job, itemTags), item)));
}

inline bool batchFull(const RunState& run) { return run.nextInstance - run.batchStart >= batchSize; }

// Closes the open batch: its range goes to batches, and the next one starts after it.
template <typename Arrays>
[[gnu::always_inline]] inline void closeBatch(Arrays& arrays, RunState& run) {
  arrays.write(SJ_FIELD(Job, batches), BatchIndex{run.nextBatch}, BatchRange{run.batchStart, run.nextInstance});
  run.nextBatch += 1;
  run.batchStart = run.nextInstance;
}

// Runs the step of `stage` on placeholder values, for an accessor that only looks at which
// arrays the step reaches and how. The placeholders' arithmetic raises no floating-point flag.
template <typename Arrays>
inline void walkStep(Arrays& arrays, Stage stage) {
  const Filter anyFilter{};
  const ItemIndex anyItem{0};
  const DistanceTest anyTest{Distance{0.0f, 1.0f}, 0.0f};
  RunState anyRun{};
  switch (stage) {
    case candidateStage: candidateItem(arrays, VisitNumber{0}); return;
    case maskStage: maskPasses(arrays, anyFilter, anyItem); return;
    case groupStage: groupPasses(arrays, anyFilter, anyItem); return;
    case distanceStage: distanceTest(arrays, anyFilter, anyItem); return;
    case instanceStage: writeInstance(arrays, anyItem, InstanceIndex{0}, anyTest); return;
    case batchStage: closeBatch(arrays, anyRun); return;
    case stageCount: return;
  }
}

enum class VisitEnd {
  rejected,
  appended,
  handedOver,                 // by the fast path, before anything of the candidate was stored
  appendedThenHandedOver,     // by the fast path, after the batch that the instance filled
};

// Visits candidate k. `arrays.reach(stage)` and `arrays.reach(stage, index)` come before a
// stage's first access: they let the fast path decide the stage's checks, and hand the rest
// of the run over to the per-element visit where it cannot; for the per-element visit they
// are always true.
template <typename Arrays>
[[gnu::always_inline]] inline VisitEnd visitCandidate(Arrays& arrays, const Filter& filter, VisitNumber k,
                                                      RunState& run) {
  if (!arrays.reach(candidateStage, k)) return VisitEnd::handedOver;
  const ItemIndex item = candidateItem(arrays, k);

  if (!arrays.reach(maskStage, item)) return VisitEnd::handedOver;
  if (!maskPasses(arrays, filter, item)) return VisitEnd::rejected;

  if (!arrays.reach(groupStage)) return VisitEnd::handedOver;
  if (!groupPasses(arrays, filter, item)) return VisitEnd::rejected;

  if (!arrays.reach(distanceStage)) return VisitEnd::handedOver;
  const DistanceTest tested = distanceTest(arrays, filter, item);
  if (tooFar(tested.distance)) return VisitEnd::rejected;

  const InstanceIndex instance{run.nextInstance};
  if (!arrays.reach(instanceStage, instance)) return VisitEnd::handedOver;
  writeInstance(arrays, item, instance, tested);
  run.nextInstance = run.nextInstance + 1;  // at most candidateCount, so it cannot overflow

  // A full batch is closed before the next candidate is visited.
  if (!batchFull(run)) return VisitEnd::appended;
  const bool batchesDecided = arrays.reach(batchStage, BatchIndex{run.nextBatch});
  closeBatch(arrays, run);
  return batchesDecided ? VisitEnd::appended : VisitEnd::appendedThenHandedOver;
}

// Every access checked where it is made: the per-element visit.
struct CheckedArrays {
  const char* job;
  const CallerEnvironment& caller;

  template <typename T, typename Index>
  T read(Field<ArrayOf<T>> field, Index index) const {
    return checkedRead(job, caller, field, index.value);
  }
  template <typename Index>
  simd::Float4 readLanes(Field<ArrayOf<Vec4>> field, Index index) const {
    return simd::load(checkedReadAddress(job, caller, field, index.value));
  }
  template <typename T, typename Index>
  void write(Field<ArrayOf<T>> field, Index index, const T& value) const {
    checkedWrite(job, caller, field, index.value, value);
  }
  static constexpr bool reach(Stage) { return true; }
  template <typename Index>
  static constexpr bool reach(Stage, Index) {
    return true;
  }
};

}  // namespace drawbatch
}  // namespace sj
