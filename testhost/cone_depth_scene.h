// Scenes for scenejobs' tests, benchmarks and determinism run: the Cone depth range job's
// volumes and results.
#pragma once
#include <cstring>

#include "cone_depth_records.h"
#include "depth_range_scene.h"

namespace testhost {

// A volume of the given kind at position p with axis a (the transform's columns 3 and 2).
// Every byte the job does not read holds all ones (a NaN as a float), so reading one shows.
inline HostVolume makeVolume(int32_t kind, const float p[3], const float a[3], float range, float angle) {
  HostVolume v;
  std::memset(&v, 0xFF, sizeof v);
  v.kind = kind;
  for (int i = 0; i < 3; ++i) {
    v.transform[8 + i] = a[i];
    v.transform[12 + i] = p[i];
  }
  v.range = range;
  v.angle = angle;
  return v;
}

struct ConeDepthScene : DepthRangeScene<HostVolume> {
  HostArray<HostVolume>& volumes = items;

  explicit ConeDepthScene(size_t volumeCount, size_t depthCount = SIZE_MAX)
      : DepthRangeScene(coneDepthModule, volumeCount, depthCount) {}

  void setVolume(size_t k, int32_t kind, Vec3f position, Vec3f axis, float range, float angle = 0) {
    volumes.elements[k] = makeVolume(kind, position.data(), axis.data(), range, angle);
  }
};

}  // namespace testhost
