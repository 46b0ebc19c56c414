// scenejobs Cone depth range job: clamped view depth interval of spheres and cones, for two views.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "jobs/depth_range/depth_range_job.h"
#include "math/vector.h"

namespace sj {

enum VolumeKind : int32_t {
  volumeCone = 0,
  volumeSphere = 2,  // every other value is no volume
};

// 116 bytes, so consecutive records are only 4-byte aligned: fields are copied out bytewise.
struct VolumeRecord {
  int32_t kind;  // VolumeKind
  uint8_t hostBytes0[32];
  Mat4 transform;  // column 2: cone axis (unit length), column 3: position (sphere centre, cone apex)
  float range;     // sphere radius; cone apex-to-rim distance and cap radius
  float angle;     // cone full opening angle in degrees
  uint8_t hostBytes1[8];
};
static_assert(sizeof(VolumeRecord) == 116, "VolumeRecord size");
static_assert(alignof(VolumeRecord) == 4, "VolumeRecord alignment");
static_assert(offsetof(VolumeRecord, kind) == 0x00, "kind offset");
static_assert(offsetof(VolumeRecord, transform) == 0x24, "transform offset");
static_assert(offsetof(VolumeRecord, transform) + offsetof(Mat4, c2) == 0x44, "axis offset");
static_assert(offsetof(VolumeRecord, transform) + offsetof(Mat4, c3) == 0x54, "position offset");
static_assert(offsetof(VolumeRecord, range) == 0x64, "range offset");
static_assert(offsetof(VolumeRecord, angle) == 0x68, "angle offset");

using ConeDepthJobData = DepthRangeJobData<VolumeRecord>;

// The job's entry: the host's work-stealing parallel-for runs each range through the unchecked
// kernel when the whole range passes every check, else coneDepthStep for each index.
void coneDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                  CallerEnvironment caller);

}  // namespace sj
