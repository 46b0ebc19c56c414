// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/float_environment.h"
#include "binding/host_table.h"
#include "checked/job_array.h"
#include "math/vector.h"

namespace sj {

// Every array is indexed by the item's user index. The host's record ends right after
// changeThreshold (436 bytes); the struct's tail padding is never read.
struct TransformSyncJobData {
  ArrayOf<Vec3> positions;            // last accepted position; read and written
  ArrayOf<Quat> rotations;            // last accepted rotation; read and written
  ArrayOf<Vec3> scales;               // last accepted local scale; read and written
  ArrayOf<uint8_t> dirtyFlags;        // bit 0 forces a rebuild; cleared after every rebuild
  ArrayOf<int32_t> matrixModes;       // 1: host local-to-world matrix; else rotation and position
  ArrayOf<Mat4> boxLocalMatrices;     // places the unit box in the item's space; read only
  ArrayOf<Mat4> boxWorldMatrices;     // item matrix times box matrix; written only
  ArrayOf<Mat4> swappedMatrices;      // item matrix with columns 1 and 2 exchanged; written only
  ArrayOf<SphereRecord> boxSpheres;   // around the world box; written only
  float changeThreshold;              // compared with squared differences
};
static_assert(offsetof(TransformSyncJobData, positions) == 0x000, "positions offset");
static_assert(offsetof(TransformSyncJobData, rotations) == 0x030, "rotations offset");
static_assert(offsetof(TransformSyncJobData, scales) == 0x060, "scales offset");
static_assert(offsetof(TransformSyncJobData, dirtyFlags) == 0x090, "dirtyFlags offset");
static_assert(offsetof(TransformSyncJobData, matrixModes) == 0x0C0, "matrixModes offset");
static_assert(offsetof(TransformSyncJobData, boxLocalMatrices) == 0x0F0, "boxLocalMatrices offset");
static_assert(offsetof(TransformSyncJobData, boxWorldMatrices) == 0x120, "boxWorldMatrices offset");
static_assert(offsetof(TransformSyncJobData, swappedMatrices) == 0x150, "swappedMatrices offset");
static_assert(offsetof(TransformSyncJobData, boxSpheres) == 0x180, "boxSpheres offset");
static_assert(offsetof(TransformSyncJobData, changeThreshold) == 0x1B0, "changeThreshold offset");
static_assert(offsetof(TransformSyncJobData, changeThreshold) + sizeof(float) == 436, "host record length");

// The job's entry: the host's transform parallel-for runs transformSyncStep.
void transformSyncJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                      CallerEnvironment caller);

}  // namespace sj
