// Shared test suite for scenejobs: a small Box depth range scene and ways to run it.
#pragma once
#include <array>

#include "box_depth_records.h"
#include "suite.h"

namespace suite {

using Interval = std::array<float, 2>;
using Vec3f = std::array<float, 3>;

struct BoxScene {
  HostArray<HostBox> boxes;
  HostArray<Interval> depths;
  HostBoxDepthJob record{};

  explicit BoxScene(size_t boxCount, size_t depthCount = SIZE_MAX)
      : boxes(boxCount), depths(depthCount == SIZE_MAX ? 2 * boxCount : depthCount, Interval{-7.0f, -7.0f}) {
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    refreshViews();
  }
  void refreshViews() {
    record.boxes = boxes.view();
    record.depthRanges = depths.view();
  }
  void setBox(size_t k, Vec3f centre, Vec3f extents) {
    std::copy(centre.begin(), centre.end(), boxes.elements[k].centre);
    std::copy(extents.begin(), extents.end(), boxes.elements[k].extents);
  }

  // Runs the given flat indices as one range on one worker, windows narrowed as the policy says.
  std::optional<Failure> runRange(int32_t begin, int32_t end, const PatchPolicy* patch = nullptr) {
    host().scriptedRanges = {{{begin, end, 1}}};
    host().scriptedPosition = {0};
    auto f = callEntry(Library::shared().entry(boxDepthModule), &record, nullptr, const_cast<PatchPolicy*>(patch),
                       nullptr, 0);
    host().scriptedRanges.clear();
    return f;
  }
  std::optional<Failure> runAll(int workers = 1, int32_t rangeSize = 1 << 30, const PatchPolicy* patch = nullptr) {
    ParallelRun run;
    run.workers = workers;
    run.total = static_cast<int32_t>(depths.elements.size());
    run.rangeSize = rangeSize;
    run.patch = patch;
    return runParallel(Library::shared().entry(boxDepthModule), &record, sizeof record, run);
  }
};

// Narrows depthRanges to the current range and leaves the boxes whole, as an engine does.
inline const PatchPolicy boxOutputPolicy{{offsetof(HostBoxDepthJob, depthRanges)}};

}  // namespace suite
