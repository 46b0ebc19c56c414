// scenejobs Draw batch job: what the per-element visit and the fast visit share, the run's
// state, the filter and the formulas of the distance test and the fade.
#pragma once
#include <stdint.h>

#include "checked/checked.h"
#include "jobs/draw_batch/draw_batch_job.h"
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

inline bool groupPasses(const Filter& filter, int32_t group) {
  const uint32_t groupBit = static_cast<uint32_t>(group) & 31u;
  return ((filter.acceptGroups >> groupBit) & 1u) != 0;
}

// Distance from the viewer to the sphere's centre, and the reach it is tested against.
struct Distance {
  float d;
  float r;
};

inline Distance distanceOf(const Filter& filter, const SphereRecord& sphere, float drawDistance) {
  const float dx = filter.viewer.x - sphere.x;
  const float dy = filter.viewer.y - sphere.y;
  const float dz = filter.viewer.z - sphere.z;
  // minNum of host data, which may be a signalling NaN: the exact form.
  return Distance{squareRoot((dx * dx + dy * dy) + dz * dz), sphere.radius + minNum(drawDistance, filter.distanceLimit)};
}

// False for a NaN on either side: the item passes.
inline bool tooFar(Distance distance) { return distance.d > distance.r; }

// Full strength up to the fade start's share of the reach, then linear down to 0 at the reach;
// this is the ratio before the clamp to [0, 1].
inline float fadeRatio(Distance distance, float fadeStart) {
  return (distance.r - distance.d) / ((1.0f - fadeStart) * distance.r);
}

// Closes the open batch once it holds 250 instances, before the next candidate is visited.
inline void closeFullBatch(const char* job, const CallerEnvironment& caller, RunState& run) {
  if (run.nextInstance - run.batchStart < batchSize) return;
  checkedWrite(job, caller, SJ_FIELD(Job, batches), run.nextBatch, BatchRange{run.batchStart, run.nextInstance});
  run.nextBatch += 1;
  run.batchStart = run.nextInstance;
}

}  // namespace drawbatch
}  // namespace sj
