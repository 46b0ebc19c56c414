// Scenes for scenejobs' tests, benchmarks and determinism run: the host arrays and record of
// either depth range job, and ways to run it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "depth_range_records.h"

namespace testhost {

using Interval = std::array<float, 2>;
using Vec3f = std::array<float, 3>;

// Narrows depthRanges to the current range and leaves the items whole, as an engine does.
inline const PatchPolicy depthOutputPolicy{{offsetof(HostDepthRangeJob, depthRanges)}};

inline void setIdentity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Item is HostBox or HostVolume. Both views start as the identity, results as -7; there are
// two results per item unless depthCount says otherwise.
template <typename Item>
struct DepthRangeScene {
  HostArray<Item> items;
  HostArray<Interval> depths;
  HostDepthRangeJob record{};
  JobEntry entry;  // the job's export in the loaded library

  DepthRangeScene(const char* moduleId, size_t itemCount, size_t depthCount)
      : items(itemCount), depths(depthCount == SIZE_MAX ? 2 * itemCount : depthCount, Interval{-7.0f, -7.0f}),
        entry(Library::shared().entry(moduleId)) {
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    refreshViews();
  }
  DepthRangeScene(const DepthRangeScene&) = delete;

  // Whole windows over both arrays.
  void refreshViews() {
    forEachArray([](const char*, auto& array, HostJobArray& view) { view = array.view(); });
  }

  // f(name, array, its view in the record) for the two arrays, in record order.
  template <typename F>
  void forEachArray(F f) {
    f("items", items, record.items);
    f("depthRanges", depths, record.depthRanges);
  }

  // Runs on one worker, which gets the given (begin, end, more) answers from the range function,
  // windows narrowed as the policy says.
  std::optional<Failure> runScripted(std::vector<std::array<int32_t, 3>> ranges, const PatchPolicy* patch = nullptr) {
    host().scriptedRanges = {std::move(ranges)};
    host().scriptedPosition = {0};
    auto f = callEntry(entry, &record, nullptr, const_cast<PatchPolicy*>(patch), nullptr, 0);
    host().scriptedRanges.clear();
    host().scriptedPosition.clear();
    return f;
  }
  // The given flat indices as one range on one worker.
  std::optional<Failure> runRange(int32_t begin, int32_t end, const PatchPolicy* patch = nullptr) {
    return runScripted({{begin, end, 1}}, patch);
  }
  // Every flat index once on `workers` threads, each with its own record copy.
  std::optional<Failure> runAll(int workers = 1, int32_t rangeSize = 1 << 30, const PatchPolicy* patch = nullptr) {
    ParallelRun run;
    run.workers = workers;
    run.total = static_cast<int32_t>(depths.elements.size());
    run.rangeSize = rangeSize;
    run.patch = patch;
    return runParallel(entry, &record, sizeof record, run);
  }
};

}  // namespace testhost
