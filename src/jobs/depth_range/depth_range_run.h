// scenejobs depth range jobs: one range of flat indices, through the unchecked kernel when the
// whole range is shown to pass every check, else index by index through the checked step.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "checked/checked.h"
#include "jobs/depth_range/depth_range_job.h"
#include "jobs/depth_range/view_pair.h"
#include "math/simd.h"

namespace sj {

// The bytes of elements first to last (0 <= first <= last < 2^31) of size bytes each from
// `elements`; false when they would run past the end of the address space.
inline bool elementBytes(const void* elements, int64_t first, int64_t last, uint64_t size, ByteSpan& span) {
  const uint64_t base = reinterpret_cast<uintptr_t>(elements);
  const uint64_t endOffset = (static_cast<uint64_t>(last) + 1) * size;  // below 2^31 * 2^32
  if (base > UINT64_MAX - endOffset) return false;
  span = ByteSpan{base + static_cast<uint64_t>(first) * size, base + endOffset};
  return true;
}

// The item indices that flat indices [begin, end) map to lie in [first, last].
struct ItemSpan {
  int32_t first, last;
};

// Whether the checked steps of flat indices [begin, end), begin < end, would all pass every
// check, call no host function, and store nothing that a later step of the range reads:
// - every index splits into view 0 or 1 (n > 0, 0 <= begin, end <= 2n), so the view index check
//   passes, and the item window covers every item index the range maps to;
// - neither safety check would call the host;
// - the result window covers the range;
// - no result store overlaps the job record (windows, versions and views), a version word or
//   an item record the range reads.
// Fields are read in the order the step at `begin` reads them, each only once the checks before
// it have passed, so nothing is read that that step would not read.
template <typename Item>
inline bool rangePassesEveryCheck(const char* job, int32_t begin, int32_t end) {
  using Job = DepthRangeJobData<Item>;
  const char* itemArray = job + offsetof(Job, items);
  const char* resultArray = job + offsetof(Job, depthRanges);
  const int32_t n = readField(itemArray, SJ_FIELD(JobArray, length));
  if (n <= 0 || begin < 0 || end > 2 * static_cast<int64_t>(n)) return false;
  ItemSpan items;
  if (end <= n) {
    items = ItemSpan{begin, end - 1};
  } else if (begin >= n) {
    items = ItemSpan{begin - n, end - 1 - n};
  } else {
    items = ItemSpan{0, n - 1};  // both views: the window must hold everything between
  }
  if (!windowHolds(itemArray, items.first, items.last) || !readSafetyPasses(itemArray)) return false;
  if (!windowHolds(resultArray, begin, end - 1) || !writeSafetyPasses(resultArray)) return false;

  ByteSpan results, records, record, itemVersion, resultVersion;
  if (!elementBytes(readField(resultArray, SJ_FIELD(JobArray, buffer)), begin, end - 1, sizeof(Vec2), results) ||
      !elementBytes(readField(itemArray, SJ_FIELD(JobArray, buffer)), items.first, items.last, sizeof(Item), records) ||
      !elementBytes(job, 0, 0, sizeof(Job), record) ||
      !elementBytes(versionWordOf(itemArray), 0, 0, sizeof(uint32_t), itemVersion) ||
      !elementBytes(versionWordOf(resultArray), 0, 0, sizeof(uint32_t), resultVersion))
    return false;
  return !overlaps(results, records) && !overlaps(results, record) && !overlaps(results, itemVersion) &&
         !overlaps(results, resultVersion);
}

// Runs flat indices [begin, end) of a depth range job. When the whole range passes every
// check, kernel(view, firstItem, firstResult, count) writes the results of each view's part
// with no checks; otherwise step(job, i) runs for each index in order, writes the results
// before the first failure and reports it, exactly as if there were no fast path.
template <typename Item, typename Step, typename Kernel>
inline void runDepthRange(const char* job, int32_t begin, int32_t end, Step step, Kernel kernel) {
  using Job = DepthRangeJobData<Item>;
  if (!SJ_FAST_PATHS || !rangePassesEveryCheck<Item>(job, begin, end)) {
    for (int32_t i = begin; i < end; ++i) step(job, i);
    return;
  }
  const char* views = job + offsetof(Job, views);
  const char* itemBuffer = static_cast<const char*>(readField(job + offsetof(Job, items), SJ_FIELD(JobArray, buffer)));
  char* results = static_cast<char*>(readField(job + offsetof(Job, depthRanges), SJ_FIELD(JobArray, buffer)));
  const int32_t n = readField(job + offsetof(Job, items), SJ_FIELD(JobArray, length));
  if (begin < n) {
    const int32_t last = end < n ? end : n;
    kernel(views + offsetof(ViewPair, views), itemBuffer + static_cast<int64_t>(sizeof(Item)) * begin,
           results + static_cast<int64_t>(sizeof(Vec2)) * begin, last - begin);
  }
  if (end > n) {
    const int32_t first = begin > n ? begin : n;
    kernel(views + offsetof(ViewPair, views) + sizeof(Mat4), itemBuffer + static_cast<int64_t>(sizeof(Item)) * (first - n),
           results + static_cast<int64_t>(sizeof(Vec2)) * first, end - first);
  }
}

}  // namespace sj
