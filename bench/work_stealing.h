// Benchmarks for scenejobs: a scheduling of a work-stealing job under a real work-stealing
// scheduler. oneTBB's parallel_for hands out ranges of the given size; each range reaches the
// job through one call of its export, whose range function (the substitute host's) answers that
// range once and then "no more", as an engine's task for one range would. Each thread keeps
// its own copy of the record, as an engine gives each worker its own job data.
#pragma once
#if SJ_BENCH_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <vector>

#include "host.h"

namespace benchcommon {

// Every index of [0, total) once, in ranges of rangeSize, on `workers` threads of an arena;
// returns the first failure any range reported.
inline std::optional<testhost::Failure> runStolenRanges(tbb::task_arena& arena, testhost::JobEntry entry,
                                                         const void* record, size_t recordSize, void* transformArray,
                                                         int32_t total, int32_t rangeSize,
                                                         const testhost::PatchPolicy* patch) {
  using namespace testhost;
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::vector<std::vector<unsigned char>> copies(static_cast<size_t>(arena.max_concurrency()),
                                                 std::vector<unsigned char>(bytes, bytes + recordSize));
  std::vector<std::optional<Failure>> failures(copies.size());
  const int32_t ranges = (total + rangeSize - 1) / rangeSize;
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<int32_t>(0, ranges, 1),
        [&](const tbb::blocked_range<int32_t>& r) {
          const auto thread = static_cast<size_t>(tbb::this_task_arena::current_thread_index());
          for (int32_t k = r.begin(); k < r.end(); ++k) {
            HostRangeTable table;
            table.next = k * rangeSize;
            table.total = std::min(total, (k + 1) * rangeSize);
            table.rangeSize = rangeSize;
            auto failure = callEntry(entry, copies[thread].data(), transformArray, const_cast<PatchPolicy*>(patch), &table,
                                     static_cast<int32_t>(thread));
            if (failure && !failures[thread]) failures[thread] = failure;
          }
        },
        tbb::simple_partitioner());
  });
  for (auto& f : failures)
    if (f) return f;
  return std::nullopt;
}

}  // namespace benchcommon
#endif
