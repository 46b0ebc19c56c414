// scenejobs Cone depth range job: clamped view depth interval of spheres and cones, for two views.
#include "jobs/cone_depth/cone_depth_job.h"

#include "checked/checked.h"
#include "jobs/cone_depth/cone_depth_lanes.h"
#include "jobs/depth_range/depth_range_run.h"

namespace sj {

namespace {

// The view matrix at `view` (any alignment); the w components are not read.
inline cone::ViewMatrix<float> viewMatrixOf(const char* view) {
  cone::ViewMatrix<float> m;
  for (size_t i = 0; i < 4; ++i)
    for (size_t k = 0; k < 3; ++k) m.entries[i][k] = readField<float>(view, i * sizeof(Vec4) + k * sizeof(float));
  return m;
}

inline cone::Point<float> pointOf(const char* record, size_t at) {
  const Vec3 p = readVec3(record, at);
  return cone::Point<float>{p.x, p.y, p.z};
}

// Writes depthRanges[i], both bounds clamped at +0, for flat index i, or ends the job through a
// report. Inlined into the range loop: a range of one or two volumes runs index by index, and a
// call per index would save and restore most registers (about 25 Arm instructions).
[[gnu::always_inline]] inline void coneDepthStep(const char* job, const CallerEnvironment& caller, int32_t i) {
  using namespace cone;
  const ViewItem at = locateViewItem<VolumeRecord>(job, caller, i);
  const ViewMatrix<float> m = viewMatrixOf(at.view);
  const char* record = at.item;
  const int32_t kind = readField(record, SJ_FIELD(VolumeRecord, kind));
  const Point<float> position = pointOf(record, positionAt);
  const Point<float> axis = pointOf(record, axisAt);
  const float range = readField(record, SJ_FIELD(VolumeRecord, range));
  const float angle = readField(record, SJ_FIELD(VolumeRecord, angle));

  const float depth = depthOf(m, position);
  const Interval<float> sphere = sphereInterval(depth, range);
  // The pair is clamped once the rule has chosen it, in two lanes at once.
  const Interval<float> interval = intervalOfKind(
      kind == volumeSphere, kind == volumeCone, [&]() __attribute__((always_inline)) { return sphere; },
      [&]() __attribute__((always_inline)) {
        return coneInterval(m, position, axis, range, depth, sphere, halfAngleTrig(halfAngle(angle)));
      },
      [](const Interval<float>& bounds) __attribute__((always_inline)) { return bounds; });

  storeResult<VolumeRecord>(job, caller, i, clampedAtZero(interval));
}

// A range of one or two volumes costs less through the steps than through the range's decision
// and a group of four lanes, so ranges from three volumes on take the kernel.
constexpr int32_t fewestForConeKernel = 3;

}  // namespace

void coneDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                  CallerEnvironment caller) {
  runDepthRangeJob<VolumeRecord, fewestForConeKernel>(jobData, transformArray, patchContext, ranges, jobIndex, caller,
                                    [](const char* job, const CallerEnvironment& caller, int32_t i)
                                        __attribute__((always_inline)) { coneDepthStep(job, caller, i); },
                                    [](const char* view, const char* volumes, char* out, int32_t count) {
                                      coneDepthKernel(view, volumes, out, count);
                                    });
}

}  // namespace sj
