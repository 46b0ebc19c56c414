// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "checked/job_array.h"
#include "binding/host_table.h"

namespace sj {

// Every array is indexed by the item's user index. The host's record ends right after
// changeThreshold (436 bytes); the struct's tail padding is never read.
struct TransformSyncJobData {
  JobArray positions;         // Vec3, last accepted position; read and written
  JobArray rotations;         // Quat, last accepted rotation; read and written
  JobArray scales;            // Vec3, last accepted local scale; read and written
  JobArray dirtyFlags;        // uint8, bit 0 forces a rebuild; cleared after every rebuild
  JobArray matrixModes;       // int32, 1: host local-to-world matrix; else rotation and position
  JobArray boxLocalMatrices;  // Mat4, places the unit box in the item's space; read only
  JobArray boxWorldMatrices;  // Mat4, item matrix times box matrix; written only
  JobArray swappedMatrices;   // Mat4, item matrix with columns 1 and 2 exchanged; written only
  JobArray boxSpheres;        // SphereRecord around the world box; written only
  float changeThreshold;      // compared with squared differences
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

// Per-item step for user index userIndex; transform is the frame's copy of its access record.
void transformSyncStep(void* jobData, int32_t userIndex, const TransformAccessRecord& transform);

// The job's entry: the host's transform parallel-for runs transformSyncStep.
void transformSyncJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex);

}  // namespace sj
