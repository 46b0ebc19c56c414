// scenejobs binding, job frames: how the host's scheduling reaches a job's per-index or per-item step.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/host_table.h"

namespace sj {

// Range state of one scheduling; the first 16 bytes are the host's own.
struct JobRangeTable {
  uint8_t hostState[16];
  const int32_t* workerRanges;  // (begin, end) pair per jobIndex, for the fixed-range mode
};
static_assert(offsetof(JobRangeTable, workerRanges) == 16, "workerRanges offset");

// The transform set behind the transform parallel-for.
struct TransformArrayRecord {
  uint64_t arrayHandle;
  int32_t schedulingMode;  // 1: work-stealing mode; any other value: fixed-range mode
};
static_assert(offsetof(TransformArrayRecord, schedulingMode) == 8, "schedulingMode offset");

// The arguments every job export receives, handed on to its frame unchanged.
using JobEntry = void (*)(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex);

inline int32_t wrappingDifference(int32_t end, int32_t begin) {
  return static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(begin));
}

inline bool nextStolenRange(const JobRangeTable* ranges, int32_t jobIndex, int32_t& begin, int32_t& end) {
  return (hostFunctionTable.GetWorkStealingRange(ranges, jobIndex, &begin, &end) & 0xFFu) != 0;
}

// Work-stealing parallel-for: every range the host hands out is patched (empty or inverted
// ones too, with their count), then its indices run in increasing order.
// step(jobData, index) is the job's per-index step.
template <typename Step>
inline void runWorkStealingFor(void* jobData, void*, void* patchContext, void* rangeTable, int32_t jobIndex,
                               Step step) {
  const JobRangeTable* ranges = static_cast<const JobRangeTable*>(rangeTable);
  int32_t begin = 0;
  int32_t end = 0;
  while (nextStolenRange(ranges, jobIndex, begin, end)) {
    hostFunctionTable.PatchBufferMinMaxRanges(patchContext, jobData, begin, wrappingDifference(end, begin));
    for (int32_t i = begin; i < end; ++i) step(jobData, i);
  }
}

// Transform parallel-for: each sorted position maps to a user index, is patched alone, and
// runs step(jobData, userIndex, transform) with our own copy of its access record.
template <typename ItemStep>
inline void runTransformFor(void* jobData, void* transformArrayRecord, void* patchContext, void* rangeTable,
                            int32_t jobIndex, ItemStep step) {
  const TransformArrayRecord* transformArray = static_cast<const TransformArrayRecord*>(transformArrayRecord);
  const JobRangeTable* ranges = static_cast<const JobRangeTable*>(rangeTable);
  int32_t begin = 0;
  int32_t end = 0;
  if (transformArray == nullptr) abortJob("System.ArgumentNullException", "");
  const uint64_t arrayHandle = transformArray->arrayHandle;
  const int32_t schedulingMode = transformArray->schedulingMode;
  const int32_t* sortedToUser = hostFunctionTable.GetSortedToUserIndex(arrayHandle);
  const TransformAccessRecord* sortedAccess = hostFunctionTable.GetSortedTransformAccess(arrayHandle);

  auto processRange = [&](uint8_t stealingFlag) {
    for (int32_t k = begin; k < end; ++k) {
      const int32_t userIndex = sortedToUser[k];
      hostFunctionTable.PatchBufferMinMaxRanges(patchContext, jobData, userIndex, 1);
      TransformAccessRecord transform;
      __builtin_memcpy(&transform, &sortedAccess[k], sizeof transform);
      transform.stealingFlag = stealingFlag;
      step(jobData, userIndex, transform);
    }
  };

  if (schedulingMode == 1) {
    while (nextStolenRange(ranges, jobIndex, begin, end)) processRange(1);  // empty ranges: ask again
    return;
  }
  begin = ranges->workerRanges[2 * static_cast<int64_t>(jobIndex)];
  end = ranges->workerRanges[2 * static_cast<int64_t>(jobIndex) + 1];
  processRange(0);
}

// Single job: the body runs once, to completion, on the calling thread.
template <typename Body>
inline void runSingleJob(void* jobData, void*, void*, void*, int32_t, Body body) {
  body(jobData);
}

}  // namespace sj
