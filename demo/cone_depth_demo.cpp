// scenejobs demo: the Cone depth range job over spheres, cones and empty volumes and two views.
#include <cmath>
#include <random>
#include <vector>

#include "cone_depth_scene.h"
#include "demos.h"

namespace demo {

// Builds a mixed set of volumes with random placement, range and angle, points a two-view record
// at them and at the output array, and times one parallel run. The count of each kind is kept
// while generating, so the printed line shows what mix the time per index stands for.
bool runConeDepthDemo() {
  using namespace testhost;
  constexpr int32_t volumeCount = 100000;
  std::mt19937 random(20261223);
  std::uniform_real_distribution<float> coordinate(-200, 200), unit(-1, 1), range(0.5f, 40), angle(5, 170);
  HostArray<HostVolume> volumes(volumeCount);
  int32_t kinds[3] = {};
  for (int32_t k = 0; k < volumeCount; ++k) {
    // Mostly cones and spheres, every tenth record no volume at all.
    const int32_t kind = k % 10 == 9 ? 1 : (k % 2 == 0 ? hostCone : hostSphere);
    // Indices ending in 9 are odd, so empty records replace only spheres: 50000 cones, 40000
    // spheres and 10000 empty ones.
    kinds[kind == hostCone ? 0 : kind == hostSphere ? 1 : 2]++;
    float axis[3] = {unit(random), unit(random), unit(random)};
    const float n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (float& a : axis) a /= n;
    const float position[3] = {coordinate(random), coordinate(random), coordinate(random) - 250};
    volumes.elements[k] = makeVolume(kind, position, axis, range(random), angle(random));
  }
  // One depth pair for each volume in each view, 200000 in all, matching the total that
  // timeDepthJob schedules.
  HostArray<std::array<float, 2>> depths(2 * static_cast<size_t>(volumeCount));
  HostDepthRangeJob record{};
  for (auto& view : record.views) {
    setIdentity(view);
    view[12] = coordinate(random);
    view[13] = coordinate(random);
    // Scaled to within 50 units, so with volume positions between -450 and -50 the view-space z
    // stays between -500 and 0.
    view[14] = coordinate(random) * 0.25f;
  }
  record.items = volumes.view();
  record.depthRanges = depths.view();

  const double seconds = timeDepthJob("cone depth", coneDepthModule, record, volumeCount);
  if (seconds < 0) return false;
  std::printf("cone depth:     %d volumes (%d cones, %d spheres, %d empty) x 2 views, %.2f ns per index, "
              "checksum %016llx\n",
              volumeCount, kinds[0], kinds[1], kinds[2], seconds * 1e9 / (2 * volumeCount),
              static_cast<unsigned long long>(
                  checksum(depths.elements.data(), depths.elements.size() * sizeof depths.elements[0])));
  return true;
}

}  // namespace demo
