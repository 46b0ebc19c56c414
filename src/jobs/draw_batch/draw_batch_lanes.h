// scenejobs Draw batch job: the fast path, the visit's own steps with their checks decided once.
//
// While no store can reach the record or a version word, what a check reads changes only when
// a check calls the host. So each stage's safety checks are decided once, when a visit first
// reaches the stage, and each index is compared once with the intersected windows of the arrays
// it indexes. Where that fails, the per-element visit takes over from a candidate of which
// nothing is stored yet. One candidate at a time: there are no lanes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "checked/accesses.h"
#include "checked/checked.h"
#include "jobs/draw_batch/draw_batch_visit.h"
#include "math/simd.h"

namespace sj {
namespace drawbatch {

template <typename Walker>
inline void walkVisit(Walker& walker) {
  for (int stage = 0; stage < stageCount; ++stage) walkStep(walker, static_cast<Stage>(stage));
}

// Decides the safety checks of stages first to last as the per-element visit makes them when
// it first reaches each: true when they all pass without a call. Out of line, so that the
// decided stage stays in a register in the loop.
[[gnu::noinline]] inline bool decideSafety(const char* job, int first, Stage last) {
  SafetyDecider decider(job);
  for (int stage = first; stage <= last && decider.passes; ++stage) walkStep(decider, static_cast<Stage>(stage));
  return decider.passes;
}

// Whether no store of a visit can reach the record or a version word. Only the record is read
// here, not the version words.
struct StoresMissChecks : AccessWalker<StoresMissChecks> {
  const char* job;
  bool missed = true;
  explicit StoresMissChecks(const char* job) : job(job) {}
  template <typename Index>
  void reached(size_t offset, Index, uint32_t, uint64_t storedSize) {
    if (storedSize == 0) return;
    const ByteSpan stored = windowBytes(job + offset, storedSize);
    if (overlaps(stored, bytesAt(job, sizeof(Job)))) missed = false;
    VersionWordsMissed words(job, stored);
    walkVisit(words);
    if (!words.missed) missed = false;
  }
};

// The windows of each index: the intersection of the windows of every array it indexes.
struct IndexWindows : AccessWalker<IndexWindows> {
  const char* job;
  Window candidate = everyIndex;
  Window item = everyIndex;
  Window instance = everyIndex;
  explicit IndexWindows(const char* job) : job(job) { walkVisit(*this); }
  void reached(size_t offset, VisitNumber, uint32_t, uint64_t) { narrow(candidate, offset); }
  void reached(size_t offset, ItemIndex, uint32_t, uint64_t) { narrow(item, offset); }
  void reached(size_t offset, InstanceIndex, uint32_t, uint64_t) { narrow(instance, offset); }
  void reached(size_t, BatchIndex, uint32_t, uint64_t) {}  // written checked
  void narrow(Window& window, size_t offset) { window = intersect(window, windowOf(job + offset)); }
};

// The window checks of the arrays that a stage indexes by the batch index, reported as usual.
struct BatchWindowChecks : AccessWalker<BatchWindowChecks> {
  const char* job;
  const CallerEnvironment& caller;
  BatchIndex batch;
  BatchWindowChecks(const char* job, const CallerEnvironment& caller, BatchIndex batch)
      : job(job), caller(caller), batch(batch) {}
  template <typename Index>
  void reached(size_t, Index, uint32_t, uint64_t) {}
  void reached(size_t offset, BatchIndex, uint32_t, uint64_t) { checkWindow(job + offset, caller, batch.value); }
};

// The visit's arrays for the fast path, valid while no check calls the host: reads and
// instance stores unchecked, each index compared once with the windows of every array it
// indexes, and the batches written checked, once per 250 instances. Buffers are read from the
// record, which no store reaches.
struct FastArrays {
  const char* job;
  const CallerEnvironment& caller;
  IndexWindows windows;  // a copy, so that the walk that filled it keeps no pointer to this
  int decided = 0;       // stages whose safety checks passed without a call

  FastArrays(const char* job, const CallerEnvironment& caller, const IndexWindows& windows)
      : job(job), caller(caller), windows(windows) {}

  template <typename T>
  char* bufferOf(Field<ArrayOf<T>> field) const {
    return static_cast<char*>(readField(job + field.offset, SJ_FIELD(JobArray, buffer)));
  }

  template <typename T, typename Index>
  [[gnu::always_inline]] T read(Field<ArrayOf<T>> field, Index index) const {
    return readElement<T>(bufferOf(field), index.value);
  }
  template <typename Index>
  [[gnu::always_inline]] simd::Float4 readLanes(Field<ArrayOf<Vec4>> field, Index index) const {
    return simd::load(bufferOf(field) + index.value * static_cast<int64_t>(sizeof(Vec4)));
  }
  template <typename T>
  [[gnu::always_inline]] void write(Field<ArrayOf<T>> field, InstanceIndex instance, const T& value) const {
    __builtin_memcpy(bufferOf(field) + instance.value * static_cast<int64_t>(sizeof(T)), &value, sizeof(T));
  }
  template <typename T>
  void write(Field<ArrayOf<T>> field, BatchIndex batch, const T& value) const {
    checkedWrite(job, caller, field, batch.value, value);
  }

  [[gnu::always_inline]] bool reach(Stage stage) {
    if (stage < decided) return true;
    if (!decideSafety(job, decided, stage)) return false;
    decided = stage + 1;
    return true;
  }
  [[gnu::always_inline]] bool reach(Stage stage, VisitNumber k) {
    return windows.candidate.contains(k.value) && reach(stage);
  }
  [[gnu::always_inline]] bool reach(Stage stage, ItemIndex item) {
    return windows.item.contains(item.value) && reach(stage);
  }
  [[gnu::always_inline]] bool reach(Stage stage, InstanceIndex instance) {
    return windows.instance.contains(instance.value) && reach(stage);
  }
  // The instance is stored already, so the batch index's window checks report here, as the
  // batch write's own check would, and before the version words are read.
  bool reach(Stage stage, BatchIndex batch) {
    BatchWindowChecks checks(job, caller, batch);
    walkStep(checks, stage);
    return reach(stage);
  }
};

// Deciding the checks once costs about as much as 70 visits that the mask rejects save, so a
// job with fewer candidates runs the per-element visit only: the fast path never costs more.
constexpr int32_t fewestForFastPath = 80;

// Visits candidates from 0 on, as the per-element visit would, while their checks can be
// decided at once; returns the candidate from which the per-element visit takes over (nothing of
// it is stored yet), candidateCount when none is left. The filter comes by value: with no
// pointer to the caller's, the caller's per-element visits keep it in registers.
inline int64_t visitWhileChecksHold(const char* job, const CallerEnvironment& caller, Filter filter,
                                    int32_t candidateCount, RunState& run) {
  StoresMissChecks stores(job);
  walkVisit(stores);
  if (!stores.missed) return 0;
  FastArrays arrays(job, caller, IndexWindows(job));
  for (int64_t k = 0; k < candidateCount; ++k) {
    switch (visitCandidate(arrays, filter, VisitNumber{k}, run)) {
      case VisitEnd::rejected:
      case VisitEnd::appended: break;
      case VisitEnd::handedOver: return k;
      case VisitEnd::appendedThenHandedOver: return k + 1;  // a batch write's check called the host
    }
  }
  return candidateCount;
}

}  // namespace drawbatch
}  // namespace sj
