// scenejobs depth range jobs: one range of flat indices, through the unchecked kernel when the
// whole range is shown to pass every check, else index by index through the checked step.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/frames.h"
#include "binding/record.h"
#include "checked/accesses.h"
#include "checked/checked.h"
#include "jobs/depth_range/depth_range_job.h"
#include "jobs/depth_range/view_pair.h"
#include "math/build_config.h"
#include "math/simd.h"

namespace sj {

// What the unchecked kernel of a range needs, as the checks read it.
struct UncheckedRange {
  const char* items;  // item 0
  char* results;      // result 0
  int32_t n;          // items' length
};

// The buffers, version words and length for which the whole result array [0, 2n) was last
// shown to overlap neither the whole item array [0, n), the job record nor a version word.
// While a range reads the same five, any part of the result array it stores reaches none of
// what it reads, so one test serves every range of a job call. Kept by the job call, since the
// host may change any of them at any call: they are read again for every range. n = 0 never
// matches, since a range needs n > 0.
struct DisjointArrays {
  const char* items = nullptr;
  const char* results = nullptr;
  const uint32_t* itemVersion = nullptr;
  const uint32_t* resultVersion = nullptr;
  int32_t n = 0;

  // One branch for all five.
  bool operator==(const DisjointArrays& o) const {
    const auto differ = [](const void* a, const void* b) {
      return reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b);
    };
    return (differ(items, o.items) | differ(results, o.results) | differ(itemVersion, o.itemVersion) |
            differ(resultVersion, o.resultVersion) | static_cast<uint32_t>(n ^ o.n)) == 0;
  }
};

// The job list's test that the stores of a range reach nothing that the checks or the kernel
// read, for the arrays in `a`. Once per job call, so kept out of the frame's loop.
template <typename Item>
[[gnu::noinline]] bool arraysAreDisjoint(const char* job, DisjointArrays a) {
  using Accesses = DepthRangeAccesses<Item>;
  AccessSpans<typename Accesses::Items> items;
  AccessSpans<typename Accesses::Results> results;
  ByteSpan record;
  if (!spansOf(a.items, a.itemVersion, a.n, items) || !spansOf(a.results, a.resultVersion, a.n, results) ||
      !spanOf(job, 0, sizeof(DepthRangeJobData<Item>), record))
    return false;
  return storesMissEveryCheck<Accesses::storesAfterReads>(record, items, results);
}

// Whether the checked steps of flat indices [begin, end), begin < end, would all pass every
// check, call no host function, and store nothing that a later step of the range reads:
// - every index splits into view 0 or 1 (0 <= begin, end <= 2n, so n > 0), so the view index
//   check passes, and the item window covers every item index the range maps to;
// - neither safety check would call the host;
// - the result window covers the range;
// - no result store overlaps the job record (windows, versions and views), a version word or
//   an item record (known holds what was last shown disjoint; see DisjointArrays).
// Each follows from the job's list of accesses, DepthRangeAccesses. Fields are read in the
// order the step at `begin` reads them, each only once the checks before it have passed, so
// nothing is read that that step would not read. Inlined into the frame's loop, so that the
// fields the kernel needs are not read twice and nothing is saved per range.
template <typename Item>
[[gnu::always_inline]] inline bool rangePassesEveryCheck(const char* job, int32_t begin, int32_t end,
                                                         UncheckedRange& range, DisjointArrays& known) {
  using Accesses = DepthRangeAccesses<Item>;
  const char* itemArray = job + Accesses::Items::field.offset;
  const char* resultArray = job + Accesses::Results::field.offset;
  const int32_t n = readField(itemArray, SJ_FIELD(JobArray, length));
  if (!everyAccessHolds(job, begin, end, n, Accesses::inCheckOrder)) return false;

  range.n = n;
  range.items = static_cast<const char*>(readField(itemArray, SJ_FIELD(JobArray, buffer)));
  range.results = static_cast<char*>(readField(resultArray, SJ_FIELD(JobArray, buffer)));
  const DisjointArrays now{range.items, range.results, versionWordOf(itemArray), versionWordOf(resultArray), n};
  if (now == known) return true;
  if (!arraysAreDisjoint<Item>(job, now)) return false;
  known = now;
  return true;
}

// Runs flat indices [begin, end) of a depth range job. When the range holds at least
// fewestForKernel indices and passes every check, kernel(view, firstItem, firstResult, count)
// writes the results of each view's part with no checks; otherwise step(job, caller, i) runs
// for each index in order, writes the results before the first failure and reports it, exactly
// as if there were no fast path. A range shorter than fewestForKernel costs less through the steps
// than through the decision and the kernel's first four lanes.
template <typename Item, int32_t fewestForKernel, typename Step, typename Kernel>
[[gnu::always_inline]] inline void runDepthRange(const char* job, const CallerEnvironment& caller, int32_t begin, int32_t end,
                                                 DisjointArrays& known, Step step, Kernel kernel) {
  using Job = DepthRangeJobData<Item>;
  UncheckedRange range;
  if (!fastPathsBuilt || static_cast<int64_t>(end) - begin < fewestForKernel ||
      !rangePassesEveryCheck<Item>(job, begin, end, range, known)) {
    for (int32_t i = begin; i < end; ++i) step(job, caller, i);
    return;
  }
  const char* views = job + offsetof(Job, views) + offsetof(ViewPair, views);
  const int32_t n = range.n;
  if (begin < n) {
    const int32_t last = end < n ? end : n;
    kernel(views, range.items + static_cast<int64_t>(sizeof(Item)) * begin,
           range.results + static_cast<int64_t>(sizeof(Vec2)) * begin, last - begin);
  }
  if (end > n) {
    const int32_t first = begin > n ? begin : n;
    kernel(views + sizeof(Mat4), range.items + static_cast<int64_t>(sizeof(Item)) * (first - n),
           range.results + static_cast<int64_t>(sizeof(Vec2)) * first, end - first);
  }
}

// A depth range job's entry: the host's work-stealing parallel-for hands out the ranges, and
// runDepthRange runs each. The overlap test a range passed is kept for the rest of the call.
template <typename Item, int32_t fewestForKernel, typename Step, typename Kernel>
[[gnu::always_inline]] inline void runDepthRangeJob(void* jobData, void* transformArray, void* patchContext,
                                                    void* ranges, int32_t jobIndex, const CallerEnvironment& caller,
                                                    Step step, Kernel kernel) {
  DisjointArrays known;
  runWorkStealingFor(
      jobData, transformArray, patchContext, ranges, jobIndex, caller,
      [&known, step, kernel](const char* job, const CallerEnvironment& caller, int32_t begin, int32_t end) {
        runDepthRange<Item, fewestForKernel>(job, caller, begin, end, known, step, kernel);
      });
}

}  // namespace sj
