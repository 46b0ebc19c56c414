// Shared test suite for scenejobs: a small Box depth range scene.
#pragma once
#include "box_depth_records.h"
#include "depth_scene.h"

namespace suite {

struct BoxScene : DepthScene<HostBox> {
  HostArray<HostBox>& boxes = items;

  explicit BoxScene(size_t boxCount, size_t depthCount = SIZE_MAX)
      : DepthScene(boxDepthModule, boxCount, depthCount) {}

  void setBox(size_t k, Vec3f centre, Vec3f extents) {
    std::copy(centre.begin(), centre.end(), boxes.elements[k].centre);
    std::copy(extents.begin(), extents.end(), boxes.elements[k].extents);
  }
};

}  // namespace suite
