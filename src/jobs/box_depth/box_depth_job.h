// scenejobs Box depth range job: view depth interval of each box's corners, for two views.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "jobs/depth_range/depth_range_job.h"
#include "math/vector.h"

namespace sj {

struct BoxRecord {
  Vec3 centre;
  Vec3 extents;  // half sizes along x, y and z
  uint8_t hostBytes[112];
};
static_assert(sizeof(BoxRecord) == 136, "BoxRecord size");
static_assert(offsetof(BoxRecord, extents) == 12, "extents offset");

using BoxDepthJobData = DepthRangeJobData<BoxRecord>;

// Writes depthRanges[i] for flat index i, or ends the job through a report.
void boxDepthStep(const char* job, const CallerEnvironment& caller, int32_t i);

// The job's entry: the host's work-stealing parallel-for runs each range through the unchecked
// kernel when the whole range passes every check, else boxDepthStep for each index.
void boxDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                 CallerEnvironment caller);

}  // namespace sj
