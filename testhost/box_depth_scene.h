// Scenes for scenejobs' tests, benchmarks and determinism run: the Box depth range job's boxes
// and results.
#pragma once
#include <algorithm>

#include "box_depth_records.h"
#include "depth_range_scene.h"

namespace testhost {

struct BoxDepthScene : DepthRangeScene<HostBox> {
  HostArray<HostBox>& boxes = items;

  explicit BoxDepthScene(size_t boxCount, size_t depthCount = SIZE_MAX)
      : DepthRangeScene(boxDepthModule, boxCount, depthCount) {}

  void setBox(size_t k, Vec3f centre, Vec3f extents) {
    std::copy(centre.begin(), centre.end(), boxes.elements[k].centre);
    std::copy(extents.begin(), extents.end(), boxes.elements[k].extents);
  }
};

}  // namespace testhost
