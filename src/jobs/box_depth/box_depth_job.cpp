// scenejobs Box depth range job: view depth interval of each box's corners, for two views.
#include "jobs/box_depth/box_depth_job.h"

#include "checked/checked.h"
#include "jobs/box_depth/box_depth_lanes.h"
#include "jobs/box_depth/box_depth_math.h"
#include "jobs/depth_range/depth_range_run.h"

namespace sj {

SJ_NO_STACK_COOKIE void boxDepthStep(const char* job, const CallerEnvironment& caller, int32_t i) {
  const ViewItem at = locateViewItem<BoxRecord>(job, caller, i);
  const DepthRow row = depthRow(at.view);
  const Vec3 c = readVec3(at.item, offsetof(BoxRecord, centre));
  const Vec3 e = readVec3(at.item, offsetof(BoxRecord, extents));
  float lo, hi;
  boxDepthInterval(row, c.x, c.y, c.z, e.x, e.y, e.z, lo, hi);
  storeResult<BoxRecord>(job, caller, i, Vec2{lo, hi});
}

// The box kernel runs a range of one or two boxes box by box (boxDepthRun), at no more than the
// steps cost, so every range takes the range's decision and the kernel.
constexpr int32_t fewestForBoxKernel = 1;

void boxDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                 CallerEnvironment caller) {
  runDepthRangeJob<BoxRecord, fewestForBoxKernel>(jobData, transformArray, patchContext, ranges, jobIndex, caller, boxDepthStep,
                                 [](const char* view, const char* boxes, char* out, int32_t count) {
                                   boxDepthRun(depthRow(view), boxes, out, count);
                                 });
}

}  // namespace sj
