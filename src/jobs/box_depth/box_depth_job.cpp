// scenejobs Box depth range job: view depth interval of each box's corners, for two views.
#include "jobs/box_depth/box_depth_job.h"

#include "checked/checked.h"
#include "jobs/box_depth/box_depth_kernel.h"
#include "jobs/depth_range/depth_range_run.h"

namespace sj {

namespace {

inline float depthOf(const DepthRow& row, float x, float y, float z) {
  return -(row.m3 + ((row.m0 * x + row.m1 * y) + row.m2 * z));
}

}  // namespace

SJ_NO_STACK_COOKIE void boxDepthStep(const char* job, const CallerEnvironment& caller, int32_t i) {
  const ViewItem at = locateViewItem<BoxRecord>(job, caller, i);
  const Mat4 view = readMat4(at.view, 0);
  const DepthRow row{view.c0.z, view.c1.z, view.c2.z, view.c3.z};
  const Vec3 c = readVec3(at.item, offsetof(BoxRecord, centre));
  const Vec3 e = readVec3(at.item, offsetof(BoxRecord, extents));

  // Corners in the order of a three-bit count with x as the lowest bit.
  const float xs[2] = {c.x - e.x, c.x + e.x};
  const float ys[2] = {c.y - e.y, c.y + e.y};
  const float zs[2] = {c.z - e.z, c.z + e.z};
  float lo = largestFloat;
  float hi = -largestFloat;
  for (int corner = 0; corner < 8; ++corner) {
    const float d = depthOf(row, xs[corner & 1], ys[(corner >> 1) & 1], zs[corner >> 2]);
    lo = minNum(lo, d);
    hi = maxNum(hi, d);
  }
  checkedWrite(job, caller, SJ_FIELD(BoxDepthJobData, depthRanges), i, Vec2{lo, hi});
}

void boxDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                 CallerEnvironment caller) {
  runDepthRangeJob<BoxRecord, 1>(jobData, transformArray, patchContext, ranges, jobIndex, caller, boxDepthStep,
                                 [](const char* view, const char* boxes, char* out, int32_t count) {
                                   boxDepthRun(depthRow(view), boxes, out, count);
                                 });
}

}  // namespace sj
