// scenejobs Draw batch job: filtered candidates packed into instances and batches of 250.
#include "jobs/draw_batch/draw_batch_job.h"

#include "binding/frames.h"
#include "checked/checked.h"
#include "jobs/draw_batch/draw_batch_visit.h"
#include "jobs/draw_batch/draw_batch_fast.h"
#include "math/build_config.h"

namespace sj {

using namespace drawbatch;

namespace {

// Visits one candidate: the tests in their fixed order, each reading only what it needs, then
// the instance written element by element so that a failure leaves the earlier ones in place.
inline void visitCandidate(const char* job, const CallerEnvironment& caller, const Filter& filter, int64_t k,
                           RunState& run) {
  const int32_t g = checkedRead(job, caller, SJ_FIELD(Job, candidates), k);

  const uint64_t mask = checkedRead(job, caller, SJ_FIELD(Job, itemMasks), g);
  if ((mask & filter.acceptMask) == 0) return;

  if (!groupPasses(filter, checkedRead(job, caller, SJ_FIELD(Job, itemGroups), g))) return;

  const SphereRecord sphere = checkedRead(job, caller, SJ_FIELD(Job, itemSpheres), g);
  const Vec2 settings = checkedRead(job, caller, SJ_FIELD(Job, distanceSettings), g);
  const Distance distance = distanceOf(filter, sphere, settings.x);
  if (tooFar(distance)) return;

  const int32_t n = run.nextInstance;
  const Mat4 source = checkedRead(job, caller, SJ_FIELD(Job, sourceMatrices), g);
  checkedWrite(job, caller, SJ_FIELD(Job, instanceMatrices), n, source);

  const float weight = checkedRead(job, caller, SJ_FIELD(Job, fadeWeights), g);
  const Vec2 pair = checkedRead(job, caller, SJ_FIELD(Job, packedPairs), g);
  const Vec4 vector = checkedRead(job, caller, SJ_FIELD(Job, packedVectors), g);
  const Mat4 basis = checkedRead(job, caller, SJ_FIELD(Job, basisMatrices), g);
  // A NaN ratio counts as full strength, and -0 is clamped to +0.
  const float fade = opaque(maxNum(minNum(fadeRatio(distance, settings.y), 1.0f), 0.0f)) * weight;
  const Mat4 packed{{basis.c0.x, basis.c0.y, basis.c0.z, vector.x},
                    {basis.c1.x, basis.c1.y, basis.c1.z, vector.y},
                    {basis.c2.x, basis.c2.y, basis.c2.z, vector.z},
                    {fade, pair.x, pair.y, vector.w}};
  checkedWrite(job, caller, SJ_FIELD(Job, packedMatrices), n, packed);

  const uint32_t tag = checkedRead(job, caller, SJ_FIELD(Job, itemTags), g);
  checkedWrite(job, caller, SJ_FIELD(Job, instanceTags), n, static_cast<float>(tag));  // nearest, ties to even

  run.nextInstance = n + 1;  // at most candidateCount, so it cannot overflow
  closeFullBatch(job, caller, run);
}

}  // namespace

void drawBatchRun(const char* job, const CallerEnvironment& caller) {
  const Filter filter{readField(job, SJ_FIELD(Job, viewerPosition)), readField(job, SJ_FIELD(Job, acceptMask)),
                      readField(job, SJ_FIELD(Job, acceptGroups)), readField(job, SJ_FIELD(Job, distanceLimit))};
  const int32_t candidateCount = readField(job, SJ_FIELD(Job, candidateCount));
  RunState run{0, 0, 0};
  // The visit number is counted in 64 bits, as its window check compares it.
  int64_t k = 0;
  if constexpr (fastPathsBuilt) k = visitWhileChecksHold(job, caller, filter, candidateCount, run);
  for (; k < candidateCount; ++k) visitCandidate(job, caller, filter, k, run);
  if (run.nextInstance != run.batchStart) {
    checkedWrite(job, caller, SJ_FIELD(Job, batches), run.nextBatch, BatchRange{run.batchStart, run.nextInstance});
    run.nextBatch += 1;
  }
  checkedWrite(job, caller, SJ_FIELD(Job, batchCount), 0, run.nextBatch);
}

void drawBatchJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                  CallerEnvironment caller) {
  runSingleJob(jobData, transformArray, patchContext, ranges, jobIndex, caller, drawBatchRun);
}

}  // namespace sj
