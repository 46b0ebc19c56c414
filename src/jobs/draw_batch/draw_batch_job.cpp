// scenejobs Draw batch job: filtered candidates packed into instances and batches of 250.
#include "jobs/draw_batch/draw_batch_job.h"

#include "binding/frames.h"
#include "checked/checked.h"
#include "jobs/draw_batch/draw_batch_lanes.h"
#include "jobs/draw_batch/draw_batch_visit.h"
#include "math/build_config.h"

namespace sj {

using namespace drawbatch;

// Makes up to two passes over the candidates with one shared RunState. The fast pass starts at 0
// and returns the index where the checked loop takes over. Both run visitCandidate, so instance
// and batch numbers continue unbroken.
void drawBatchRun(const char* job, const CallerEnvironment& caller) {
  const Filter filter{readField(job, SJ_FIELD(Job, viewerPosition)), readField(job, SJ_FIELD(Job, acceptMask)),
                      readField(job, SJ_FIELD(Job, acceptGroups)), readField(job, SJ_FIELD(Job, distanceLimit))};
  const int32_t candidateCount = readField(job, SJ_FIELD(Job, candidateCount));
  RunState run{0, 0, 0};
  int64_t k = 0;
  // With 79 candidates k stays 0 and the checked loop visits them all.
  if constexpr (fastPathsBuilt)
    if (candidateCount >= fewestForFastPath) k = visitWhileChecksHold(job, caller, filter, candidateCount, run);
  CheckedArrays checked{job, caller};
  for (; k < candidateCount; ++k) visitCandidate(checked, filter, VisitNumber{k}, run);
  // Only full batches are closed during visits: 600 instances leave 500 to 600 open here, while
  // exactly 500, or none, leave nothing to close.
  if (run.nextInstance != run.batchStart) closeBatch(checked, run);
  checkedWrite(job, caller, SJ_FIELD(Job, batchCount), 0, run.nextBatch);
}

void drawBatchJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                  CallerEnvironment caller) {
  runSingleJob(jobData, transformArray, patchContext, ranges, jobIndex, caller, drawBatchRun);
}

}  // namespace sj
