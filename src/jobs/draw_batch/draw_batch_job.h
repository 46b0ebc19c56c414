// scenejobs Draw batch job: filtered candidates packed into instances and batches of 250.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/float_environment.h"
#include "checked/job_array.h"
#include "math/vector.h"

namespace sj {

// The instance range [start, end) of one batch.
struct BatchRange {
  int32_t start;
  int32_t end;
};
static_assert(sizeof(BatchRange) == 8, "BatchRange size");
static_assert(offsetof(BatchRange, end) == 4, "end offset");

// Per-item arrays are indexed by the item index that a candidate names; the three instance
// arrays by the instance index; batches by the batch index.
struct DrawBatchJobData {
  ArrayOf<Mat4> sourceMatrices;        // copied unchanged into instanceMatrices
  ArrayOf<Mat4> basisMatrices;         // x, y, z of columns 0 to 2 go into the packed matrix
  uint8_t hostBlock[48];               // the host's; never read
  ArrayOf<Vec2> distanceSettings;      // x draw distance beyond the sphere's surface, y fade start
  ArrayOf<Vec2> packedPairs;           // into y and z of the packed matrix's column 3
  ArrayOf<Vec4> packedVectors;         // into the w components of the packed matrix's columns
  ArrayOf<int32_t> itemGroups;         // group number; its low 5 bits select a bit of acceptGroups
  ArrayOf<uint64_t> itemMasks;         // ANDed with acceptMask
  ArrayOf<float> fadeWeights;          // scales the distance fade
  ArrayOf<SphereRecord> itemSpheres;   // for the distance test
  ArrayOf<uint32_t> itemTags;          // stored as a float in instanceTags
  Vec3 viewerPosition;
  uint32_t hostGap0;                   // never read
  uint64_t acceptMask;
  uint32_t acceptGroups;               // bit s set: group s passes
  uint32_t hostGap1;                   // never read
  ArrayOf<int32_t> candidates;         // item indices, visited in order
  int32_t candidateCount;              // entries 0 to candidateCount - 1 are visited
  float distanceLimit;                 // cap on every item's draw distance
  ArrayOf<Mat4> instanceMatrices;      // written per instance
  ArrayOf<Mat4> packedMatrices;        // written per instance
  ArrayOf<float> instanceTags;         // written per instance
  ArrayOf<BatchRange> batches;         // written per batch
  ArrayOf<int32_t> batchCount;         // element 0 written last
};
static_assert(sizeof(DrawBatchJobData) == 856, "DrawBatchJobData size");
static_assert(offsetof(DrawBatchJobData, sourceMatrices) == 0x000, "sourceMatrices offset");
static_assert(offsetof(DrawBatchJobData, basisMatrices) == 0x030, "basisMatrices offset");
static_assert(offsetof(DrawBatchJobData, hostBlock) == 0x060, "hostBlock offset");
static_assert(offsetof(DrawBatchJobData, distanceSettings) == 0x090, "distanceSettings offset");
static_assert(offsetof(DrawBatchJobData, packedPairs) == 0x0C0, "packedPairs offset");
static_assert(offsetof(DrawBatchJobData, packedVectors) == 0x0F0, "packedVectors offset");
static_assert(offsetof(DrawBatchJobData, itemGroups) == 0x120, "itemGroups offset");
static_assert(offsetof(DrawBatchJobData, itemMasks) == 0x150, "itemMasks offset");
static_assert(offsetof(DrawBatchJobData, fadeWeights) == 0x180, "fadeWeights offset");
static_assert(offsetof(DrawBatchJobData, itemSpheres) == 0x1B0, "itemSpheres offset");
static_assert(offsetof(DrawBatchJobData, itemTags) == 0x1E0, "itemTags offset");
static_assert(offsetof(DrawBatchJobData, viewerPosition) == 0x210, "viewerPosition offset");
static_assert(offsetof(DrawBatchJobData, hostGap0) == 0x21C, "hostGap0 offset");
static_assert(offsetof(DrawBatchJobData, acceptMask) == 0x220, "acceptMask offset");
static_assert(offsetof(DrawBatchJobData, acceptGroups) == 0x228, "acceptGroups offset");
static_assert(offsetof(DrawBatchJobData, hostGap1) == 0x22C, "hostGap1 offset");
static_assert(offsetof(DrawBatchJobData, candidates) == 0x230, "candidates offset");
static_assert(offsetof(DrawBatchJobData, candidateCount) == 0x260, "candidateCount offset");
static_assert(offsetof(DrawBatchJobData, distanceLimit) == 0x264, "distanceLimit offset");
static_assert(offsetof(DrawBatchJobData, instanceMatrices) == 0x268, "instanceMatrices offset");
static_assert(offsetof(DrawBatchJobData, packedMatrices) == 0x298, "packedMatrices offset");
static_assert(offsetof(DrawBatchJobData, instanceTags) == 0x2C8, "instanceTags offset");
static_assert(offsetof(DrawBatchJobData, batches) == 0x2F8, "batches offset");
static_assert(offsetof(DrawBatchJobData, batchCount) == 0x328, "batchCount offset");

// One run over the job record's candidates: appends the accepted ones as instances, closes a
// batch at every 250 instances and the open one at the end, and writes batchCount last.
void drawBatchRun(const char* job, const CallerEnvironment& caller);

// The job's entry: the host's single job runs drawBatchRun.
void drawBatchJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                  CallerEnvironment caller);

}  // namespace sj
