// Shared test suite for scenejobs: a small scene for either depth range job and ways to run it.
#pragma once
#include <array>

#include "depth_range_records.h"
#include "suite.h"

namespace suite {

using Interval = std::array<float, 2>;
using Vec3f = std::array<float, 3>;

// Item is HostBox or HostVolume; both views start as the identity, results as -7.
template <typename Item>
struct DepthScene {
  HostArray<Item> items;
  HostArray<Interval> depths;
  HostDepthRangeJob record{};
  const char* module;

  DepthScene(const char* moduleId, size_t itemCount, size_t depthCount)
      : items(itemCount), depths(depthCount == SIZE_MAX ? 2 * itemCount : depthCount, Interval{-7.0f, -7.0f}),
        module(moduleId) {
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    refreshViews();
  }
  DepthScene(const DepthScene&) = delete;

  void refreshViews() {
    record.items = items.view();
    record.depthRanges = depths.view();
  }

  // Runs the given flat indices as one range on one worker, windows narrowed as the policy says.
  std::optional<Failure> runRange(int32_t begin, int32_t end, const PatchPolicy* patch = nullptr) {
    host().scriptedRanges = {{{begin, end, 1}}};
    host().scriptedPosition = {0};
    auto f = callEntry(Library::shared().entry(module), &record, nullptr, const_cast<PatchPolicy*>(patch), nullptr, 0);
    host().scriptedRanges.clear();
    return f;
  }
  std::optional<Failure> runAll(int workers = 1, int32_t rangeSize = 1 << 30, const PatchPolicy* patch = nullptr) {
    ParallelRun run;
    run.workers = workers;
    run.total = static_cast<int32_t>(depths.elements.size());
    run.rangeSize = rangeSize;
    run.patch = patch;
    return runParallel(Library::shared().entry(module), &record, sizeof record, run);
  }
};

}  // namespace suite
