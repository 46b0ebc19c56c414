// scenejobs demo: the Box depth range job over a million boxes and two views.
#include <random>
#include <vector>

#include "box_depth_scene.h"
#include "demos.h"

namespace demo {

// Generates random boxes and two translated views from a fixed seed, then times one parallel run
// through timeDepthJob and prints the cost with a checksum of the output bytes. The record refers
// to the local arrays, so they must outlive the run.
bool runBoxDepthDemo() {
  using namespace testhost;
  constexpr int32_t boxCount = 1000000;
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> coordinate(-500, 500), extent(0.1f, 20);
  HostArray<HostBox> boxes(boxCount);
  for (HostBox& b : boxes.elements) {
    for (float& c : b.centre) c = coordinate(random);
    for (float& e : b.extents) e = extent(random);
  }
  HostArray<std::array<float, 2>> depths(2 * static_cast<size_t>(boxCount));
  HostDepthRangeJob record{};
  for (auto& view : record.views) {
    setIdentity(view);
    view[12] = coordinate(random);
    view[13] = coordinate(random);
    // The z translation lands between -1100 and -100, so box centres end up between about -1600
    // and 400 in view space.
    view[14] = coordinate(random) - 600;
  }
  record.items = boxes.view();
  record.depthRanges = depths.view();

  const double seconds = timeDepthJob("box depth", boxDepthModule, record, boxCount);
  // A negative time means failure, and timeDepthJob has already printed the reason.
  if (seconds < 0) return false;
  std::printf("box depth:      %d flat indices, %.2f ns per index, checksum %016llx\n", 2 * boxCount,
              seconds * 1e9 / (2 * boxCount),
              static_cast<unsigned long long>(
                  checksum(depths.elements.data(), depths.elements.size() * sizeof depths.elements[0])));
  return true;
}

}  // namespace demo
