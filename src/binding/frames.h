// scenejobs binding, job frames: how the host's scheduling reaches a job's per-index or per-item step.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/float_environment.h"
#include "binding/host_table.h"
#include "binding/leaving_calls.h"
#include "binding/record.h"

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

// The host function table is read-only while jobs run, so a frame reads the entries it calls
// once per job call and hands them on.
using RangeFunction = decltype(HostFunctionTable::GetWorkStealingRange);
using PatchFunction = decltype(HostFunctionTable::PatchBufferMinMaxRanges);

inline bool nextStolenRange(RangeFunction nextRange, const void* ranges, int32_t jobIndex, int32_t& begin,
                            int32_t& end) {
  return (nextRange(ranges, jobIndex, &begin, &end) & 0xFFu) != 0;
}

// The frames hand every step the job record as bytes: the host gives it no alignment, so the
// steps copy out each field they read. The frames' own records are read the same way. Every
// step also gets the caller's environment, for the host calls that may leave the job.

// Work-stealing parallel-for: every range the host hands out is patched (empty or inverted
// ones too, with their count); then rangeStep(job, begin, end) runs indices begin to end - 1 in
// increasing order, for every range with begin < end.
template <typename RangeStep>
inline void runWorkStealingFor(void* jobData, void*, void* patchContext, void* rangeTable, int32_t jobIndex,
                               const CallerEnvironment& caller, RangeStep rangeStep) {
  int32_t begin = 0;
  int32_t end = 0;
  const RangeFunction nextRange = hostFunctionTable.GetWorkStealingRange;
  const PatchFunction patch = hostFunctionTable.PatchBufferMinMaxRanges;
  while (nextStolenRange(nextRange, rangeTable, jobIndex, begin, end)) {
    patch(patchContext, jobData, begin, wrappingDifference(end, begin));
    if (begin < end) rangeStep(static_cast<const char*>(jobData), caller, begin, end);
  }
}

// Positions [begin, end) of the transform parallel-for, each patched alone and handed to
// step(job, caller, userIndex, transform) with our own copy of its access record. Everything comes by
// value, so that nothing is reloaded from memory after the host calls. Inlined into the
// caller's loop over ranges, so that what the step prepares (field addresses, saved registers)
// is done once per job call and not once per range (about 50 Arm instructions).
template <typename ItemStep>
[[gnu::always_inline]] inline void runTransformRange(void* jobData, void* patchContext, PatchFunction patch,
                                                     const void* sortedToUser, const void* sortedAccess, int32_t begin,
                                                     int32_t end, uint8_t stealingFlag, const CallerEnvironment& caller,
                                                     ItemStep& step) {
  for (int32_t k = begin; k < end; ++k) {
    const int32_t userIndex = readElement<int32_t>(sortedToUser, k);
    patch(patchContext, jobData, userIndex, 1);
    TransformAccessRecord transform = readElement<TransformAccessRecord>(sortedAccess, k);
    transform.stealingFlag = stealingFlag;
    step(static_cast<const char*>(jobData), caller, userIndex, transform);
  }
}

// Transform parallel-for: each sorted position maps to a user index, is patched alone, and
// runs step(job, caller, userIndex, transform).
template <typename ItemStep>
inline void runTransformFor(void* jobData, void* transformArrayRecord, void* patchContext, void* rangeTable,
                            int32_t jobIndex, const CallerEnvironment& caller, ItemStep step) {
  int32_t begin = 0;
  int32_t end = 0;
  if (transformArrayRecord == nullptr) abortJob(caller, "System.ArgumentNullException", "");
  const uint64_t arrayHandle = readField(transformArrayRecord, SJ_FIELD(TransformArrayRecord, arrayHandle));
  const int32_t schedulingMode = readField(transformArrayRecord, SJ_FIELD(TransformArrayRecord, schedulingMode));
  const void* sortedToUser = hostFunctionTable.GetSortedToUserIndex(arrayHandle);
  const void* sortedAccess = hostFunctionTable.GetSortedTransformAccess(arrayHandle);
  const PatchFunction patch = hostFunctionTable.PatchBufferMinMaxRanges;

  if (schedulingMode == 1) {
    const RangeFunction nextRange = hostFunctionTable.GetWorkStealingRange;
    while (nextStolenRange(nextRange, rangeTable, jobIndex, begin, end))  // empty ranges: ask again
      runTransformRange(jobData, patchContext, patch, sortedToUser, sortedAccess, begin, end, 1, caller, step);
    return;
  }
  const void* workerRanges = readField(rangeTable, SJ_FIELD(JobRangeTable, workerRanges));
  begin = readElement<int32_t>(workerRanges, 2 * static_cast<int64_t>(jobIndex));
  end = readElement<int32_t>(workerRanges, 2 * static_cast<int64_t>(jobIndex) + 1);
  runTransformRange(jobData, patchContext, patch, sortedToUser, sortedAccess, begin, end, 0, caller, step);
}

// Single job: body(job, caller) runs once, to completion, on the calling thread.
template <typename Body>
inline void runSingleJob(void* jobData, void*, void*, void*, int32_t, const CallerEnvironment& caller, Body body) {
  body(static_cast<const char*>(jobData), caller);
}

}  // namespace sj
