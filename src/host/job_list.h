// scenejobs exports: the one list of jobs. Each line gives a job's module identifier, its name,
// the frame the host's scheduling runs it in, and its step. The exports, their load order, the
// export definition files and the tools' module lists are all made from these lines.
#pragma once

#include "jobs/box_depth/box_depth_job.h"
#include "jobs/cone_depth/cone_depth_job.h"
#include "jobs/draw_batch/draw_batch_job.h"
#include "jobs/transform_sync/transform_sync_job.h"

// X(moduleIdentifier, jobName, frame, step), in load order.
#define SJ_JOB_LIST(X)                                                                          \
  X("670478f3fb3f285eeace534fbe61a03e", transformSync, runTransformFor, transformSyncStep)     \
  X("fbc079948c97a98cd097eb9cc996cc4a", boxDepth, runWorkStealingFor, boxDepthStep)           \
  X("aa309157da5950aa53ed6075709e6e40", drawBatch, runSingleJob, drawBatchRun)                \
  X("2230a143748f5ecbc3a89a75bf0ad747", coneDepth, runWorkStealingFor, coneDepthStep)
