// scenejobs Box depth range job: view depth interval of each box's corners, for two views.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "checked/job_array.h"
#include "jobs/depth_range/view_pair.h"
#include "math/vector.h"

namespace sj {

struct BoxRecord {
  Vec3 centre;
  Vec3 extents;  // half sizes along x, y and z
  uint8_t hostBytes[112];
};
static_assert(sizeof(BoxRecord) == 136, "BoxRecord size");
static_assert(offsetof(BoxRecord, extents) == 12, "extents offset");

struct BoxDepthJobData {
  ViewPair views;
  JobArray boxes;        // BoxRecord, N = length; read only
  JobArray depthRanges;  // Vec2 (least, greatest depth) per flat index; written only
};
static_assert(sizeof(BoxDepthJobData) == 224, "BoxDepthJobData size");
static_assert(offsetof(BoxDepthJobData, boxes) == 0x80, "boxes offset");
static_assert(offsetof(BoxDepthJobData, depthRanges) == 0xB0, "depthRanges offset");

// Writes depthRanges[i] for flat index i, or ends the job through a report.
void boxDepthStep(void* jobData, int32_t i);

// The job's entry: the host's work-stealing parallel-for runs boxDepthStep.
void boxDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex);

}  // namespace sj
